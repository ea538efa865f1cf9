// devctl-sim-seller: a simulated token seller on a pseudo-terminal.
//
// Prints "PTY <slave path>" first; devctl's token seller slot opens that path. Every frame
// received and sent is printed as one line, a pay-out as "PAYING n" and "PAID n" (with running
// reports between them). A repetition of a request it served is answered, not paid again.
// Commands on standard input:
//   silent on|off        the seller hears everything and does nothing
//   status               print the seller's state
//   quit                 end the simulator

#include "sim/coins/sim_loop.h"

#include <iostream>
#include <optional>

namespace {

using devctl::sim::SellerModel;

struct Args {
    SellerModel::Options model;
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
        } else if (option == "--rate" && devctl::sim::count(value, a.model.tokensPerSecond) &&
                   a.model.tokensPerSecond > 0) {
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
        std::cerr << "usage: devctl-sim-seller [--variant KOVA|KOVA2|CUSTOM|LYY2] "
                     "[--rate TOKENS_PER_SECOND] [--link-file PATH]\n";
        return 2;
    }
    SellerModel seller(args->model);
    return devctl::sim::runCoinDevice(
        "devctl-sim-seller", args->linkFile,
        {[&](std::string_view bytes) { return seller.receive(bytes); },
         [&](int ms) { return seller.advance(ms); },
         [&](const std::string& verb, const std::string& arg, devctl::sim::SimOutput& out) {
             bool on = false;
             if (verb == "silent" && devctl::sim::onOff(arg, on)) {
                 seller.setSilent(on);
                 out.say("OK silent " + arg);
             } else if (verb == "status") {
                 out.say("STATUS " + seller.statusText());
             } else {
                 return false;
             }
             return true;
         }});
}
