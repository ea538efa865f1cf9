#include "protocol.h"

#include <algorithm>

namespace devctl::coins {

namespace {

struct VariantInfo {
    Variant variant;
    const char* name;
    std::uint8_t sync;
    bool sellerRolls;
    bool saverRolls;
};

constexpr std::array<VariantInfo, 4> kVariants{{
    {Variant::KOVA, "KOVA", 0xEA, true, true},
    {Variant::KOVA2, "KOVA2", 0xFA, true, false},
    {Variant::CUSTOM, "CUSTOM", 0xFF, false, false},
    {Variant::LYY2, "LYY2", 0xFF, false, false},
}};

const VariantInfo& info(Variant v) {
    return kVariants[static_cast<std::size_t>(v)];
}

// The classes of the received codes; CMD 0x03 and 0x83 count as heartbeats only with count 0
// and are looked at before this table.
struct CodeClass {
    std::uint8_t cmd;
    FrameClass cls;
};
constexpr std::array<CodeClass, 6> kCodes{{
    {kReplyOk, FrameClass::ResultOk},
    {kReplyError, FrameClass::ResultError},
    {kRequest, FrameClass::Report},
    {kRunningReport, FrameClass::RunningReport},
    {kRequest | kRepeated, FrameClass::RepeatedReport},
    {kRunningReport | kRepeated, FrameClass::RepeatedRunningReport},
}};

} // namespace

const char* variantName(Variant v) {
    return info(v).name;
}

std::optional<Variant> variantNamed(std::string_view name) {
    for (const VariantInfo& i : kVariants) {
        if (name == i.name) {
            return i.variant;
        }
    }
    return std::nullopt;
}

std::uint8_t syncByte(Variant v) {
    return info(v).sync;
}

bool rollsSequence(Variant v, Device d) {
    return d == Device::Seller ? info(v).sellerRolls : info(v).saverRolls;
}

std::uint8_t frameSum(const Frame& f) {
    unsigned sum = 0;
    for (std::size_t i = kCmdAt; i < kSumAt; ++i) {
        sum += f[i];
    }
    return static_cast<std::uint8_t>(sum);
}

Frame makeFrame(std::uint8_t sync, std::uint8_t cmd, std::uint16_t count, std::uint8_t seq) {
    Frame f{sync,
            sync,
            cmd,
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF),
            seq,
            0,
            0};
    f[kSumAt] = frameSum(f);
    return f;
}

int frameCount(const Frame& f) {
    return f[kCountHighAt] * 256 + f[kCountLowAt];
}

std::string frameBytes(const Frame& f) {
    return std::string(f.begin(), f.end());
}

Frame frameFromBytes(std::string_view bytes) {
    Frame f{};
    const std::size_t n = std::min(bytes.size(), kFrameSize);
    std::copy_n(bytes.begin(), n, f.begin());
    return f;
}

std::vector<std::optional<Frame>> FrameReader::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<std::optional<Frame>> out;
    const char sync = static_cast<char>(sync_);
    std::size_t at = 0;
    // Skips one byte, starting a run of skipped bytes unless the last entry is one already.
    const auto skip = [&] {
        ++at;
        ++skipped_;
        if (out.empty() || out.back()) {
            out.emplace_back();
        }
    };
    while (buffer_.size() - at >= 2) {
        if (buffer_[at] != sync || buffer_[at + 1] != sync) {
            skip();
            continue;
        }
        if (buffer_.size() - at < kFrameSize) {
            break; // the rest of the frame is still on its way
        }
        const Frame f = frameFromBytes(std::string_view(buffer_).substr(at));
        if (f[kSumAt] != frameSum(f)) {
            skip();
            continue;
        }
        out.emplace_back(f);
        at += kFrameSize;
    }
    // A lone last byte that is not a sync byte can never start a frame.
    if (buffer_.size() - at == 1 && buffer_[at] != sync) {
        skip();
    }
    buffer_.erase(0, at);
    return out;
}

FrameClass classify(const Frame& f, std::uint8_t sync) {
    if (f[0] != sync || f[1] != sync) {
        return FrameClass::SyncError;
    }
    if (f[kSumAt] != frameSum(f)) {
        return FrameClass::ChecksumError;
    }
    const std::uint8_t cmd = f[kCmdAt];
    if (frameCount(f) == 0) {
        if (cmd == kHeartbeat) {
            return FrameClass::Heartbeat;
        }
        if (cmd == (kHeartbeat | kRepeated)) {
            return FrameClass::RepeatedHeartbeat;
        }
    }
    const auto* code = std::find_if(kCodes.begin(), kCodes.end(),
                                    [cmd](const CodeClass& c) { return c.cmd == cmd; });
    return code == kCodes.end() ? FrameClass::UnknownCode : code->cls;
}

ParseResult resultOf(FrameClass c) {
    switch (c) {
    case FrameClass::Heartbeat:
        return ParseResult::Heartbeat;
    case FrameClass::RepeatedHeartbeat:
        return ParseResult::RepeatedHeartbeat;
    case FrameClass::ResultOk:
        return ParseResult::ResultOk;
    case FrameClass::ResultError:
        return ParseResult::ResultError;
    case FrameClass::Report:
    case FrameClass::RepeatedReport:
        return ParseResult::Report;
    case FrameClass::RunningReport:
    case FrameClass::RepeatedRunningReport:
        return ParseResult::RunningReport;
    case FrameClass::SyncError:
    case FrameClass::ChecksumError:
    case FrameClass::UnknownCode:
        break;
    }
    return ParseResult::Error;
}

void TCoinSeller::setVariant(Variant v) {
    if (v != variant_) {
        reader_ = FrameReader(syncByte(v));
    }
    variant_ = v;
}

void TCoinSeller::build(std::uint8_t cmd, int count) {
    // New requests with a count take the next number; repetitions and count-0 frames reuse the
    // last one, and 0 is never sent by a rolling device.
    if ((cmd & kRepeated) == 0 && count != 0) {
        ++seq;
    }
    if (seq == 0) {
        seq = 1;
    }
    const std::uint8_t sent = rollsSequence(variant_, device_) ? seq : 0;
    last_ = makeFrame(syncByte(variant_), cmd, static_cast<std::uint16_t>(count), sent);
}

void TCoinSeller::sendLast() {
    if (write_) {
        write_(frameBytes(last_));
    }
}

void TCoinSeller::startJob(int count, bool repeated, int batches) {
    busy = true;
    if (batches != 0) {
        requested = count;
        pending = count;
        jobTotal = 0;
        batchesLeft = batches;
    }
    build(repeated ? kRequest | kRepeated : kRequest, count);
    sendLast();
}

void TCoinSeller::replyOk() {
    build(kReplyOk, 0);
    sendLast();
}

void TCoinSeller::replyError() {
    build(kReplyError, 0);
    sendLast();
}

void TCoinSeller::heartbeatAnswer() {
    build(kHeartbeat, 0);
    sendLast();
}

void TCoinSeller::repeatedHeartbeatAnswer() {
    build(kHeartbeat | kRepeated, 0);
    sendLast();
}

void TCoinSeller::resendLast() {
    build(last_[kCmdAt] | kRepeated, frameCount(last_));
    sendLast();
}

void TCoinSeller::receive(std::string_view bytes, const std::function<void(ParseResult)>& act) {
    silence = 0;
    online = true;
    for (const std::optional<Frame>& f : reader_.feed(bytes)) {
        act(f ? parse(*f) : ParseResult::Error);
    }
}

void TCoinSeller::answerHeartbeat() {
    heartbeatAnswer();
    busy = false;
}

void TCoinSeller::linkCheck() {
    silence = std::min(silence + 1, kSilenceLimit);
    if (silence >= kSilenceLimit) {
        online = false;
    }
}

ParseResult TCoinSeller::parse(const Frame& f) {
    received_ = f;
    const FrameClass c = classify(f, syncByte(variant_));
    const int count = frameCount(f);
    switch (c) {
    case FrameClass::Heartbeat:
    case FrameClass::RepeatedHeartbeat:
    case FrameClass::ResultOk:
        online = true;
        break;
    case FrameClass::Report:
        online = true;
        reported = count;
        break;
    case FrameClass::RepeatedReport:
        online = true;
        // A report repeated after a garbled frame whose count is the one already taken is the
        // same report again: it counts as nothing.
        reported = count == reported && errorFlag ? 0 : count;
        break;
    case FrameClass::RunningReport:
    case FrameClass::RepeatedRunningReport:
        running = count;
        break;
    default:
        break;
    }
    return resultOf(c);
}

} // namespace devctl::coins
