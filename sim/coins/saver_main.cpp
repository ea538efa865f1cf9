// devctl-sim-saver: a simulated coin deposit machine on a pseudo-terminal.
//
// Prints "PTY <slave path>" first; devctl's coin deposit slot opens that path. Every frame
// received and sent is printed as one line. Commands on standard input:
//   pour N               a customer pours N tokens in (a running report follows); the machine
//                        waits for the first pour of a customer before a quiet time ends a batch
//   pour-last N          the last N tokens: the running report and the batch's report in one write
//   finish               the counting batch ends now (its report follows)
//   repeat               the last report again, as a repetition
//   garble               the last report (or a heartbeat) with a wrong checksum
//   heartbeat            a heartbeat; "heartbeat-repeat" a repeated one
//   silent on|off        the machine hears everything and does nothing
//   status               print the machine's state
//   quit                 end the simulator

#include "sim/coins/sim_loop.h"

#include <functional>
#include <iostream>
#include <map>
#include <optional>

namespace {

using devctl::sim::SaverModel;
using devctl::sim::SimOutput;

struct Args {
    SaverModel::Options model;
    std::string linkFile;
};

std::optional<Args> parseArgs(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--variant" && devctl::coins::variantNamed(value)) {
            a.model.variant = *devctl::coins::variantNamed(value);
        } else if (option == "--idle-ms" && devctl::sim::count(value, a.model.idleMs)) {
        } else if (option == "--heartbeat-ms" && devctl::sim::count(value, a.model.heartbeatMs)) {
        } else if (option == "--link-file" && !value.empty()) {
            a.linkFile = value;
        } else {
            return std::nullopt;
        }
    }
    return a;
}

} // namespace

int main(int argc, char** argv) {
    const auto args = parseArgs(argc, argv);
    if (!args) {
        std::cerr << "usage: devctl-sim-saver [--variant KOVA|KOVA2|CUSTOM|LYY2] [--idle-ms MS] "
                     "[--heartbeat-ms MS] [--link-file PATH]\n";
        return 2;
    }
    SaverModel saver(args->model);
    const std::map<std::string, std::function<SimOutput()>> plain = {
        {"finish",
         [&] {
             return saver.finish();
         }},
        {"repeat",
         [&] {
             return saver.repeat();
         }},
        {"garble",
         [&] {
             return saver.garble();
         }},
        {"heartbeat",
         [&] {
             return saver.heartbeat(false);
         }},
        {"heartbeat-repeat",
         [&] {
             return saver.heartbeat(true);
         }},
    };
    return devctl::sim::runCoinDevice(
        "devctl-sim-saver", args->linkFile,
        {[&](std::string_view bytes) { return saver.receive(bytes); },
         [&](int ms) { return saver.advance(ms); },
         [&](const std::string& verb, const std::string& arg, SimOutput& out) {
             int tokens = 0;
             bool on = false;
             if (const auto it = plain.find(verb); it != plain.end() && arg.empty()) {
                 out = it->second();
             } else if (verb == "pour" && devctl::sim::count(arg, tokens)) {
                 out = saver.pour(tokens);
             } else if (verb == "pour-last" && devctl::sim::count(arg, tokens)) {
                 out = saver.pourLast(tokens);
             } else if (verb == "silent" && devctl::sim::onOff(arg, on)) {
                 saver.setSilent(on);
                 out.say("OK silent " + arg);
             } else if (verb == "status") {
                 out.say("STATUS " + saver.statusText());
             } else {
                 return false;
             }
             return true;
         }});
}
