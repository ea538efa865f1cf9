/*
 * Cuts the eater's byte stream into frames, turns frames into messages for the deposit service,
 * and builds frames for both directions. EaterFramer keeps an unfinished frame between chunks and
 * hands out only whole frames. noticeOf matches each frame against the whole-frame table first and
 * the count-head table second. outBytes gives the controller's own frames, and frameOf and
 * countFrame give frames as the eater sends them.
 */
#include "protocol.h"

#include "core/codec.h"

#include <algorithm>
#include <iterator>

namespace devctl::eater {

namespace {

// The eater's own frames, matched whole by their hexadecimal text.
struct FixedFrame {
    const char* hex;
    const char* cmd; // nullptr: an acknowledgement, nothing is told
    const char* msg;
};
constexpr FixedFrame kFixedFrames[] = {
    {"BA020101", nullptr, nullptr},       {"BA020303", nullptr, nullptr},
    {"BA03100111", "EaterPaperErr", "1"}, {"BA03100010", "EaterPaperErr", "0"},
    {"BA03110112", "BinFullErr", "1"},    {"BA03110011", "BinFullErr", "0"},
};

// Count frames are matched on their first four bytes; the count follows them.
struct CountStatus {
    const char* head;
    const char* cmd; // nullptr: nothing is told
    const char* msg; // nullptr: the count in decimal
};
constexpr CountStatus kCountStatuses[] = {
    {"BA050200", "DepozitStart", nullptr},
    {"BA050201", "DepozitStart", nullptr},
    {"BA050202", nullptr, nullptr},
    {"BA050203", "EaterPaperErr", "1"},
};

constexpr std::size_t kHeadBytes = 4;

} // namespace

const OutFrame& outFrame(Command c) {
    for (const OutFrame& f : kOutFrames) {
        if (f.command == c) {
            return f;
        }
    }
    // Reached only when no entry matches; the first entry is returned then.
    return kOutFrames[0];
}

std::string outBytes(Command c) {
    const OutFrame& f = outFrame(c);
    // The length byte tells how many bytes follow it.
    return std::string(f.bytes, 2 + static_cast<unsigned char>(f.bytes[1]));
}

std::optional<LinkNotice> noticeOf(std::string_view frame) {
    const std::string hex = toHex(frame);
    for (const FixedFrame& f : kFixedFrames) {
        if (hex == f.hex) {
            return f.cmd == nullptr ? std::nullopt
                                    : std::optional<LinkNotice>(LinkNotice{f.cmd, f.msg});
        }
    }
    // A count frame holds four head bytes and two count bytes, so a shorter frame that matched no
    // fixed frame gives nothing.
    if (frame.size() < kHeadBytes + 2) {
        return std::nullopt;
    }
    const std::string head = hex.substr(0, 2 * kHeadBytes);
    for (const CountStatus& s : kCountStatuses) {
        if (head != s.head) {
            continue;
        }
        if (s.cmd == nullptr) {
            return std::nullopt;
        }
        // The count is low byte first: bytes 2C 01 give 44 + 256 × 1 = 300.
        const int count = static_cast<unsigned char>(frame[kHeadBytes]) +
                          256 * static_cast<unsigned char>(frame[kHeadBytes + 1]);
        return LinkNotice{s.cmd, s.msg != nullptr ? s.msg : std::to_string(count)};
    }
    return std::nullopt;
}

EaterFramer::Result EaterFramer::push(std::string_view chunk, std::int64_t nowMs) {
    Result r;
    // An old beginning is dropped first, so the bytes of a lost frame never join the start of a
    // later one.
    if (!pending_.empty() && nowMs - pendingSinceMs_ > kSplitFrameMs) {
        r.skipped += pending_.size();
        pending_.clear();
    }
    // The age of a new beginning counts from the chunk that brings it.
    if (pending_.empty()) {
        pendingSinceMs_ = nowMs;
    }
    pending_.append(chunk);
    std::size_t at = 0;
    for (;;) {
        const std::size_t sync = pending_.find(static_cast<char>(kSync), at);
        // Everything from the scan position to the next sync byte is skipped, or to the end when
        // there is none.
        r.skipped += (sync == std::string::npos ? pending_.size() : sync) - at;
        if (sync == std::string::npos) {
            at = pending_.size();
            break;
        }
        at = sync;
        if (at + 1 >= pending_.size()) {
            break; // the length byte is still to come
        }
        const auto length = static_cast<std::uint8_t>(pending_[at + 1]);
        if (std::find(std::begin(kFrameLengths), std::end(kFrameLengths), length) ==
            std::end(kFrameLengths)) {
            // A sync byte with an unknown length is skipped alone, and the search resumes at the
            // very next byte, which may start a real frame.
            ++r.skipped;
            ++at;
            continue;
        }
        // Example: pending 00 BA 05 02 skips 00, finds length 5 and needs 7 bytes from BA but has
        // 3, so BA 05 02 waits for the next chunk.
        if (at + 2 + length > pending_.size()) {
            break; // the rest of the frame is still to come
        }
        r.frames.push_back(pending_.substr(at, 2 + length));
        at += 2 + length;
    }
    // Consumed and skipped bytes leave, and what remains is one unfinished frame. Its age restarts
    // now whenever anything was removed.
    pending_.erase(0, at);
    if (at > 0) {
        pendingSinceMs_ = nowMs;
    }
    return r;
}

std::string frameOf(std::string_view body) {
    // The check byte is the body's sum modulo 256, and the length byte counts the check byte too:
    // body 02 00 2C 01 gives BA 05 02 00 2C 01 2F.
    unsigned sum = 0;
    for (const char c : body) {
        sum += static_cast<unsigned char>(c);
    }
    std::string frame;
    frame += static_cast<char>(kSync);
    frame += static_cast<char>(body.size() + 1);
    frame += body;
    frame += static_cast<char>(sum & 0xFF);
    return frame;
}

std::string countFrame(std::uint8_t status, std::uint16_t count) {
    // The status is the second body byte and the count follows low byte first, so a count of 300
    // sends 2C 01.
    const char body[] = {0x02, static_cast<char>(status), static_cast<char>(count & 0xFF),
                         static_cast<char>(count >> 8)};
    return frameOf(std::string_view(body, sizeof body));
}

} // namespace devctl::eater
