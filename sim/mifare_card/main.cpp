// devctl-sim-mifare: member cards for the vpcd reader of pcscd. Reads commands from standard
// input: "present [card number, 10 hex digits]" lays a member card on the reader, "pull" takes it
// away. The card's sectors 0 and 2 open with the member key, block 9 carries the author record.
#include "sim/mifare_card/vpcd_link.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

using devctl::sim::Block;
using devctl::sim::Key;
using devctl::sim::MifareCard;

struct Options {
    int port = 35963;
    Key key{0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6};
    std::uint32_t authorTag = 0x5A4B3C2D;
};

Key parseKey(const std::string& hex) {
    Key key{};
    for (std::size_t i = 0; i < key.size() && i * 2 + 1 < hex.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
    }
    return key;
}

MifareCard memberCard(const Options& o, const std::string& number, int serial) {
    MifareCard card(
        {0xC0, 0xDE, static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)});
    for (const int sector : {0, 2}) {
        card.setKeyA(sector, o.key);
    }
    Block record{};
    for (std::size_t i = 0; i < 5 && i * 2 + 1 < number.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(std::stoul(number.substr(i * 2, 2), nullptr, 16));
    }
    card.setBlock(1, record);
    Block author{
        static_cast<std::uint8_t>(o.authorTag >> 24), static_cast<std::uint8_t>(o.authorTag >> 16),
        static_cast<std::uint8_t>(o.authorTag >> 8), static_cast<std::uint8_t>(o.authorTag)};
    for (std::size_t i = 4; i < author.size(); ++i) {
        author[i] = static_cast<std::uint8_t>(0x10 * i + 1);
    }
    card.setBlock(9, author);
    return card;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--port") {
            o.port = std::atoi(argv[i + 1]);
        } else if (arg == "--key") {
            o.key = parseKey(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: devctl-sim-mifare [--port N] [--key 12 hex digits]\n");
            return 2;
        }
    }
    std::unique_ptr<devctl::sim::VpcdLink> link;
    int serial = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("present", 0) == 0) {
            const std::string number = line.size() > 8 ? line.substr(8) : "0000012345";
            link.reset();
            link = std::make_unique<devctl::sim::VpcdLink>(memberCard(o, number, ++serial), o.port);
            std::printf("card %s on the reader\n", number.c_str());
        } else if (line == "pull") {
            link.reset();
            std::printf("card pulled\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
