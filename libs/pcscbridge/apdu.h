#pragma once

// The pure part of the PC/SC bridge: the hex exchange rules (command text to bytes), the memory
// card APDU record and the checks applied to a reader's reply. No PC/SC calls here, so the tests
// and the fuzz target drive it with plain bytes.

#include "libs/pcscbridge/pcscbridge.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::pcsc {

// A command text that is too short, odd, not hex, or shorter than its Lc announces.
inline constexpr long kBadCommandText = 4444;
// The reader takes at most this many reply bytes from SCardTransmit.
inline constexpr std::size_t kReplyCapacity = 262;

// The bytes a command text sends: spaces removed, the 5 header bytes CLA INS P1 P2 P3 and, when
// the text holds 12 digits or more, P3 (= Lc) data bytes. nullopt: the text breaks the rules.
std::optional<std::vector<std::uint8_t>> commandBytes(std::string_view text);

bool endsWith(std::span<const std::uint8_t> reply, std::uint8_t sw1, std::uint8_t sw2);
bool startsWith(std::span<const std::uint8_t> reply, std::uint8_t sw1, std::uint8_t sw2);

// The command text of a memory-card APDU record, or nullopt when its INS is not one the reader
// knows or Lc / Le cannot be written as two hex digits.
std::optional<std::string> apduCommand(const AC_APDU& apdu);
// Applies the reply to the record (DataOut, Le) and tells whether the exchange succeeded.
bool applyApduReply(AC_APDU& apdu, std::span<const std::uint8_t> reply);

// MIFARE commands of the ACR1281U_ family.
std::string loadKeyCommand(std::span<const std::uint8_t, 6> key);
std::string authenticateCommand(int sector);
std::string readBlockCommand(int block);
std::string writeBlockCommand(int block, std::span<const std::uint8_t, 16> data);
// The 16 data bytes of a block read reply, or nullopt when the reply is not a good block.
std::optional<std::span<const std::uint8_t, 16>> blockData(std::span<const std::uint8_t> reply);

} // namespace devctl::pcsc
