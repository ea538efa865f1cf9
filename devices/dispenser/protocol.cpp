#include "protocol.h"

#include "core/codec.h"
#include "core/lang.h"

#include <algorithm>
#include <stdexcept>

namespace devctl::dispenser {

namespace {

// Command frames, byte for byte. Codes 12 and 14 share their frame; so do 4 and 16.
constexpr Command kCommands[] = {
    {kReset, "重置出卡机状态", "F2 01 00 03 43 30 31 03 B1", false},
    {kReadCard, "读卡数据", "F2 01 00 08 43 60 33 00 B0 03 00 01 03 5A", false},
    {kStatusCheck, "", "F2 01 00 03 43 31 30 03 B1", false},
    {kActivate, "出卡", "F2 01 00 05 43 60 30 41 42 03 E5", false},
    {kDisableInsertion, "禁止入卡-", "F2 01 00 03 43 33 31 03 B2", false},
    {kLoadKey, "加载Key", "F2 01 00 0E 43 60 33 00 D0 00 01 06", true},
    {kPowerOff, "对卡下电", "F2 01 00 03 43 60 31 03 E1", false},
    {kVerifyKey, "验证卡Key", "F2 01 00 0E 43 60 33 00 20 00 03 06", true},
    {kMoveToReadWrite, "把卡移到读写位", "F2 01 00 03 43 32 32 03 B0", false},
    {kMoveToBox, "把卡移回收盒", "F2 01 00 03 43 32 33 03 B1", false},
    {kMoveToFront, "把卡移到前面", "F2 01 00 03 43 32 39 03 BB", false},
    {kHandOut, "回复 ForwardChiWei", "F2 01 00 03 43 32 30 03 B2", false},
    {kReplyOk, "回复OK", "F2 01 00 03 43 32 30 03 B2", false},
    {kEnableInsertion, "允许入卡", "F2 01 00 03 43 33 30 03 B3", false},
    {kActivateTest, "卡激活", "F2 01 00 05 43 60 30 41 42 03 E5", false},
};

// The table writes frames as blank-separated bytes; the wire text has no blanks.
std::string withoutBlanks(std::string_view s) {
    std::string out;
    std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](char c) { return c != ' '; });
    return out;
}

// Hex text of even length to bytes; std::nullopt for anything else.
std::optional<std::string> hexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string keyFrameHex(std::string_view prefixHex, std::string_view cardKeyHex) {
    const auto key = cardKeyHex.size() == kCardKeyDigits ? hexBytes(cardKeyHex) : std::nullopt;
    if (!key) {
        throw std::invalid_argument("card key is not 12 hex digits");
    }
    std::string frame = *hexBytes(withoutBlanks(prefixHex));
    frame += *key;
    frame += static_cast<char>(kEtx);
    frame += static_cast<char>(bcc(frame));
    return toHex(frame);
}

// A frame of a receive chunk: optional ACK, STX, address, text length, text, ETX, BCC.
struct ChunkFrame {
    std::string_view bytes; // with its ACK
    std::uint8_t cm = 0;
    std::uint8_t pm = 0;
};

// The complete frames at the start of a chunk, one after the other, split by their length
// fields; the walk ends at the first piece that is not a complete frame.
std::vector<ChunkFrame> framesOf(std::string_view chunk) {
    constexpr std::size_t kTextAt = 4;
    constexpr std::size_t kMinText = 3; // head, CM, PM
    std::vector<ChunkFrame> frames;
    for (std::size_t at = 0; at < chunk.size();) {
        const std::size_t stx = static_cast<std::uint8_t>(chunk[at]) == kAck ? at + 1 : at;
        if (chunk.size() < stx + kTextAt || static_cast<std::uint8_t>(chunk[stx]) != kStx) {
            break;
        }
        const std::size_t text = static_cast<std::uint8_t>(chunk[stx + 2]) * 256U +
                                 static_cast<std::uint8_t>(chunk[stx + 3]);
        const std::size_t end = stx + kTextAt + text + 2;
        if (text < kMinText || end > chunk.size()) {
            break;
        }
        frames.push_back({chunk.substr(at, end - at), static_cast<std::uint8_t>(chunk[stx + 5]),
                          static_cast<std::uint8_t>(chunk[stx + 6])});
        at = end;
    }
    return frames;
}

// Status debug lines per reply handler; one column per Condition, nullptr where the handler
// has no line. `firstOnly` handlers write at most one line: the first condition that holds.
struct StatusLineRow {
    int code;
    bool firstOnly;
    std::array<const char*, kConditionCount> texts;
};

constexpr StatusLineRow kStatusLines[] = {
    {kReset,
     false,
     {"RestCard 发卡机口有卡", "RestCard PC位或者SC位有卡", "RestCard 发卡机无卡",
      "RestCard 卡箱卡不足", "RestCard 回收箱满", "RestCard 发卡机正常"}},
    {kReadCard,
     false,
     {"发卡机口有卡", nullptr, "ReadBockData 发卡机无卡", "ReadBockData 卡箱卡不足",
      "ReadBockData 回收箱满", nullptr}},
    {kStatusCheck,
     false,
     {"CheckStauts 发卡机口有卡", "CheckStauts PC位或者SC位有卡", "CheckStauts 发卡机无卡",
      "CheckStauts卡箱卡不足", "CheckStauts 回收箱满", nullptr}},
    {kLoadKey,
     false,
     {"LoadKey 发卡机口有卡", "LoadKey PC位或者SC位有卡", "LoadKey 发卡机无卡",
      "LoadKey 卡箱卡不足", "LoadKey 回收箱满", nullptr}},
    {kVerifyKey,
     false,
     {"password 发卡机口有卡", "password PC位或者SC位有卡", "password 发卡机无卡",
      "password卡箱卡不足", "password 回收箱满", nullptr}},
    {kMoveToReadWrite,
     false,
     {"CardMoveRF 发卡机口有卡", "CardMoveRF PC位或者SC位有卡", "CardMoveRF 发卡机无卡",
      "CardMoveRF 卡箱卡不足", "CardMoveRF 回收箱满", nullptr}},
    {kMoveToBox,
     true,
     {"CardMoveBox 发卡机口有卡", "CardMoveBox PC位或者SC位有卡", "CardMoveBox 发卡机无卡",
      "CardMoveBox 卡箱卡不足", "CardMoveBox 回收箱满", nullptr}},
    {kMoveToFront,
     true,
     {"Moveforward 发卡机口有卡", "Moveforward PC位或者SC位有卡", "Moveforward发卡机无卡",
      "Moveforward卡箱卡不足", "Moveforward回收箱满", nullptr}},
    {kHandOut,
     false,
     {"forwardchiwei 发卡机口有卡", "forwardchiwei PC位或者SC位有卡", "forwardchiwei发卡机无卡",
      "forwardchiwei卡箱卡不足", "forwardchiwei回收箱满", nullptr}},
    {kEnableInsertion,
     false,
     {"AbleInsert 发卡机口有卡", "AbleInsert PC位或者SC位有卡", "AbleInsert 发卡机无卡",
      "AbleInsert 卡箱卡不足", "AbleInsert 回收箱满", nullptr}},
};

// Conditions that share one status byte write one line per byte; the normal line stands in
// for the channel byte when nothing is wrong.
using ConditionGroup = std::vector<Condition>;
const std::vector<ConditionGroup> kPerByteGroups = {
    {Condition::AtMouth, Condition::AtReadWrite, Condition::Normal},
    {Condition::StackerEmpty, Condition::FewCards},
    {Condition::BoxFull},
};
const std::vector<ConditionGroup> kFirstOnlyGroups = {
    {Condition::AtMouth, Condition::AtReadWrite, Condition::StackerEmpty, Condition::FewCards,
     Condition::BoxFull},
};

} // namespace

const Command* findCommand(int code) {
    const auto* it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [code](const Command& c) { return c.code == code; });
    return it == std::end(kCommands) ? nullptr : it;
}

std::string commandDebugLine(int code) {
    const Command* c = findCommand(code);
    if (c == nullptr || *c->debugUtf8 == '\0') {
        return {};
    }
    std::string line = gbk(c->debugUtf8);
    if (code == kDisableInsertion) {
        line += std::to_string(code);
    }
    return line;
}

std::uint8_t bcc(std::string_view bytes) {
    std::uint8_t x = 0;
    for (const char c : bytes) {
        x ^= static_cast<std::uint8_t>(c);
    }
    return x;
}

std::string frameHex(int code, std::string_view cardKeyHex) {
    const Command* c = findCommand(code);
    if (c == nullptr) {
        return {};
    }
    if (c->keyFrame) {
        return keyFrameHex(c->frameHex, cardKeyHex);
    }
    return withoutBlanks(c->frameHex);
}

std::string buildFrame(std::uint8_t head, std::uint8_t cm, std::uint8_t pm, std::string_view data) {
    const std::size_t textLength = 3 + data.size();
    std::string frame;
    frame += static_cast<char>(kStx);
    frame += static_cast<char>(kAddress);
    frame += static_cast<char>((textLength >> 8) & 0xFF);
    frame += static_cast<char>(textLength & 0xFF);
    frame += static_cast<char>(head);
    frame += static_cast<char>(cm);
    frame += static_cast<char>(pm);
    frame.append(data);
    frame += static_cast<char>(kEtx);
    frame += static_cast<char>(bcc(frame));
    return frame;
}

std::string positiveReply(std::uint8_t cm, std::uint8_t pm, Status s, std::string_view data) {
    std::string body{s.st0, s.st1, s.st2};
    body.append(data);
    return buildFrame(kPositiveHead, cm, pm, body);
}

std::string negativeReply(std::uint8_t cm, std::uint8_t pm, std::string_view errorCode) {
    return buildFrame(kNegativeHead, cm, pm, errorCode);
}

FrameScan scanFrame(std::string_view buffer) {
    using Kind = FrameScan::Kind;
    if (buffer.empty()) {
        return {Kind::NeedMore, 0};
    }
    if (static_cast<std::uint8_t>(buffer[0]) != kStx) {
        const std::size_t next = buffer.find(static_cast<char>(kStx));
        return {Kind::Garbage, next == std::string_view::npos ? buffer.size() : next};
    }
    if (buffer.size() < 4) {
        return {Kind::NeedMore, 0};
    }
    const std::size_t textLength =
        static_cast<std::uint8_t>(buffer[2]) * 256U + static_cast<std::uint8_t>(buffer[3]);
    if (textLength < 3 || textLength > kMaxFrameText) {
        return {Kind::Garbage, 1};
    }
    const std::size_t total = textLength + 6;
    if (buffer.size() < total) {
        return {Kind::NeedMore, 0};
    }
    const bool closed = static_cast<std::uint8_t>(buffer[total - 2]) == kEtx;
    if (!closed ||
        bcc(buffer.substr(0, total - 1)) != static_cast<std::uint8_t>(buffer[total - 1])) {
        return {Kind::Garbage, 1};
    }
    return {Kind::Frame, total};
}

FrameText frameText(std::string_view frame) {
    FrameText t;
    if (frame.size() < 9) {
        return t;
    }
    t.head = static_cast<std::uint8_t>(frame[4]);
    t.cm = static_cast<std::uint8_t>(frame[5]);
    t.pm = static_cast<std::uint8_t>(frame[6]);
    t.data = std::string(frame.substr(7, frame.size() - 9));
    return t;
}

std::optional<Reply> Reply::fromChunk(std::string_view chunk) {
    if (chunk.size() < kMinChunk) {
        return std::nullopt;
    }
    if (static_cast<std::uint8_t>(chunk[0]) == kAck) {
        chunk.remove_prefix(1);
    }
    return Reply(std::string(chunk.substr(0, kMaxBytes)));
}

std::string_view replyPart(std::string_view chunk, int awaitedCode) {
    const std::vector<ChunkFrame> frames = framesOf(chunk);
    if (frames.size() < 2) {
        return chunk;
    }
    if (const Command* c = findCommand(awaitedCode)) {
        // CM and PM are bytes 5 and 6 of every command frame.
        const std::string head = *hexBytes(withoutBlanks(c->frameHex));
        const auto echo = std::find_if(frames.rbegin(), frames.rend(), [&](const ChunkFrame& f) {
            return f.cm == static_cast<std::uint8_t>(head[5]) &&
                   f.pm == static_cast<std::uint8_t>(head[6]);
        });
        if (echo != frames.rend()) {
            return echo->bytes;
        }
    }
    return frames.back().bytes;
}

bool Reply::holds(Condition c) const {
    switch (c) {
    case Condition::AtMouth:
        return st0() == '1';
    case Condition::AtReadWrite:
        return st0() == '2';
    case Condition::StackerEmpty:
        return st1() == '0';
    case Condition::FewCards:
        return st1() == '1';
    case Condition::BoxFull:
        return st2() == '1';
    case Condition::Normal:
        return st0() == '0' && st1() == '2' && st2() == '0';
    }
    return false;
}

std::string Reply::hexRange(std::size_t first, std::size_t count) const {
    return toHex(std::string_view(bytes_).substr(first, count));
}

std::optional<std::string> Reply::cardNumber() const {
    constexpr std::size_t kFirst = 10;
    constexpr std::size_t kLength = 7;
    if (bytes_.size() < kFirst + kLength) {
        return std::nullopt;
    }
    return hexRange(kFirst, kLength);
}

std::optional<bool> Reply::keyAccepted() const {
    constexpr std::size_t kResult = 10;
    if (bytes_.size() <= kResult) {
        return std::nullopt;
    }
    return at(kResult) == kKeyAccepted;
}

std::optional<std::string> Reply::activateSerial() const {
    constexpr std::size_t kFirst = 14;
    constexpr std::size_t kLength = 4;
    constexpr std::uint8_t kTextLengthWithSerial = 15;
    if (at(3) != kTextLengthWithSerial || bytes_.size() < kFirst + kLength) {
        return std::nullopt;
    }
    return hexRange(kFirst, kLength);
}

std::vector<std::string> statusLines(int code, const Reply& reply) {
    const auto* row = std::find_if(std::begin(kStatusLines), std::end(kStatusLines),
                                   [code](const StatusLineRow& r) { return r.code == code; });
    if (row == std::end(kStatusLines)) {
        return {};
    }
    std::vector<std::string> lines;
    for (const ConditionGroup& group : row->firstOnly ? kFirstOnlyGroups : kPerByteGroups) {
        for (const Condition c : group) {
            const char* text = row->texts[static_cast<std::size_t>(c)];
            if (text != nullptr && reply.holds(c)) {
                lines.push_back(LangText(text));
                break;
            }
        }
    }
    return lines;
}

} // namespace devctl::dispenser
