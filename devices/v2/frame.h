#pragma once

// V2 device frames: fixed 64-byte frames that start with two sync bytes 0xEC 0xEC and end with a
// CRC-32 of the 60 bytes before it, most significant byte first. Slots of kind 5 speak them; the
// frames of every such slot (and, later, of networked devices) go into one queue and are answered
// one by one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devctl::v2 {

inline constexpr std::size_t kFrameSize = 64;
inline constexpr std::uint8_t kSync = 0xEC;
inline constexpr std::size_t kFirstAddress = 4;  // bytes 4..7
inline constexpr std::size_t kSecondAddress = 8; // bytes 8..11: the device a frame speaks for
inline constexpr std::size_t kAddressSize = 4;
inline constexpr std::size_t kFlags = 17;  // bit 0: a request; cleared in the reply
inline constexpr std::size_t kResult = 28; // non-zero: the reply says "no"
inline constexpr std::size_t kCrcAt = 60;  // bytes 60..63

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value all ones, final
// complement).
std::uint32_t crc32(std::string_view bytes);
// Bytes 60..63 read most significant byte first equal the CRC of bytes 0..59.
bool crcPasses(std::string_view frame);

// What a device puts into a frame the controller reads; the rest is zero.
struct FrameFields {
    std::uint32_t firstAddress = 0;
    std::uint32_t secondAddress = 0;
    bool request = true;
    std::uint8_t result = 0;
    std::uint8_t payload = 0; // byte 29, a stand-in for the device's own data
};
// A whole frame with its CRC; addresses are written most significant byte first.
std::string makeFrame(const FrameFields& f);

// The number a V2 frame's source channel goes by, and its name in the debug lines.
enum Channel : std::uint8_t {
    kFirstSerialChannel = 1, // 1..7: the serial slots of the same number
    kLastSerialChannel = 7,
    kTcp1 = 8, // two TCP client connections nothing creates
    kTcp2 = 9,
    kWifi = 10, // a networked device over the MQTT service
    kGprs = 11, // a connection of the GPRS device server, by handle
};
// "COM_1" .. "COM_6", "TCP_1", "TCP_2", "TCP_WIFI", "TCP_GPRS"; "UN-" and the number otherwise
// (slot 7 included).
std::string channelName(int channel);

// Entry statuses of the queue.
enum Status : std::uint8_t {
    kToAnswer = 0,
    kDuplicate = 2,
    kCrcFailure = 3,
    kSuperseded = 4,
};

// One 72-byte queue entry: the frame, then status, source channel, protocol version, frame
// length and the connection handle (0 for serial frames), as the queue stores them.
struct Entry {
    std::array<std::uint8_t, 72> bytes{};

    std::string_view frame() const {
        return {reinterpret_cast<const char*>(bytes.data()), kFrameSize};
    }
    std::uint8_t status() const { return bytes[64]; }
    std::uint8_t channel() const { return bytes[65]; }
    std::uint8_t version() const { return bytes[66]; }
    std::uint8_t length() const { return bytes[67]; }
    std::uint32_t handle() const;
    // The first length() bytes (at most the 64 of the frame).
    std::string_view sent() const;
};

// Where a frame came from and how it is to be taken in.
struct Source {
    int channel = 0;
    std::uint32_t handle = 0; // connection handle of a network channel
    bool verifyCrc = false;   // kind-5 slots take frames without checking the CRC
    int version = 5;          // protocol version: 5 for the frames of kind-5 slots
};

// The frame queue shared by all V2 sources: a ring of 1024 entries whose read index equals its
// write index when empty, so it holds at most 1023 pending entries.
class FrameQueue {
  public:
    static constexpr std::size_t kRing = 1024;
    static constexpr std::size_t kCapacity = kRing - 1;

    enum class Outcome { Accepted, Marked, Full };

    // Duplicates (same CRC bytes as a pending entry) are stored marked as such; a pending entry
    // for the same device (bytes 8..11) is marked superseded by the new one; with verifyCrc a
    // frame whose CRC fails is stored marked. Marked entries are skipped when answered. A full
    // ring keeps what it holds and refuses the new frame.
    Outcome enqueue(std::string_view frame, const Source& source);
    std::optional<Entry> dequeue();
    std::size_t pending() const { return (write_ + kRing - read_) % kRing; }

  private:
    std::array<Entry, kRing> ring_{};
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

// Assembly of frames out of one serial slot's chunks. Bytes before two sync bytes in a row are
// skipped; after them the next 62 bytes complete a frame.
class FrameAssembler {
  public:
    // Feeds one byte; returns the completed frame when this byte ended one.
    std::optional<std::string> feed(std::uint8_t byte);
    // The line paused: a frame cut by the pause is dropped.
    void reset() {
        syncCount_ = 0;
        byteCount_ = 0;
    }

  private:
    int syncCount_ = 0;
    int byteCount_ = 0;
    std::array<char, kFrameSize> buffer_{};
};

// The echo reply to an entry: the whole entry with the two device addresses swapped and the
// request flag cleared. The CRC bytes stay those of the request.
Entry echoReply(const Entry& request);

} // namespace devctl::v2
