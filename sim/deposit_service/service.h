#pragma once

// The demo deposit service's logic, without sockets: what it answers to devctl's messages and
// what it sends for the operator's commands. It runs one deposit at a time: "start" opens it,
// the eater's counts come in as "DepozitStart" with the count, "end" closes it and, once devctl
// echoed the end, the service asks for the receipt with "print".

#include "core/message.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devctl::sim {

class DepositService {
  public:
    // `now` gives "yyyy-MM-dd HH:mm:ss" of the current time.
    explicit DepositService(std::function<std::string()> now) : now_(std::move(now)) {}

    // One message from devctl: the lines to show and the texts to send back.
    struct Reaction {
        std::vector<std::string> lines;
        std::vector<std::string> send;
    };
    Reaction received(const std::string& text);
    // An operator command: heartbeat, init, start, end, print, a JSON text sent as it is, or
    // "bytes" and hexadecimal bytes sent as they are (whatever a faulty service might send).
    // Nothing to send (and a line saying why) for an unknown command.
    Reaction command(const std::string& line);

    int count() const { return count_; }
    bool depositOpen() const { return open_; }

  private:
    std::string message(const std::string& cmd, const std::string& msg,
                        const std::vector<std::pair<std::string, std::string>>& extra = {});

    std::function<std::string()> now_;
    std::int64_t sn_ = 0;
    int receipts_ = 0;
    int count_ = 0;
    bool open_ = false;
    bool printAfterEnd_ = false;
};

} // namespace devctl::sim
