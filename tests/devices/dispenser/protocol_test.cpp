#include "core/codec.h"
#include "core/lang.h"
#include "devices/dispenser/protocol.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devctl::dispenser {
namespace {

std::string bytesOf(std::string_view spacedHex) {
    std::string out;
    for (std::size_t i = 0; i < spacedHex.size();) {
        if (spacedHex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(spacedHex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string hexOf(std::string_view spacedHex) {
    return toHex(bytesOf(spacedHex));
}

std::uint8_t xorOf(std::string_view bytes) {
    std::uint8_t x = 0;
    for (const char c : bytes) {
        x = static_cast<std::uint8_t>(x ^ static_cast<std::uint8_t>(c));
    }
    return x;
}

// The dispenser's command set as its manual gives it.
struct FixedFrame {
    int code;
    const char* debugUtf8;
    const char* frame;
};
const FixedFrame kFixedFrames[] = {
    {1, "重置出卡机状态", "F2 01 00 03 43 30 31 03 B1"},
    {2, "读卡数据", "F2 01 00 08 43 60 33 00 B0 03 00 01 03 5A"},
    {3, "", "F2 01 00 03 43 31 30 03 B1"},
    {4, "出卡", "F2 01 00 05 43 60 30 41 42 03 E5"},
    {5, "禁止入卡-5", "F2 01 00 03 43 33 31 03 B2"},
    {7, "对卡下电", "F2 01 00 03 43 60 31 03 E1"},
    {9, "把卡移到读写位", "F2 01 00 03 43 32 32 03 B0"},
    {10, "把卡移回收盒", "F2 01 00 03 43 32 33 03 B1"},
    {11, "把卡移到前面", "F2 01 00 03 43 32 39 03 BB"},
    {12, "回复 ForwardChiWei", "F2 01 00 03 43 32 30 03 B2"},
    {14, "回复OK", "F2 01 00 03 43 32 30 03 B2"},
    {15, "允许入卡", "F2 01 00 03 43 33 30 03 B3"},
    {16, "卡激活", "F2 01 00 05 43 60 30 41 42 03 E5"},
};

TEST(DispenserFrames, FixedFramesAreByteExactWithTheirDebugLines) {
    for (const auto& f : kFixedFrames) {
        SCOPED_TRACE(f.code);
        EXPECT_EQ(frameHex(f.code, "C4A1D6C4A1D6"), hexOf(f.frame));
        EXPECT_EQ(commandDebugLine(f.code), gbk(f.debugUtf8));
        // The manual's check byte is the XOR of every byte from STX through ETX.
        const std::string bytes = bytesOf(f.frame);
        EXPECT_EQ(xorOf(bytes.substr(0, bytes.size() - 1)),
                  static_cast<std::uint8_t>(bytes.back()));
    }
}

TEST(DispenserFrames, KeyFramesCarryTheKeyAndTheirCheckByte) {
    struct KeyFrame {
        int code;
        const char* debugUtf8;
        const char* head;
    };
    const KeyFrame frames[] = {
        {6, "加载Key", "F2 01 00 0E 43 60 33 00 D0 00 01 06"},
        {8, "验证卡Key", "F2 01 00 0E 43 60 33 00 20 00 03 06"},
    };
    for (const char* key : {"C4A1D6C4A1D6", "0123456789AB", "ffffffffffff"}) {
        for (const auto& f : frames) {
            SCOPED_TRACE(std::string(key) + " code " + std::to_string(f.code));
            std::string bytes = bytesOf(f.head) + bytesOf(key) + '\x03';
            bytes += static_cast<char>(xorOf(bytes));
            EXPECT_EQ(frameHex(f.code, key), toHex(bytes));
            EXPECT_EQ(commandDebugLine(f.code), gbk(f.debugUtf8));
        }
    }
}

TEST(DispenserFrames, BadKeysThrowWithoutNamingTheKeyAndCodesWithoutFrameGiveNothing) {
    for (const char* key : {"", "C4A1D6C4A1D", "C4A1D6C4A1D6C4", "C4A1D6C4A1DZ", "C4 A1D6C4A1D"}) {
        SCOPED_TRACE(key);
        try {
            frameHex(kLoadKey, key);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            if (*key != '\0') {
                EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
            }
        }
    }
    for (const int code : {0, 13, 17, -1}) {
        EXPECT_EQ(frameHex(code, "C4A1D6C4A1D6"), "") << code;
        EXPECT_EQ(commandDebugLine(code), "") << code;
    }
}

struct IntakeCase {
    const char* name;
    std::string chunk;
    std::optional<std::string> kept;
};

TEST(DispenserReplyIntake, DropsOneAckIgnoresShortChunksAndKeeps128Bytes) {
    const std::string frame = bytesOf("F2 01 00 06 50 31 30 30 32 30 03 97");
    std::string big(300, '\x5A');
    big[0] = '\x06';
    const IntakeCase cases[] = {
        {"7 bytes are ignored", bytesOf("06 F2 01 00 06 50 31"), std::nullopt},
        {"8 bytes are parsed", bytesOf("06 F2 01 00 06 50 31 30"), bytesOf("F2 01 00 06 50 31 30")},
        {"8 bytes without ACK", bytesOf("F2 01 00 06 50 31 30 30"),
         bytesOf("F2 01 00 06 50 31 30 30")},
        {"one ACK is dropped", "\x06" + frame, frame},
        {"only one ACK is dropped", "\x06\x06" + frame, "\x06" + frame},
        {"300 bytes: the first 128 after the ACK", big, big.substr(1, 128)},
        {"300 bytes without ACK", big.substr(1) + "x", big.substr(1, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = Reply::fromChunk(c.chunk);
        ASSERT_EQ(reply.has_value(), c.kept.has_value());
        if (reply) {
            EXPECT_EQ(reply->bytes(), *c.kept);
        }
    }
}

TEST(DispenserReplyIntake, AChunkOfSeveralFramesGivesTheLastEchoOfTheAwaitedCommand) {
    const auto ack = [](const std::string& frame) {
        return static_cast<char>(kAck) + frame;
    };
    const std::string status = ack(positiveReply(0x31, 0x30, {'1', '2', '0'}));
    const std::string move = ack(positiveReply(0x32, 0x32, {'2', '2', '0'}));
    const std::string secondMove = ack(positiveReply(0x32, 0x32, {'2', '1', '0'}));
    const std::string keyLoaded = ack(positiveReply(0x60, 0x33, {'2', '2', '0'}, "\x90\x00"));
    const std::string bare = positiveReply(0x31, 0x30, {'0', '2', '0'});
    const struct {
        const char* name;
        std::string chunk;
        int awaited;
        std::string part;
    } cases[] = {
        {"one frame: the chunk as it is", status, kMoveToReadWrite, status},
        {"one frame and a cut one", status + move.substr(0, 8), kMoveToReadWrite,
         status + move.substr(0, 8)},
        {"one frame and noise", status + "xyz", kMoveToReadWrite, status + "xyz"},
        {"a status and two moves: the last move", status + move + secondMove, kMoveToReadWrite,
         secondMove},
        {"the echo need not come last", move + status, kMoveToReadWrite, move},
        {"awaiting the status", move + status + secondMove, kStatusCheck, status},
        {"no echo: the last frame", status + move, kReset, move},
        {"a key command's echo", keyLoaded + status, kLoadKey, keyLoaded},
        {"frames without ACK", bare + move.substr(1), kStatusCheck, bare},
        {"a second ACK ends the walk", status + ack(move), kMoveToReadWrite, status + ack(move)},
        {"a cut frame after two is left out", status + move + status.substr(0, 9), kStatusCheck,
         status},
        {"the hold awaits no echo", status + move, kHold, move},
        {"idle awaits no echo", move + status, kIdle, status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(replyPart(c.chunk, c.awaited)), toHex(c.part));
    }
}

TEST(DispenserReplyIntake, StatusBytesOfTheManualsExample) {
    const auto reply = Reply::fromChunk(bytesOf("06 F2 01 00 06 50 31 30 30 32 30 03 44"));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->positive());
    EXPECT_EQ(reply->st0(), '0');
    EXPECT_EQ(reply->st1(), '2');
    EXPECT_EQ(reply->st2(), '0');
    EXPECT_TRUE(reply->holds(Condition::Normal));
    EXPECT_FALSE(reply->startsWithAck());

    const auto negative = Reply::fromChunk("\x06" + negativeReply(0x31, 0x30, "10"));
    ASSERT_TRUE(negative);
    EXPECT_FALSE(negative->positive());
}

TEST(DispenserReplyData, CardNumberKeyResultAndActivateSerial) {
    const Status atReadWrite{'2', '2', '0'};
    const std::string number = bytesOf("04 A1 B2 C3 D4 E5 F6");
    const auto read = Reply::fromChunk(positiveReply(0x60, 0x33, atReadWrite, number + "\x90"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->cardNumber(), "04A1B2C3D4E5F6");
    const auto shortRead = Reply::fromChunk(positiveReply(0x60, 0x33, atReadWrite, "\x01\x02"));
    EXPECT_EQ(shortRead->cardNumber(), std::nullopt);

    const auto accepted = Reply::fromChunk(positiveReply(0x60, 0x33, atReadWrite, "\x90\x00"));
    const auto refused = Reply::fromChunk(positiveReply(0x60, 0x33, atReadWrite, "\x63\x00"));
    // Without data, byte 10 is the ETX: a refusal. Cut before byte 10 there is no result.
    const std::string bareFrame = positiveReply(0x60, 0x33, atReadWrite);
    const auto bare = Reply::fromChunk(bareFrame);
    const auto cut = Reply::fromChunk(bareFrame.substr(0, 10));
    EXPECT_EQ(accepted->keyAccepted(), true);
    EXPECT_EQ(refused->keyAccepted(), false);
    EXPECT_EQ(bare->keyAccepted(), false);
    EXPECT_EQ(cut->keyAccepted(), std::nullopt);

    // Text length 15: P, CM, PM, 3 status digits, 9 data bytes; the serial is data bytes 4..7.
    const std::string data = bytesOf("00 44 00 07 DE AD BE EF 08");
    const auto activated = Reply::fromChunk(positiveReply(0x60, 0x30, atReadWrite, data));
    EXPECT_EQ(activated->activateSerial(), "DEADBEEF");
    const auto other = Reply::fromChunk(positiveReply(0x60, 0x30, atReadWrite, data + "\x01"));
    EXPECT_EQ(other->activateSerial(), std::nullopt);
}

struct LinesCase {
    int code;
    Status status;
    std::vector<const char*> lines;
};

TEST(DispenserStatusLines, FollowTheHandlersTable) {
    const LinesCase cases[] = {
        {1, {'0', '2', '0'}, {"RestCard 发卡机正常"}},
        {1, {'1', '0', '1'}, {"RestCard 发卡机口有卡", "RestCard 发卡机无卡", "RestCard 回收箱满"}},
        {2, {'2', '1', '0'}, {"ReadBockData 卡箱卡不足"}},
        {2, {'1', '2', '0'}, {"发卡机口有卡"}},
        {2, {'0', '2', '0'}, {}},
        {3, {'0', '1', '0'}, {"CheckStauts卡箱卡不足"}},
        {3, {'2', '0', '0'}, {"CheckStauts PC位或者SC位有卡", "CheckStauts 发卡机无卡"}},
        {6, {'2', '2', '1'}, {"LoadKey PC位或者SC位有卡", "LoadKey 回收箱满"}},
        {8, {'0', '1', '1'}, {"password卡箱卡不足", "password 回收箱满"}},
        {9, {'1', '2', '0'}, {"CardMoveRF 发卡机口有卡"}},
        {10, {'0', '2', '0'}, {}},
        {10, {'2', '1', '1'}, {"CardMoveBox PC位或者SC位有卡"}},
        {11, {'0', '0', '1'}, {"Moveforward发卡机无卡"}},
        {11, {'0', '2', '1'}, {"Moveforward回收箱满"}},
        {12, {'0', '1', '1'}, {"forwardchiwei卡箱卡不足", "forwardchiwei回收箱满"}},
        {15, {'1', '0', '0'}, {"AbleInsert 发卡机口有卡", "AbleInsert 发卡机无卡"}},
        {4, {'1', '0', '1'}, {}},
        {5, {'1', '0', '1'}, {}},
        {16, {'2', '1', '1'}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.status.st0 + c.status.st1 + c.status.st2);
        const auto reply = Reply::fromChunk(positiveReply(0x31, 0x30, c.status));
        std::vector<std::string> expected;
        for (const char* l : c.lines) {
            expected.push_back(gbk(l));
        }
        EXPECT_EQ(statusLines(c.code, *reply), expected);
    }
}

TEST(DispenserStatusLines, HaveNoEnglishText) {
    const auto reply = Reply::fromChunk(positiveReply(0x31, 0x30, {'1', '0', '0'}));
    setLanguage(Language::English);
    const auto english = statusLines(kStatusCheck, *reply);
    setLanguage(Language::GB);
    EXPECT_EQ(english, (std::vector<std::string>{"", ""}));
}

TEST(DispenserFrameScan, AssemblesFramesFromAByteStream) {
    const std::string frame = buildFrame(kCommandHead, 0x60, 0x33, bytesOf("00 B0 03 00 01"));
    EXPECT_EQ(toHex(frame), hexOf("F2 01 00 08 43 60 33 00 B0 03 00 01 03 5A"));
    std::string corrupt = frame;
    corrupt.back() = static_cast<char>(corrupt.back() ^ 0x01);
    using Kind = FrameScan::Kind;
    struct ScanCase {
        const char* name;
        std::string buffer;
        Kind kind;
        std::size_t length;
    };
    const ScanCase cases[] = {
        {"empty", "", Kind::NeedMore, 0},
        {"head only", frame.substr(0, 3), Kind::NeedMore, 0},
        {"cut frame", frame.substr(0, frame.size() - 1), Kind::NeedMore, 0},
        {"whole frame", frame + frame, Kind::Frame, frame.size()},
        {"noise before STX", std::string("\x06\x00", 2) + frame, Kind::Garbage, 2},
        {"noise only", "abc", Kind::Garbage, 3},
        {"bad check byte", corrupt, Kind::Garbage, 1},
        {"absurd length", bytesOf("F2 01 FF FF"), Kind::Garbage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameScan scan = scanFrame(c.buffer);
        EXPECT_EQ(scan.kind, c.kind);
        EXPECT_EQ(scan.length, c.length);
    }
    const FrameText text = frameText(frame);
    EXPECT_EQ(text.head, kCommandHead);
    EXPECT_EQ(text.cm, 0x60);
    EXPECT_EQ(text.pm, 0x33);
    EXPECT_EQ(text.data, bytesOf("00 B0 03 00 01"));
}

} // namespace
} // namespace devctl::dispenser
