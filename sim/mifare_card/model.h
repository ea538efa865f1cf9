#pragma once

// A MIFARE Classic 1K card as a PC/SC contactless reader presents it: it answers the reader's
// class-FF pseudo-APDUs (get UID, load key, authenticate, read and write block). Key A of a
// sector is bytes 0-5 of its trailer block, as on the real card. Shared by the virtual card
// program, the tests and the fuzz target.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace devctl::sim {

using Block = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 6>;

class MifareCard {
  public:
    explicit MifareCard(std::array<std::uint8_t, 4> uid);

    // The ATR a PC/SC reader builds for a MIFARE Classic 1K card.
    static std::vector<std::uint8_t> atr();
    // The reply (data and status word) to one command APDU.
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> apdu);
    // The field went off: the authentication is gone.
    void powerOff() { authenticated_ = -1; }

    void setBlock(int block, const Block& data) {
        blocks_.at(static_cast<std::size_t>(block)) = data;
    }
    const Block& block(int block) const { return blocks_.at(static_cast<std::size_t>(block)); }
    void setKeyA(int sector, const Key& key);

  private:
    std::vector<std::uint8_t> authenticate(std::span<const std::uint8_t> apdu);
    std::vector<std::uint8_t> readBlock(int block) const;
    std::vector<std::uint8_t> writeBlock(int block, std::span<const std::uint8_t> data);

    std::array<std::uint8_t, 4> uid_;
    std::array<Block, 64> blocks_{};
    std::array<Key, 2> keySlots_{};
    int authenticated_ = -1; // sector, -1 for none
};

} // namespace devctl::sim
