#pragma once

// The simulated ticket eater: it answers the controller's frames as the eater does, counts the
// tickets fed in while counting is enabled, and reports paper jams and a full bin on request.
// Shared by the simulator program, the tests and the fuzz target.

#include "sim/coins/model.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace devctl::sim {

class EaterModel {
  public:
    // Frames from the controller, in whatever pieces they arrive.
    SimOutput receive(std::string_view bytes);
    // A customer feeds `tickets` tickets: counted and reported while counting is enabled and
    // the eater is neither jammed nor full, refused otherwise.
    SimOutput feed(int tickets);
    SimOutput jam(bool on);
    SimOutput binFull(bool on);
    // A counting fault report.
    SimOutput fault();
    std::string statusText() const;

    int count() const { return count_; }
    bool enabled() const { return enabled_; }

  private:
    SimOutput frame(const std::string& bytes, const std::string& what);
    SimOutput handle(const std::string& frame);

    std::string pending_;
    bool enabled_ = false;
    bool jammed_ = false;
    bool full_ = false;
    int count_ = 0;
};

} // namespace devctl::sim
