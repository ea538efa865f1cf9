// devctl-sim-eater: a simulated ticket eater on a pseudo-terminal.
//
// Prints "PTY <slave path>" first; devctl's ticket eater slot opens that path. Every frame
// received and sent is printed as one line. Commands on standard input:
//   feed N          a customer feeds N tickets (counted while counting is enabled)
//   jam on|off      a ticket jams in the eater / the jam is cleared
//   full on|off     the ticket bin is full / emptied
//   fault           a counting fault
//   status          print the eater's state
//   quit            end the simulator

#include "sim/coins/sim_loop.h"
#include "sim/eater/model.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    std::string linkFile;
    if (argc == 3 && std::string(argv[1]) == "--link-file") {
        linkFile = argv[2];
    } else if (argc != 1) {
        std::cerr << "usage: devctl-sim-eater [--link-file PATH]\n";
        return 2;
    }
    devctl::sim::EaterModel eater;
    using devctl::sim::SimOutput;
    return devctl::sim::runCoinDevice(
        "devctl-sim-eater", linkFile,
        {[&](std::string_view bytes) { return eater.receive(bytes); },
         [](int) { return SimOutput{}; },
         [&](const std::string& verb, const std::string& arg, SimOutput& out) {
             int tickets = 0;
             bool on = false;
             if (verb == "feed" && devctl::sim::count(arg, tickets)) {
                 out = eater.feed(tickets);
             } else if (verb == "jam" && devctl::sim::onOff(arg, on)) {
                 out = eater.jam(on);
             } else if (verb == "full" && devctl::sim::onOff(arg, on)) {
                 out = eater.binFull(on);
             } else if (verb == "fault" && arg.empty()) {
                 out = eater.fault();
             } else if (verb == "status") {
                 out.say("STATUS " + eater.statusText());
             } else {
                 return false;
             }
             return true;
         }});
}
