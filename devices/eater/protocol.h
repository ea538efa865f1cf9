#pragma once

// The ticket eater's frames: 0xBA, a length L, then L bytes (a command byte, its data bytes and
// a check byte, the sum of the command and data bytes modulo 256). Pure building and matching,
// shared by the controller, the simulated eater, the tests and the fuzz target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devctl::eater {

inline constexpr std::uint8_t kSync = 0xBA;
// The eater's chunks are short; anything past this many bytes of one chunk is not looked at.
inline constexpr std::size_t kMaxChunk = 1024;

// The frames the controller writes to the eater.
enum class Command { Enable, Disable, Clear };

struct OutFrame {
    Command command;
    const char* bytes;
    const char* logPrefix; // the debug line written before the frame
};
inline constexpr OutFrame kOutFrames[] = {
    {Command::Enable, "\xBA\x03\x01\x01\x02", "Send Eater Enable:"},
    {Command::Disable, "\xBA\x03\x01\x00\x01", "Send Eater Disable:"},
    {Command::Clear, "\xBA\x02\x03\x03", "Send Eater Clear:"},
};
const OutFrame& outFrame(Command c);
// The bytes of an out-frame (a std::string, since the frames are not NUL-free C strings to
// every reader).
std::string outBytes(Command c);

// What one frame of the eater asks the controller to tell the deposit service.
struct LinkNotice {
    std::string cmd;
    std::string msg;
    bool operator==(const LinkNotice&) const = default;
};

// The message the first frame of a chunk stands for: the chunk's first kMaxChunk bytes are
// searched for 0xBA; when it is there and is not the last byte, the frame is 0xBA, the length L
// and the L bytes after it (bytes beyond the chunk's end count as 0). Acknowledgements, the
// count status 02 and every frame not in the eater's table give nothing.
std::optional<LinkNotice> noticeOf(std::string_view chunk);

// Frames the eater sends, for its simulator and the tests: a frame with its length and check
// byte around `body` (the command and data bytes).
std::string frameOf(std::string_view body);
// The count report: status 00 or 01 while counting (02 nothing, 03 a counting fault) and the
// count, low byte first.
std::string countFrame(std::uint8_t status, std::uint16_t count);

} // namespace devctl::eater
