/*
 * Implements ReaderLibraries over plain fields that a test sets between polls: cards is what lies
 * on the contactless reader, contactCard is the memory of a card in either contact reader, and the
 * present flags say which readers answer. A contactless read goes select, then login, then read:
 * choose records the selected card, acr120Login records the sector only for key type 170 with the
 * card's own key, and acr120Read serves a block only from that sector. The acr1281 and ic calls
 * route to the acr120 and lc ones, and the open counters let tests count reopen attempts.
 */
#pragma once

// The reader libraries over a simulated field: contactless cards lying on the reader, a contact
// card in the dual-interface reader or in the D600 reader.

#include "devices/iccard/libraries.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace devctl::iccard::test {

using Block = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 6>;

// The key each FieldCard has unless a test changes it; a login with any other key fails.
inline constexpr Key kMemberKey{0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6};

// Only blocks 1 and 9 have content; any other block reads as 16 zeros.
struct FieldCard {
    std::array<std::uint8_t, 4> csn{};
    Block block1{};
    Block block9{};
    Key key = kMemberKey;
};

class FakeField final : public ReaderLibraries {
  public:
    bool readerPresent = true;
    std::vector<FieldCard> cards;
    bool duoPresent = true; // the dual-interface reader is plugged in
    int duoResult = 0;      // its own status in answer to the card-state request
    // Counts successful lcInit calls; the value before each increment becomes the new handle.
    int duoOpens = 0;
    bool d600Present = false;
    // Empty means no contact card; when set, both contact readers read from these 256 bytes.
    std::optional<std::array<std::uint8_t, 256>> contactCard;
    // Counts every acr120Open call, failed ones included.
    int opens = 0;
    int closes = 0;

    std::int16_t acr120Open(std::int16_t) override {
        ++opens;
        return readerPresent ? 0 : -1;
    }
    std::int16_t acr120Reset(std::int16_t) override { return 0; }
    std::int16_t acr120Close(std::int16_t) override {
        ++closes;
        return 0;
    }
    // Reports at most four cards, each with a 4-byte serial; the list is filled even when the
    // reader is gone, but the call then fails.
    std::int16_t acr120ListTags(std::int16_t, TagList& tags) override {
        tags.count = static_cast<std::uint8_t>(std::min<std::size_t>(cards.size(), 4));
        for (std::size_t i = 0; i < tags.count; ++i) {
            tags.lengths[i] = 4;
            std::copy(cards[i].csn.begin(), cards[i].csn.end(), tags.serials[i]);
        }
        return readerPresent ? 0 : -1;
    }
    // A plain select always takes the first card.
    std::int16_t acr120Select(std::int16_t, std::uint8_t& type, std::uint8_t& length,
                              std::uint8_t serial[10]) override {
        if (!readerPresent || cards.empty()) {
            return -1;
        }
        return choose(0, type, length, serial);
    }
    // Only a 4-byte serial equal to a card's CSN selects that card.
    std::int16_t acr120MultiTagSelect(std::int16_t, std::uint8_t length, const std::uint8_t* serial,
                                      std::uint8_t& type, std::uint8_t& outLength,
                                      std::uint8_t outSerial[10]) override {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (length == 4 && std::equal(cards[i].csn.begin(), cards[i].csn.end(), serial)) {
                return choose(i, type, outLength, outSerial);
            }
        }
        return -1;
    }
    std::int16_t acr120Login(std::int16_t, std::uint8_t sector, std::uint8_t keyType, std::uint8_t,
                             const std::uint8_t key[6]) override {
        // Each login attempt first drops the previous one, so a failed login leaves no sector
        // readable.
        authenticated_ = -1;
        if (selected_ < 0 || keyType != 170 ||
            !std::equal(key, key + 6, cards[static_cast<std::size_t>(selected_)].key.begin())) {
            return -1;
        }
        authenticated_ = sector;
        return 0;
    }
    // A block is readable only from the logged-in sector, four blocks per sector: block 1 needs
    // sector 0 and block 9 needs sector 2.
    std::int16_t acr120Read(std::int16_t, std::uint8_t block, std::uint8_t data[16]) override {
        if (selected_ < 0 || block / 4 != authenticated_) {
            return -1;
        }
        const FieldCard& c = cards[static_cast<std::size_t>(selected_)];
        const Block b = block == 1 ? c.block1 : block == 9 ? c.block9 : Block{};
        std::copy(b.begin(), b.end(), data);
        return 0;
    }

    // Gives handle 11 when present; the other acr1281 calls do not check the handle.
    std::int16_t acr1281Open(std::int16_t) override { return readerPresent ? 11 : -1; }
    std::int16_t acr1281Reset(std::int16_t) override { return 0; }
    std::int16_t acr1281Close(std::int16_t) override { return 0; }
    // Selects the first card and discards its serial.
    std::int16_t acr1281Select(std::int16_t) override {
        std::uint8_t type = 0;
        std::uint8_t length = 0;
        std::uint8_t serial[10];
        return acr120Select(0, type, length, serial);
    }
    // Failures map to nonzero 16-bit codes, 61525 for a login and 61524 for a read.
    std::uint16_t acr1281Login(std::int16_t, std::uint8_t sector, std::uint8_t keyType,
                               std::uint8_t stored, const std::uint8_t key[6]) override {
        return acr120Login(0, sector, keyType, stored, key) == 0 ? 0 : 61525;
    }
    std::uint16_t acr1281Read(std::int16_t, std::uint8_t block, std::uint8_t data[16]) override {
        return acr120Read(0, block, data) == 0 ? 0 : 61524;
    }

    // Only port 100 opens; handles count up from 0, so each reopen gets a new handle.
    int lcInit(int port, long) override {
        if (!duoPresent || port != 100) {
            return -1;
        }
        duoHandle_ = duoOpens++;
        return duoHandle_;
    }
    // Once the reader is unplugged the stored handle is dropped, so even after replugging the old
    // handle gets 417 until lcInit runs again; with a valid handle the state is set and duoResult
    // returned.
    int lcCardState(int handle, int, std::uint8_t& state) override {
        if (!duoPresent) {
            duoHandle_ = -1; // an unplugged reader's handle never answers again
        }
        if (handle != duoHandle_) {
            return 417;
        }
        state = contactCard ? 1 : 0;
        return duoResult;
    }
    int lcSelectCardType(int, int, int) override { return 0; }
    // Without a card the read fails with 0x12; otherwise length bytes are copied from address
    // onward.
    int lcReadMemory(int, int, int address, int length, std::uint8_t* buffer) override {
        if (!contactCard) {
            return 0x12;
        }
        std::copy_n(contactCard->begin() + address, length, buffer);
        return 0;
    }

    // icInitComm reports 1 only when the d600 reader is present, icStatus gives 0 while a card is
    // in, and only card type 16 is accepted.
    int icInitComm(int) override { return d600Present ? 1 : 0; }
    int icStatus(int) override { return contactCard ? 0 : 1; }
    int icInitType(int, int type) override { return type == 16 ? 0 : -1; }
    // Reads the same contact memory as the dual reader.
    int icRead(int handle, int address, int length, std::uint8_t* buffer) override {
        return lcReadMemory(handle, 0, address, length, buffer);
    }
    int icExitComm(int) override { return 0; }

  private:
    // Makes card i the selected one, drops any login, and reports type 1 with its 4-byte CSN
    // padded with zeros to 10 bytes.
    std::int16_t choose(std::size_t i, std::uint8_t& type, std::uint8_t& length,
                        std::uint8_t serial[10]) {
        selected_ = static_cast<int>(i);
        authenticated_ = -1;
        type = 1;
        length = 4;
        std::fill_n(serial, 10, 0);
        std::copy(cards[i].csn.begin(), cards[i].csn.end(), serial);
        return 0;
    }

    // Index into cards, or -1; Login and Read check it.
    int selected_ = -1;
    // Sector of the last good login, or -1.
    int authenticated_ = -1;
    // Handle from the last lcInit, or -1 after an unplug.
    int duoHandle_ = -1;
};

} // namespace devctl::iccard::test
