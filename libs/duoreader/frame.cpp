#include "frame.h"

namespace devctl::duo {

namespace {

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint8_t xorOf(std::span<const std::uint8_t> bytes) {
    std::uint8_t check = 0;
    for (const std::uint8_t b : bytes) {
        check ^= b;
    }
    return check;
}

std::uint16_t mix(std::uint16_t v, std::uint16_t keyWord, std::uint16_t sum) {
    const auto shifted = static_cast<std::uint16_t>((v >> 5) ^ static_cast<std::uint16_t>(v << 4));
    return static_cast<std::uint16_t>(shifted + keyWord + (v ^ sum));
}

constexpr int kCycles = 32;

} // namespace

Bytes requestFrame(std::uint8_t sequence, std::uint16_t address, std::uint16_t command,
                   std::span<const std::uint8_t> data) {
    Bytes frame{0xAA, sequence};
    put16(frame, static_cast<std::uint16_t>(data.size() + 4));
    put16(frame, address);
    put16(frame, command);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(xorOf(std::span(frame).subspan(1)));
    return frame;
}

std::size_t requestLength(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) {
        return 0;
    }
    return std::size_t{get16(frame, 2)} + 5;
}

std::optional<Request> parseRequest(std::span<const std::uint8_t> frame) {
    const std::size_t length = requestLength(frame);
    if (frame.empty() || frame[0] != 0xAA || length < 9 || frame.size() < length ||
        xorOf(frame.subspan(1, length - 2)) != frame[length - 1]) {
        return std::nullopt;
    }
    Request r;
    r.sequence = frame[1];
    r.command = get16(frame, 6);
    r.data.assign(frame.begin() + 8, frame.begin() + static_cast<std::ptrdiff_t>(length - 1));
    return r;
}

std::optional<ReplyHead> replyHead(const Part& part) {
    const std::size_t length = get16(part, 2);
    if (length < 5) {
        return std::nullopt;
    }
    return ReplyHead{part[1], length - 5, get16(part, 6), part[8]};
}

Bytes replyFrame(std::uint8_t sequence, std::uint16_t command, std::uint8_t status,
                 std::span<const std::uint8_t> data) {
    Bytes frame{0xAA, sequence};
    put16(frame, static_cast<std::uint16_t>(data.size() + 5));
    put16(frame, 0);
    put16(frame, command);
    frame.push_back(status);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(xorOf(std::span(frame).subspan(1)));
    return frame;
}

std::array<std::uint16_t, 2> encipher(std::array<std::uint16_t, 2> words, const CipherKey& key) {
    auto [y, z] = words;
    std::uint16_t sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        y = static_cast<std::uint16_t>(y + mix(z, key.key[sum & 3], sum));
        sum = static_cast<std::uint16_t>(sum + key.delta);
        z = static_cast<std::uint16_t>(z + mix(y, key.key[(sum >> 11) & 3], sum));
    }
    return {y, z};
}

std::array<std::uint16_t, 2> decipher(std::array<std::uint16_t, 2> words, const CipherKey& key) {
    auto [y, z] = words;
    auto sum = static_cast<std::uint16_t>(key.delta * kCycles);
    for (int i = 0; i < kCycles; ++i) {
        z = static_cast<std::uint16_t>(z - mix(y, key.key[(sum >> 11) & 3], sum));
        sum = static_cast<std::uint16_t>(sum - key.delta);
        y = static_cast<std::uint16_t>(y - mix(z, key.key[sum & 3], sum));
    }
    return {y, z};
}

} // namespace devctl::duo
