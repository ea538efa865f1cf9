// The 8-byte frames of the token seller and the coin deposit machine: building under the four
// variants and their sequence rules, byte for byte, and the parser's classes and side effects.

#include "core/codec.h"
#include "devices/coins/protocol.h"
#include "support/hex_bytes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::coins {
namespace {

using test::bytesOf;
using test::spaced;

// A record whose every written frame is kept as spaced hex.
struct Recorded {
    explicit Recorded(Device d, Variant v = Variant::KOVA, std::uint8_t seq = 0)
        : record(d, d == Device::Seller ? "Seller3" : "Saver4", "") {
        record.setVariant(v);
        record.seq = seq;
        record.attach([this](std::string_view bytes) { written.push_back(spaced(bytes)); });
    }
    TCoinSeller record;
    std::vector<std::string> written;
};

TEST(CoinFrames, KovaRequestOf30WithSequence5) {
    Recorded r(Device::Seller, Variant::KOVA, 4);
    r.record.startJob(30, false, 1);
    EXPECT_EQ(r.written, std::vector<std::string>{"EA EA 02 00 1E 05 00 25"});
    EXPECT_EQ(r.record.seq, 5);
}

// Sequence and sync rules, one built frame each.
TEST(CoinFrames, VariantsAndSequenceRules) {
    struct Case {
        const char* what;
        Device device;
        Variant variant;
        std::uint8_t seqBefore;
        std::uint8_t cmd;
        int count;
        const char* frame;
        std::uint8_t seqAfter;
    };
    const Case cases[] = {
        {"KOVA 255 wraps to 1", Device::Seller, Variant::KOVA, 255, kRequest, 10,
         "EA EA 02 00 0A 01 00 0D", 1},
        {"KOVA probe keeps 7", Device::Seller, Variant::KOVA, 7, kRequest, 0,
         "EA EA 02 00 00 07 00 09", 7},
        {"KOVA repeat keeps 7", Device::Seller, Variant::KOVA, 7, kRequest | kRepeated, 30,
         "EA EA 82 00 1E 07 00 A7", 7},
        {"KOVA counter 0 sends 1", Device::Seller, Variant::KOVA, 0, kHeartbeat, 0,
         "EA EA 03 00 00 01 00 04", 1},
        {"KOVA saver rolls", Device::Saver, Variant::KOVA, 0, kRequest, 10000,
         "EA EA 02 27 10 01 00 3A", 1},
        {"KOVA2 seller rolls", Device::Seller, Variant::KOVA2, 9, kRequest, 12,
         "FA FA 02 00 0C 0A 00 18", 10},
        {"KOVA2 deposit SEQ 0", Device::Saver, Variant::KOVA2, 9, kRequest, 10000,
         "FA FA 02 27 10 00 00 39", 10},
        {"CUSTOM seller SEQ 0", Device::Seller, Variant::CUSTOM, 3, kRequest, 30,
         "FF FF 02 00 1E 00 00 20", 4},
        {"CUSTOM saver SEQ 0", Device::Saver, Variant::CUSTOM, 3, kReplyOk, 0,
         "FF FF 00 00 00 00 00 00", 3},
        {"LYY2 seller SEQ 0", Device::Seller, Variant::LYY2, 200, kRequest, 8888,
         "FF FF 02 22 B8 00 00 DC", 201},
        {"LYY2 saver answer", Device::Saver, Variant::LYY2, 1, kHeartbeat | kRepeated, 0,
         "FF FF 83 00 00 00 00 83", 1},
    };
    for (const Case& c : cases) {
        Recorded r(c.device, c.variant, c.seqBefore);
        r.record.build(c.cmd, c.count);
        r.record.sendLast();
        EXPECT_EQ(r.written, std::vector<std::string>{c.frame}) << c.what;
        EXPECT_EQ(r.record.seq, c.seqAfter) << c.what;
    }
}

TEST(CoinFrames, ResendAndProbeKeepTheSequenceAndTheRepliesCarryCountZero) {
    Recorded r(Device::Seller, Variant::KOVA, 6);
    r.record.startJob(30, false, 1); // 7
    r.record.resendLast();           // bit 7, same number
    r.record.startJob(0, false, 2);  // link probe
    r.record.replyOk();
    r.record.replyError();
    r.record.heartbeatAnswer();
    r.record.repeatedHeartbeatAnswer();
    r.record.resendLast();
    const std::vector<std::string> expected = {
        "EA EA 02 00 1E 07 00 27", "EA EA 82 00 1E 07 00 A7", "EA EA 02 00 00 07 00 09",
        "EA EA 00 00 00 07 00 07", "EA EA 01 00 00 07 00 08", "EA EA 03 00 00 07 00 0A",
        "EA EA 83 00 00 07 00 8A", "EA EA 83 00 00 07 00 8A",
    };
    EXPECT_EQ(r.written, expected);
}

TEST(CoinFrames, StartingAJobSetsItsCountsOnlyWithBatches) {
    Recorded r(Device::Saver);
    r.record.startJob(10000, false, 2);
    EXPECT_TRUE(r.record.busy);
    EXPECT_EQ(r.record.requested, 10000);
    EXPECT_EQ(r.record.pending, 10000);
    EXPECT_EQ(r.record.batchesLeft, 2);
    r.record.jobTotal = 40;
    r.record.busy = false;
    r.record.startJob(8888, false, 0); // a further batch of the same job
    EXPECT_TRUE(r.record.busy);
    EXPECT_EQ(r.record.requested, 10000);
    EXPECT_EQ(r.record.jobTotal, 40);
    EXPECT_EQ(r.record.batchesLeft, 2);
    EXPECT_EQ(r.written.back(), "EA EA 02 22 B8 02 00 DE");
}

TEST(CoinFrames, VariantNamesAreExact) {
    EXPECT_EQ(variantNamed("KOVA"), Variant::KOVA);
    EXPECT_EQ(variantNamed("KOVA2"), Variant::KOVA2);
    EXPECT_EQ(variantNamed("CUSTOM"), Variant::CUSTOM);
    EXPECT_EQ(variantNamed("LYY2"), Variant::LYY2);
    for (const char* other : {"kova", "Kova2", "LYY", "", "KOVA "}) {
        EXPECT_FALSE(variantNamed(other)) << other;
    }
}

// Every class of the parser's table, in the order its conditions are checked.
TEST(CoinParser, ClassesAndResults) {
    struct Case {
        const char* frame;
        FrameClass cls;
        ParseResult result;
    };
    const Case cases[] = {
        {"EB EA 02 00 0A 01 00 0D", FrameClass::SyncError, ParseResult::Error},
        {"EA EB 02 00 0A 01 00 0D", FrameClass::SyncError, ParseResult::Error},
        {"EA EA 02 00 0A 01 00 0E", FrameClass::ChecksumError, ParseResult::Error},
        {"EA EA 03 00 00 04 00 07", FrameClass::Heartbeat, ParseResult::Heartbeat},
        {"EA EA 03 00 01 04 00 08", FrameClass::UnknownCode, ParseResult::Error},
        {"EA EA 83 00 00 04 00 87", FrameClass::RepeatedHeartbeat, ParseResult::RepeatedHeartbeat},
        {"EA EA 83 01 00 04 00 88", FrameClass::UnknownCode, ParseResult::Error},
        {"EA EA 00 00 00 04 00 04", FrameClass::ResultOk, ParseResult::ResultOk},
        {"EA EA 00 00 05 04 00 09", FrameClass::ResultOk, ParseResult::ResultOk},
        {"EA EA 01 00 00 04 00 05", FrameClass::ResultError, ParseResult::ResultError},
        {"EA EA 02 00 14 04 00 1A", FrameClass::Report, ParseResult::Report},
        {"EA EA 04 00 0C 04 00 14", FrameClass::RunningReport, ParseResult::RunningReport},
        {"EA EA 82 00 14 04 00 9A", FrameClass::RepeatedReport, ParseResult::Report},
        {"EA EA 84 00 0C 04 00 94", FrameClass::RepeatedRunningReport, ParseResult::RunningReport},
        {"EA EA 05 00 00 04 00 09", FrameClass::UnknownCode, ParseResult::Error},
        {"EA EA 02 00 14 04 07 21", FrameClass::Report, ParseResult::Report}, // EXT counts
    };
    for (const Case& c : cases) {
        const Frame f = frameFromBytes(bytesOf(c.frame));
        EXPECT_EQ(classify(f, 0xEA), c.cls) << c.frame;
        EXPECT_EQ(resultOf(c.cls), c.result) << c.frame;
    }
}

TEST(CoinParser, TheSyncByteOfTheVariantDecides) {
    const Frame f = frameFromBytes(bytesOf("FA FA 02 00 0A 03 00 0F"));
    Recorded kova2(Device::Saver, Variant::KOVA2);
    EXPECT_EQ(kova2.record.parse(f), ParseResult::Report);
    EXPECT_EQ(kova2.record.reported, 10);
    Recorded kova(Device::Saver, Variant::KOVA);
    EXPECT_EQ(kova.record.parse(f), ParseResult::Error);
    EXPECT_EQ(kova.record.reported, 0);
    Recorded custom(Device::Saver, Variant::CUSTOM);
    EXPECT_EQ(custom.record.parse(frameFromBytes(bytesOf("FF FF 04 00 07 00 00 0B"))),
              ParseResult::RunningReport);
    EXPECT_EQ(custom.record.running, 7);
}

TEST(CoinParser, SideEffectsOnTheRecord) {
    struct Case {
        const char* frame;
        bool online;
        int reported;
        int running;
    };
    // From a record with reported 20, running 3, offline, error flag clear.
    const Case cases[] = {
        {"EA EA 03 00 00 01 00 04", true, 20, 3},   // heartbeat
        {"EA EA 83 00 00 01 00 84", true, 20, 3},   // repeated heartbeat
        {"EA EA 00 00 00 01 00 01", true, 20, 3},   // result OK
        {"EA EA 01 00 00 01 00 02", false, 20, 3},  // result error
        {"EA EA 02 00 09 01 00 0C", true, 9, 3},    // report
        {"EA EA 82 00 14 01 00 97", true, 20, 3},   // repeated report of the same count
        {"EA EA 04 00 0B 01 00 10", false, 20, 11}, // running report
        {"EA EA 84 00 0C 01 00 91", false, 20, 12}, // repeated running report
        {"EA EA 02 00 09 01 00 0D", false, 20, 3},  // checksum error
    };
    for (const Case& c : cases) {
        Recorded r(Device::Saver);
        r.record.reported = 20;
        r.record.running = 3;
        r.record.parse(frameFromBytes(bytesOf(c.frame)));
        EXPECT_EQ(r.record.online, c.online) << c.frame;
        EXPECT_EQ(r.record.reported, c.reported) << c.frame;
        EXPECT_EQ(r.record.running, c.running) << c.frame;
        EXPECT_EQ(toHex(frameBytes(r.record.received())), toHex(bytesOf(c.frame))) << c.frame;
    }
}

TEST(CoinParser, ARepeatedReportOfTheSameCountAfterAnErrorCountsAsNothing) {
    Recorded r(Device::Saver);
    r.record.reported = 20;
    r.record.errorFlag = true;
    r.record.parse(frameFromBytes(bytesOf("EA EA 82 00 14 01 00 97")));
    EXPECT_EQ(r.record.reported, 0);
    r.record.reported = 20;
    r.record.parse(frameFromBytes(bytesOf("EA EA 82 00 15 01 00 98"))); // another count
    EXPECT_EQ(r.record.reported, 21);
    r.record.parse(frameFromBytes(bytesOf("EA EA 02 00 15 01 00 18"))); // not repeated
    EXPECT_EQ(r.record.reported, 21);
}

TEST(CoinParser, MissingBytesOfAShortChunkCountAsZero) {
    EXPECT_EQ(toHex(frameBytes(frameFromBytes(bytesOf("EA EA 03")))), "EAEA030000000000");
    EXPECT_EQ(classify(frameFromBytes(bytesOf("EA EA 03")), 0xEA), FrameClass::ChecksumError);
    EXPECT_EQ(classify(frameFromBytes(bytesOf("EA EA 03 00 00 00 00 03 FF")), 0xEA),
              FrameClass::Heartbeat);
}

TEST(CoinLink, OfflineAfter120ChecksWithoutASign) {
    Recorded r(Device::Seller);
    r.record.online = true;
    for (int i = 1; i < TCoinSeller::kSilenceLimit; ++i) {
        r.record.linkCheck();
    }
    EXPECT_TRUE(r.record.online);
    EXPECT_EQ(r.record.silence, 119);
    r.record.linkCheck();
    EXPECT_FALSE(r.record.online);
    r.record.linkCheck();
    EXPECT_EQ(r.record.silence, 120);
}

} // namespace
} // namespace devctl::coins
