#pragma once

// The event loop the two coin device simulators share: the device end of a pseudo-terminal,
// operator commands on standard input, and the passing of time.

#include "sim/coins/model.h"
#include "sim/common/pty.h"

#include <functional>
#include <string>
#include <string_view>

namespace devctl::sim {

struct CoinDevice {
    std::function<SimOutput(std::string_view bytes)> receive;
    std::function<SimOutput(int ms)> advance;
    // One operator line; false for a line it does not know.
    std::function<bool(const std::string& verb, const std::string& arg, SimOutput& out)> command;
};

// Prints "PTY <slave path>" (and writes the path to `linkFile` when given), then serves until
// SIGTERM, SIGINT or "quit". Returns the program's exit code.
int runCoinDevice(const char* program, const std::string& linkFile, CoinDevice device);

// "on" or "off" into `flag`; false for anything else.
bool onOff(const std::string& arg, bool& flag);
// A count of 0 or more; false for anything else.
bool count(const std::string& arg, int& value);

} // namespace devctl::sim
