#pragma once

// A simulated IO board: four sensors the operator sets, two relays and fourteen outputs that
// the controller's frames switch. It answers a sensor query with that sensor's report and
// reports every change of a sensor by itself. Shared by the simulator program, the tests and
// the fuzz target; it keeps no time.

#include "sim/coins/model.h"

#include <array>
#include <string>
#include <string_view>

namespace devctl::sim {

class IoBoardModel {
  public:
    // Frames out of the line, which may split and merge them: a frame starts with an address
    // byte (Dx relays, Ex sensors, Fx outputs) and has two data bytes; an address byte where a
    // data byte belongs ends the frame before it short (the controller sends an output's address
    // alone for a mode it does not know). Each frame gives a line "RX <bytes>  <meaning>".
    SimOutput receive(std::string_view bytes);

    // The operator sets a sensor (1..4); a change goes out as its report.
    SimOutput setSensor(int sensor, bool on);
    SimOutput toggle(int sensor);
    // Two reports in one write, as a board that buffered them would send them.
    SimOutput reportTwo(int first, int second);

    bool sensor(int n) const { return sensors_.at(static_cast<std::size_t>(n - 1)); }
    bool relay(int n) const { return relays_.at(static_cast<std::size_t>(n - 1)); }
    // The output's last two data bytes as hex ("0100", "020A", ...), "off" before any.
    const std::string& output(int n) const { return outputs_.at(static_cast<std::size_t>(n - 1)); }
    int keyboardPulses() const { return keyboardPulses_; }
    std::string statusText() const;

  private:
    void frame(std::string_view f, SimOutput& out);
    void report(int sensor, SimOutput& out);

    std::string pending_;
    std::array<bool, 4> sensors_{};
    std::array<bool, 2> relays_{};
    std::array<std::string, 14> outputs_;
    bool keyboardHigh_ = false;
    int keyboardPulses_ = 0;
};

} // namespace devctl::sim
