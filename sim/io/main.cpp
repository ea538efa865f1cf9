// devctl-sim-io: a simulated IO board on a pseudo-terminal.
//
// Prints "PTY <slave path>" first; devctl's slot 8 opens that path. Every frame received is
// printed as one line with what it switches, every report sent as a "TX" line. Commands on
// standard input:
//   on N, off N          sensor N (1 presence, 2 light, 3 recycle box full, 4 spare) changes;
//                        a change is reported at once
//   toggle N             sensor N the other way
//   two NM               the reports of sensors N and M in one write, as "two 12" (devctl
//                        takes neither)
//   status               print the board's state
//   quit                 end the simulator

#include "devices/io/protocol.h"
#include "sim/coins/sim_loop.h"
#include "sim/io/model.h"

#include <iostream>

namespace {

using devctl::sim::IoBoardModel;
using devctl::sim::SimOutput;

// A sensor number 1..4.
bool sensorNumber(const std::string& arg, int& n) {
    return devctl::sim::count(arg, n) && n >= 1 && n <= devctl::io::kSensors;
}

} // namespace

int main(int argc, char** argv) {
    std::string linkFile;
    if (argc == 3 && std::string(argv[1]) == "--link-file") {
        linkFile = argv[2];
    } else if (argc != 1) {
        std::cerr << "usage: devctl-sim-io [--link-file PATH]\n";
        return 2;
    }
    IoBoardModel board;
    return devctl::sim::runCoinDevice(
        "devctl-sim-io", linkFile,
        {[&](std::string_view bytes) { return board.receive(bytes); },
         [](int) { return SimOutput{}; },
         [&](const std::string& verb, const std::string& arg, SimOutput& out) {
             int n = 0;
             int m = 0;
             if (verb == "status" && arg.empty()) {
                 out.say("STATUS " + board.statusText());
             } else if ((verb == "on" || verb == "off") && sensorNumber(arg, n)) {
                 out = board.setSensor(n, verb == "on");
             } else if (verb == "toggle" && sensorNumber(arg, n)) {
                 out = board.toggle(n);
             } else if (verb == "two" && arg.size() == 2 && sensorNumber(arg.substr(0, 1), n) &&
                        sensorNumber(arg.substr(1), m)) {
                 out = board.reportTwo(n, m);
             } else {
                 return false;
             }
             return true;
         }});
}
