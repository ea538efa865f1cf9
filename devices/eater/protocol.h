#pragma once

// The ticket eater's frames: 0xBA, a length L, then L bytes (a command byte, its data bytes and
// a check byte, the sum of the command and data bytes modulo 256). Pure building and matching,
// shared by the controller, the simulated eater, the tests and the fuzz target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::eater {

inline constexpr std::uint8_t kSync = 0xBA;
// The debug view shows at most this many bytes of one chunk.
inline constexpr std::size_t kMaxChunk = 1024;
// The length bytes of the eater's frames (acknowledgements, faults, counts).
inline constexpr std::uint8_t kFrameLengths[] = {2, 3, 5};
// The eater's slot hands on what arrived within its 10 ms read interval, so the rest of a frame
// follows its beginning within milliseconds; a beginning left alone this long belongs to no
// frame.
inline constexpr std::int64_t kSplitFrameMs = 200;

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
// The bytes of an out-frame; the disable frame holds a NUL byte, so the length comes from the
// frame's length byte.
std::string outBytes(Command c);

// What one frame of the eater asks the controller to tell the deposit service.
struct LinkNotice {
    std::string cmd;
    std::string msg;
    bool operator==(const LinkNotice&) const = default;
};

// The message one frame of the eater stands for. The fault and acknowledgement frames match
// whole, the count frames on their first four bytes (the count follows, low byte first).
// Acknowledgements, the count status 02 and every frame not in the eater's table give nothing.
std::optional<LinkNotice> noticeOf(std::string_view frame);

// Cuts the eater's byte stream into frames. A serial chunk holds what arrived within the port's
// read interval: several frames, or the beginning of one. Bytes before a
// 0xBA, and a 0xBA whose length byte is none of the eater's, belong to no frame and are skipped.
class EaterFramer {
  public:
    struct Result {
        std::vector<std::string> frames; // complete frames in order
        std::size_t skipped = 0;         // bytes that belong to no frame
    };
    // Takes one chunk received at `nowMs` (monotonic). The beginning of a frame kept from an
    // earlier chunk more than kSplitFrameMs ago is given up and counted as skipped.
    Result push(std::string_view chunk, std::int64_t nowMs);
    std::size_t pending() const { return pending_.size(); }

  private:
    std::string pending_;
    std::int64_t pendingSinceMs_ = 0;
};

// Frames the eater sends, for its simulator and the tests: a frame with its length and check
// byte around `body` (the command and data bytes).
std::string frameOf(std::string_view body);
// The count report: status 00 or 01 while counting (02 nothing, 03 a counting fault) and the
// count, low byte first.
std::string countFrame(std::uint8_t status, std::uint16_t count);

} // namespace devctl::eater
