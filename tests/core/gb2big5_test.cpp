#include "core/gb2big5.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

std::uint16_t entryFor(int lead, int trail) {
    return devctl::kGb2Big5Table[(lead - 0xA1) * devctl::kGb2Big5Cells + (trail - 0xA1)];
}

struct ConversionCase {
    const char* name;
    std::string gb;
    std::string big5;
};

TEST(Gb2Big5Test, ConvertsTexts) {
    const ConversionCase cases[] = {
        // 设备控制器
        {"device controller", "\xC9\xE8\xB1\xB8\xBF\xD8\xD6\xC6\xC6\xF7",
         "\xB3\x5D\xB3\xC6\xB1\xB1\xA8\xEE\xBE\xB9"},
        // 发卡机--正常
        {"card dispenser ok", "\xB7\xA2\xBF\xA8\xBB\xFA--\xD5\xFD\xB3\xA3",
         "\xB5\x6F\xA5\x64\xBE\xF7\x2D\x2D\xA5\xBF\xB1\x60"},
        // IO控制器
        {"ascii then hanzi", "IO\xBF\xD8\xD6\xC6\xC6\xF7", "IO\xB1\xB1\xA8\xEE\xBE\xB9"},
        {"ideographic space", "\xA1\xA1", "  "},
        {"last cell", "\xF7\xFE", "  "},
        {"lone lead byte at the end", "\xC9\xE8\xB1", "\xB3\x5D\xB1"},
        {"only a lead byte", "\xB0", "\xB0"},
        {"empty", "", ""},
        {"ascii", "Status: OK (42%)", "Status: OK (42%)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devctl::GB2312ToBIG5(c.gb), c.big5) << c.name;
    }
}

TEST(Gb2Big5Test, TableHoldsKnownCells) {
    const struct {
        int gb;
        std::uint16_t big5;
    } cells[] = {
        {0xA1A1, 0x2020}, // ideographic space, first entry: two blanks on purpose
        {0xA1A2, 0xA142}, // 、
        {0xA1A3, 0xA143}, // 。
        {0xB0A1, 0xB0DA}, // 啊
        {0xB9FA, 0xB0EA}, // 国 -> 國
        {0xC9E8, 0xB35D}, // 设 -> 設
        {0xB1B8, 0xB3C6}, // 备 -> 備
        {0xBBFA, 0xBEF7}, // 机 -> 機
        {0xB7A2, 0xB56F}, // 发 -> 發
        {0xB1D2, 0xB9F4}, // 币 -> 幣
        {0xBFA8, 0xA564}, // 卡
        {0xBFD8, 0xB1B1}, // 控
        {0xF7FE, 0x2020}, // 齄, last entry: not in BIG5
    };
    for (const auto& c : cells) {
        EXPECT_EQ(entryFor(c.gb >> 8, c.gb & 0xFF), c.big5) << std::hex << c.gb;
    }
}

TEST(Gb2Big5Test, CyrillicAndUnassignedRowsAreBlank) {
    for (int lead : {0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            EXPECT_EQ(entryFor(lead, trail), 0x2020) << std::hex << lead << trail;
        }
    }
}

TEST(Gb2Big5Test, EveryEntryIsBlankOrADoubleByteBig5Code) {
    for (int i = 0; i < devctl::kGb2Big5Size; ++i) {
        const std::uint16_t e = devctl::kGb2Big5Table[i];
        if (e == 0x2020) {
            continue;
        }
        const int lead = e >> 8;
        const int trail = e & 0xFF;
        EXPECT_TRUE(lead >= 0xA1 && lead <= 0xF9) << "index " << i << std::hex << " 0x" << e;
        EXPECT_TRUE((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))
            << "index " << i << std::hex << " 0x" << e;
    }
}

TEST(Gb2Big5Test, RecognisesDottedAddresses) {
    const struct {
        const char* text;
        bool dotted;
    } cases[] = {
        {"192.168.0.52", true}, {"1.2.3", true},          {"", true},
        {"server1", false},     {"192.168.0.52 ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devctl::isDottedAddress(c.text), c.dotted) << '"' << c.text << '"';
    }
}

} // namespace
