#include "libs/pcscbridge/apdu.h"

#include <gtest/gtest.h>

namespace devctl::pcsc {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TextCase {
    const char* text;
    std::optional<Bytes> bytes;
};

TEST(PcscApdu, CommandTextFollowsTheHexExchangeRules) {
    const TextCase cases[] = {
        {"FF B0 00 04 10", Bytes{0xFF, 0xB0, 0x00, 0x04, 0x10}},
        {"FFB0000410", Bytes{0xFF, 0xB0, 0x00, 0x04, 0x10}},
        {"FF 82 00 20 06 C4 A1 D6 C4 A1 D6",
         Bytes{0xFF, 0x82, 0x00, 0x20, 0x06, 0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6}},
        // Digits beyond Lc are not sent.
        {"FF A4 00 00 01 06 77", Bytes{0xFF, 0xA4, 0x00, 0x00, 0x01, 0x06}},
        {"FF B0 00 04", std::nullopt},          // fewer than 10 digits
        {"FF B0 00 04 100", std::nullopt},      // odd
        {"FF 82 00 20 06 C4 A1", std::nullopt}, // shorter than Lc announces
        {"FF B0 00 04 1G", std::nullopt},       // not hex
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commandBytes(c.text), c.bytes) << c.text;
    }
}

TEST(PcscApdu, MifareCommandsAddressTheSectorsFirstBlock) {
    EXPECT_EQ(authenticateCommand(1), "FF 86 00 00 05 01 00 04 60 20");
    EXPECT_EQ(authenticateCommand(15), "FF 86 00 00 05 01 00 3C 60 20");
    EXPECT_EQ(loadKeyCommand(std::array<std::uint8_t, 6>{0xC4, 0xA1, 0xD6, 0xC4, 0xA1, 0xD6}),
              "FF 82 00 20 06 C4 A1 D6 C4 A1 D6");
    EXPECT_EQ(readBlockCommand(9), "FF B0 00 09 10");
    std::array<std::uint8_t, 16> data{};
    data[15] = 0xAB;
    EXPECT_EQ(writeBlockCommand(60, data),
              "FF D6 00 3C 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AB");
}

TEST(PcscApdu, BlockDataNeedsSixteenBytesAnd9000) {
    Bytes good(16, 0x11);
    good.insert(good.end(), {0x90, 0x00});
    ASSERT_TRUE(blockData(good));
    EXPECT_EQ((*blockData(good))[0], 0x11);
    EXPECT_FALSE(blockData(Bytes{0x90, 0x00}));       // status only
    EXPECT_FALSE(blockData(Bytes(18, 0x11)));         // no 90 00
    EXPECT_FALSE(blockData(Bytes{0x11, 0x69, 0x82})); // refused
}

AC_APDU record(std::uint8_t ins, int lc, int le) {
    AC_APDU a{};
    a.INS = ins;
    a.P1 = 0x00;
    a.P2 = 0xF8;
    a.Lc = static_cast<std::int16_t>(lc);
    a.Le = static_cast<std::int16_t>(le);
    a.DataIn[0] = 0xAA;
    a.DataIn[1] = 0xBB;
    return a;
}

struct RecordCase {
    std::uint8_t ins;
    int lc;
    int le;
    std::optional<std::string> text;
};

TEST(PcscApdu, RecordBecomesTheReadersCommand) {
    const RecordCase cases[] = {
        {1, 0, 7, "FF B0 00 F8 07"},       {2, 2, 0, "FF D0 00 F8 02 AA BB"},
        {4, 2, 0, "FF 20 00 F8 02 AA BB"}, {6, 1, 0, "FF D2 00 01 01 AA"},
        {11, 0, 4, "FF B1 00 F8 04"},      {3, 0, 0, std::nullopt}, // unknown operation
        {1, 0, 256, std::nullopt},                                  // Le beyond two hex digits
        {2, 300, 0, std::nullopt},                                  // Lc beyond two hex digits
        {2, -1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apduCommand(record(c.ins, c.lc, c.le)), c.text) << int{c.ins};
    }
}

struct ReplyCase {
    std::uint8_t ins;
    Bytes reply;
    bool good;
    Bytes out;
};

TEST(PcscApdu, ReplyFillsTheRecord) {
    const ReplyCase cases[] = {
        {1, {0x01, 0x02, 0x90, 0x00}, true, {0x01, 0x02}},
        {1, {0x01, 0x02, 0x6B, 0x00}, false, {}},
        {2, {0x90, 0x00}, true, {0x90, 0x00}},
        {2, {0x63, 0x00}, false, {}},
        {4, {0x90, 0x07}, true, {0x07, 0x07}},
        {4, {0x90, 0x03}, false, {}},
        {6, {0x90, 0x00}, true, {0x90, 0x00}},
        {11, {0x03, 0x90, 0x00}, true, {0x02, 0x90, 0x00}},
        {11, {0x07, 0x90, 0x00}, true, {0x03, 0x90, 0x00}},
        {11, {0x01, 0x90, 0x00}, true, {0x01, 0x90, 0x00}},
        {11, {0x05, 0x90, 0x00}, true, {0x00, 0x90, 0x00}},
        {1, {}, false, {}},
    };
    for (const auto& c : cases) {
        AC_APDU a = record(c.ins, 0, 0);
        EXPECT_EQ(applyApduReply(a, c.reply), c.good) << int{c.ins};
        ASSERT_EQ(a.Le, static_cast<std::int16_t>(c.out.size())) << int{c.ins};
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), a.DataOut)) << int{c.ins};
    }
}

TEST(PcscApdu, ReplyLongerThanDataOutFails) {
    AC_APDU a = record(2, 0, 0);
    Bytes reply(kReplyCapacity, 0x00);
    reply[0] = 0x90;
    EXPECT_FALSE(applyApduReply(a, reply));
    EXPECT_EQ(a.Le, 0);
}

} // namespace
} // namespace devctl::pcsc
