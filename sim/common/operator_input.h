#pragma once

#include <functional>
#include <string>

namespace devctl::sim {

// The operator's commands on standard input, one per line (a trailing CR is dropped). Input may
// arrive in pieces; a line is handed on once its newline arrived.
class OperatorInput {
  public:
    // Reads what is there and hands on every complete line. At the end of the input the reader
    // closes and the simulator goes on serving its port without an operator.
    void read(const std::function<void(const std::string&)>& onLine);
    bool open() const { return open_; }

  private:
    bool open_ = true;
    std::string buffer_;
};

} // namespace devctl::sim
