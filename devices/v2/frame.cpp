/*
 * Builds and checks fixed-size V2 frames with a table-driven CRC-32, buffers them in a ring of
 * 72-byte entries, and assembles them byte by byte from a serial stream. Frames come out of
 * FrameAssembler::feed and go to FrameQueue::enqueue, which compares them with the pending entries
 * and stores each one with a status. dequeue returns copies in arrival order. echoReply turns an
 * answered entry into its reply.
 */
#include "frame.h"

#include <algorithm>

namespace devctl::v2 {

namespace {

// Each table entry is byte n put through eight rounds of the reflected polynomial, so crc32
// handles a whole byte with one lookup instead of eight bit steps; the table is built at compile
// time.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Byte 64 of an entry sits right after the 64 frame bytes; Entry::status() reads the same byte.
constexpr std::size_t kStatusAt = 64;

// Compares n bytes from offset `at` in both the entry and the frame; the caller must make sure the
// frame holds at least at + n bytes, since these reads are not checked.
bool sameBytes(const Entry& e, std::string_view frame, std::size_t at, std::size_t n) {
    return std::equal(e.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      e.bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                      reinterpret_cast<const std::uint8_t*>(frame.data() + at));
}

} // namespace

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char b : bytes) {
        // The low byte of the running value, xor the input byte, picks the table entry; the other
        // three bytes shift down by 8.
        c = kCrcTable[(c ^ static_cast<std::uint8_t>(b)) & 0xFFU] ^ (c >> 8);
    }
    return ~c;
}

bool crcPasses(std::string_view frame) {
    if (frame.size() < kFrameSize) {
        return false;
    }
    std::uint32_t stored = 0;
    // The stored CRC is read most significant byte first: bytes 12 34 56 78 give 0x12345678. Bytes
    // past 64 are ignored.
    for (std::size_t i = kCrcAt; i < kFrameSize; ++i) {
        stored = (stored << 8) | static_cast<std::uint8_t>(frame[i]);
    }
    return stored == crc32(frame.substr(0, kCrcAt));
}

std::string makeFrame(const FrameFields& f) {
    std::string frame(kFrameSize, '\0');
    frame[0] = frame[1] = static_cast<char>(kSync);
    // Writes a value most significant byte first: 0x01020304 put at 4 fills bytes 4..7 with 01 02
    // 03 04.
    const auto put = [&frame](std::size_t at, std::uint32_t value) {
        for (std::size_t k = 0; k < 4; ++k) {
            frame[at + k] = static_cast<char>(value >> (24 - 8 * k));
        }
    };
    put(kFirstAddress, f.firstAddress);
    put(kSecondAddress, f.secondAddress);
    frame[kFlags] = static_cast<char>(f.request ? 1 : 0);
    frame[kResult] = static_cast<char>(f.result);
    frame[kResult + 1] = static_cast<char>(f.payload);
    // The CRC is written last, after every byte it covers is set, so crcPasses holds for every
    // frame built here.
    put(kCrcAt, crc32(std::string_view(frame).substr(0, kCrcAt)));
    return frame;
}

std::string channelName(int channel) {
    switch (channel) {
    case kTcp1:
        return "TCP_1";
    case kTcp2:
        return "TCP_2";
    case kWifi:
        return "TCP_WIFI";
    case kGprs:
        return "TCP_GPRS";
    default:
        break;
    }
    if (channel >= kFirstSerialChannel && channel < kLastSerialChannel) {
        return "COM_" + std::to_string(channel);
    }
    return "UN-" + std::to_string(channel);
}

// The handle is stored least significant byte first, the opposite of the frame's addresses,
// matching how enqueue writes it.
std::uint32_t Entry::handle() const {
    return static_cast<std::uint32_t>(bytes[68]) | static_cast<std::uint32_t>(bytes[69]) << 8 |
           static_cast<std::uint32_t>(bytes[70]) << 16 |
           static_cast<std::uint32_t>(bytes[71]) << 24;
}

std::string_view Entry::sent() const {
    return frame().substr(0, std::min<std::size_t>(length(), kFrameSize));
}

FrameQueue::Outcome FrameQueue::enqueue(std::string_view frame, const Source& source) {
    // The full ring is refused before the scan, so a refused frame marks no pending entry as
    // superseded.
    if (pending() == kCapacity) {
        return Outcome::Full;
    }
    frame = frame.substr(0, kFrameSize);
    std::uint8_t status = kToAnswer;
    // Walks the pending entries from oldest to newest. The duplicate test comes first, so the
    // matching entry is never itself superseded, and entries after it are left untouched.
    for (std::size_t i = read_; i != write_; i = (i + 1) % kRing) {
        Entry& e = ring_[i];
        // The duplicate test needs a whole frame because the CRC bytes are 60..63.
        if (frame.size() == kFrameSize && sameBytes(e, frame, kCrcAt, kAddressSize)) {
            status = kDuplicate;
            break;
        }
        if (frame.size() >= kSecondAddress + kAddressSize &&
            sameBytes(e, frame, kSecondAddress, kAddressSize)) {
            e.bytes[kStatusAt] = kSuperseded;
        }
    }
    // A failing CRC replaces a duplicate status.
    if (source.verifyCrc && !crcPasses(frame)) {
        status = kCrcFailure;
    }
    Entry& e = ring_[write_];
    // Cleared first so that a short frame leaves zeros behind it, not the bytes of the entry this
    // slot held before.
    e.bytes.fill(0);
    std::copy(frame.begin(), frame.end(), e.bytes.begin());
    e.bytes[kStatusAt] = status;
    e.bytes[65] = static_cast<std::uint8_t>(source.channel);
    e.bytes[66] = static_cast<std::uint8_t>(source.version);
    e.bytes[67] = static_cast<std::uint8_t>(frame.size());
    for (int k = 0; k < 4; ++k) {
        e.bytes[static_cast<std::size_t>(68 + k)] =
            static_cast<std::uint8_t>(source.handle >> (8 * k));
    }
    write_ = (write_ + 1) % kRing;
    // Duplicates and CRC failures still take up a ring slot and report Marked.
    return status == kToAnswer ? Outcome::Accepted : Outcome::Marked;
}

std::optional<Entry> FrameQueue::dequeue() {
    if (read_ == write_) {
        return std::nullopt;
    }
    // A copy is returned because a later enqueue may overwrite this ring slot.
    const Entry e = ring_[read_];
    read_ = (read_ + 1) % kRing;
    return e;
}

std::optional<std::string> FrameAssembler::feed(std::uint8_t byte) {
    // Needs two sync bytes in a row; any other byte starts the count again. For EC 00 EC EC the
    // count goes 1, 0, 1, 2.
    if (syncCount_ < 2) {
        syncCount_ = byte == kSync ? syncCount_ + 1 : 0;
        return std::nullopt;
    }
    // byteCount_ 0..61 fills buffer positions 2..63. Sync values inside the frame are ordinary
    // data.
    buffer_[static_cast<std::size_t>(2 + byteCount_)] = static_cast<char>(byte);
    if (++byteCount_ < static_cast<int>(kFrameSize) - 2) {
        return std::nullopt;
    }
    // Reset before returning so the next byte looks for sync again; positions 0 and 1 are written
    // only here.
    reset();
    buffer_[0] = static_cast<char>(kSync);
    buffer_[1] = static_cast<char>(kSync);
    return std::string(buffer_.data(), buffer_.size());
}

Entry echoReply(const Entry& request) {
    Entry reply = request;
    std::copy_n(request.bytes.begin() + kSecondAddress, kAddressSize,
                reply.bytes.begin() + kFirstAddress);
    std::copy_n(request.bytes.begin() + kFirstAddress, kAddressSize,
                reply.bytes.begin() + kSecondAddress);
    // Only bit 0 of the flags is cleared; the other flag bits are kept.
    reply.bytes[kFlags] = static_cast<std::uint8_t>(reply.bytes[kFlags] & ~1U);
    return reply;
}

} // namespace devctl::v2
