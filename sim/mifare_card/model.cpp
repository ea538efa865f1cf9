#include "model.h"

#include <algorithm>

namespace devctl::sim {

namespace {

std::vector<std::uint8_t> status(std::uint8_t sw1, std::uint8_t sw2) {
    return {sw1, sw2};
}

int keySlot(std::uint8_t p2) {
    // Readers name their volatile slot 00/01 or 20 hex; all map onto two slots.
    return p2 == 0x01 ? 1 : 0;
}

} // namespace

MifareCard::MifareCard(std::array<std::uint8_t, 4> uid) : uid_(uid) {
    std::copy(uid.begin(), uid.end(), blocks_[0].begin());
    for (int sector = 0; sector < 16; ++sector) {
        Block& trailer = blocks_[static_cast<std::size_t>(sector * 4 + 3)];
        trailer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                   0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    }
}

std::vector<std::uint8_t> MifareCard::atr() {
    return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
            0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
}

void MifareCard::setKeyA(int sector, const Key& key) {
    Block& trailer = blocks_.at(static_cast<std::size_t>(sector * 4 + 3));
    std::copy(key.begin(), key.end(), trailer.begin());
}

std::vector<std::uint8_t> MifareCard::answer(std::span<const std::uint8_t> apdu) {
    if (apdu.size() < 5) {
        return status(0x67, 0x00);
    }
    if (apdu[0] != 0xFF) {
        return status(0x6E, 0x00);
    }
    const std::uint8_t ins = apdu[1];
    const std::size_t lc = apdu[4];
    const auto data = apdu.subspan(5);
    if (ins == 0xCA) {
        std::vector<std::uint8_t> reply(uid_.begin(), uid_.end());
        reply.insert(reply.end(), {0x90, 0x00});
        return reply;
    }
    if (ins == 0x82 && lc == 6 && data.size() >= 6) {
        std::copy_n(data.begin(), 6, keySlots_[static_cast<std::size_t>(keySlot(apdu[3]))].begin());
        return status(0x90, 0x00);
    }
    if (ins == 0x86 && lc == 5 && data.size() >= 5) {
        return authenticate(data);
    }
    if (ins == 0xB0 && apdu[4] == 0x10) {
        return readBlock(apdu[3]);
    }
    if (ins == 0xD6 && lc == 16 && data.size() >= 16) {
        return writeBlock(apdu[3], data.first(16));
    }
    return status(0x6A, 0x81);
}

// Data: version 01, block high 00, block, key type (60 A, 61 B), key slot.
std::vector<std::uint8_t> MifareCard::authenticate(std::span<const std::uint8_t> data) {
    const int block = data[2];
    authenticated_ = -1;
    if (data[0] != 0x01 || data[1] != 0x00 || block >= 64 || data[3] != 0x60) {
        return status(0x63, 0x00);
    }
    const int sector = block / 4;
    const Block& trailer = blocks_[static_cast<std::size_t>(sector * 4 + 3)];
    const Key& key = keySlots_[static_cast<std::size_t>(keySlot(data[4]))];
    if (!std::equal(key.begin(), key.end(), trailer.begin())) {
        return status(0x63, 0x00);
    }
    authenticated_ = sector;
    return status(0x90, 0x00);
}

std::vector<std::uint8_t> MifareCard::readBlock(int block) const {
    if (block >= 64 || block / 4 != authenticated_) {
        return status(0x69, 0x82);
    }
    const Block& b = blocks_[static_cast<std::size_t>(block)];
    std::vector<std::uint8_t> reply(b.begin(), b.end());
    reply.insert(reply.end(), {0x90, 0x00});
    return reply;
}

std::vector<std::uint8_t> MifareCard::writeBlock(int block, std::span<const std::uint8_t> data) {
    if (block >= 64 || block / 4 != authenticated_) {
        return status(0x69, 0x82);
    }
    std::copy(data.begin(), data.end(), blocks_[static_cast<std::size_t>(block)].begin());
    return status(0x90, 0x00);
}

} // namespace devctl::sim
