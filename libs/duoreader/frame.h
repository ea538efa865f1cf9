#pragma once

// The dual-interface reader's frames: requests (host to reader) and the fields of a reply, the
// 32-byte parts they travel in, and the handshake cipher. Pure functions, shared by the library,
// the simulated reader and the fuzz target.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace devctl::duo {

using Bytes = std::vector<std::uint8_t>;
// The frame part of one HID report (the report id 0 is added by the transport).
using Part = std::array<std::uint8_t, 32>;

inline constexpr std::uint16_t kHandshake = 0x0060;
inline constexpr std::uint16_t kCardState = 0x1800;
inline constexpr std::uint16_t kSelectCardType = 0x1801;
inline constexpr std::uint16_t kReadMemory = 0x1810;
inline constexpr std::uint16_t kContinue = 0xFEFF;

// Data bytes a reply carries in its first part when it needs no continue frame, and when it does.
inline constexpr std::size_t kShortReplyData = 22;
inline constexpr std::size_t kFirstPartData = 23;

// AA, sequence, length (data + 4), device address, command, data, XOR of bytes 1 to the last data
// byte; numbers big-endian.
Bytes requestFrame(std::uint8_t sequence, std::uint16_t address, std::uint16_t command,
                   std::span<const std::uint8_t> data);

// A request frame taken apart (for the simulated reader).
struct Request {
    std::uint8_t sequence = 0;
    std::uint16_t command = 0;
    Bytes data;
};
// nullopt while the frame is incomplete or when it is not a request frame.
std::optional<Request> parseRequest(std::span<const std::uint8_t> frame);
// The whole length of the request frame that starts the bytes, or 0 when unknown yet.
std::size_t requestLength(std::span<const std::uint8_t> frame);

// The reply's first part: sequence, length L (data + 5), command answered, status and data.
struct ReplyHead {
    std::uint8_t sequence = 0;
    std::size_t dataLength = 0; // L - 5
    std::uint16_t command = 0;
    std::uint8_t status = 0;
};
// nullopt when L is below 5 (no room for the status byte).
std::optional<ReplyHead> replyHead(const Part& part);
// The reply frame the reader builds (for the simulated reader).
Bytes replyFrame(std::uint8_t sequence, std::uint16_t command, std::uint8_t status,
                 std::span<const std::uint8_t> data);

// The handshake cipher: an XTEA-family block cipher on two 16-bit words, 32 cycles.
struct CipherKey {
    std::array<std::uint16_t, 4> key;
    std::uint16_t delta;
};
std::array<std::uint16_t, 2> encipher(std::array<std::uint16_t, 2> words, const CipherKey& key);
std::array<std::uint16_t, 2> decipher(std::array<std::uint16_t, 2> words, const CipherKey& key);

} // namespace devctl::duo
