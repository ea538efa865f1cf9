// The ticket record and the text rules of the layouts, in bytes of GBK text.

#include "core/codec.h"
#include "core/lang.h"
#include "devices/printer/ticket.h"

#include <gtest/gtest.h>

namespace devctl::printer {
namespace {

struct SplitCase {
    const char* field;
    const char* separator;
    Split variant;
    const char* label;
    const char* value;
};

TEST(SplitField, VariantsOnGbkText) {
    const SplitCase cases[] = {
        {"票种:次票", ":", Split::ValueKeepsSeparator, "票种", ":次票"},
        {"票种:次票", ":", Split::LabelKeepsSeparator, "票种:", "次票"},
        {"票种:次票", ":", Split::ValueAfterSeparator, "票种", "次票"},
        {"有效期至:2019-10-08", ":", Split::ValueAfterSeparator, "有效期至", "2019-10-08"},
        {":0", ":", Split::ValueKeepsSeparator, "", ":0"},
        // No separator in the field, or none at all: empty label, the whole field.
        {"成人票", ":", Split::ValueKeepsSeparator, "", "成人票"},
        {"a:b", "", Split::LabelKeepsSeparator, "", "a:b"},
        {"票种：次票", "：", Split::LabelKeepsSeparator, "票种：", "次票"},
        {"票种：次票", "：", Split::ValueKeepsSeparator, "票种", "：次票"},
    };
    for (const SplitCase& c : cases) {
        const Row r = SplitField(gbk(c.field), gbk(c.separator), c.variant);
        EXPECT_EQ(r.label, gbk(c.label)) << c.field;
        EXPECT_EQ(r.value, gbk(c.value)) << c.field;
    }
}

TEST(SplitField, ValuesAreCutTo30Bytes) {
    // 20 Chinese characters are 40 bytes; the value keeps 30 of them (15 characters).
    const std::string twenty = gbk("一二三四五六七八九十一二三四五六七八九十");
    const Row whole = SplitField(twenty, ":", Split::ValueKeepsSeparator);
    EXPECT_EQ(whole.value, twenty.substr(0, 30));
    const Row kept = SplitField(gbk("说明:") + twenty, ":", Split::ValueKeepsSeparator);
    EXPECT_EQ(kept.value.size(), 30U);
    EXPECT_EQ(kept.value, ":" + twenty.substr(0, 29));
    const Row after = SplitField(gbk("说明:") + twenty, ":", Split::ValueAfterSeparator);
    EXPECT_EQ(after.value, twenty.substr(0, 30));
}

TEST(ShortNumber, TenBytesStayElevenAreShortened) {
    const std::pair<const char*, const char*> cases[] = {
        {"1234567890", "1234567890"},
        {"12345678901", "**45678901"},
        {"33000020596235", "**20596235"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ShortNumber(in), out) << in;
    }
    EXPECT_EQ(lastBytes("1234", 8), "1234");
    EXPECT_EQ(lastBytes("66901024000012", 8), "24000012");
}

TEST(Separator, FullWidthBeforeAscii) {
    EXPECT_EQ(separatorOf(gbk("价格：1:2")), gbk("："));
    EXPECT_EQ(separatorOf(gbk("价格:1")), ":");
    EXPECT_EQ(separatorOf(gbk("价格1")), "");
}

TEST(Normalise, FullWidthColonsBecomeAsciiAndTheTicketReadsAlike) {
    const std::string wide =
        gbk(R"({"cmd":4,"Name":"项目：成人票","Price":"价格：1元","Number":"7"})");
    const std::string narrow =
        gbk(R"({"cmd":4,"Name":"项目:成人票","Price":"价格:1元","Number":"7"})");
    EXPECT_EQ(normaliseColons(wide), narrow);
    const auto a = parseTicket(normaliseColons(wide));
    const auto b = parseTicket(narrow);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(labelTicketRows(*a), labelTicketRows(*b));
    EXPECT_EQ(receiptRows(*a), receiptRows(*b));
}

TEST(Normalise, TrailAndLeadBytesAreNeverTakenForAColon) {
    // "：" is A3 BA; a character ending in A3 followed by one starting with BA is no colon.
    const std::string text = std::string("\xB0\xA3\xBA\xC3", 4);
    EXPECT_EQ(normaliseColons(text), text);
}

TEST(Rows, WithoutAnyColonLabelsAreEmptyAndValuesWhole) {
    Ticket t;
    t.price = gbk("一百二十元");
    t.count = gbk("一次");
    t.name = gbk("成人票成人票成人票成人票成人票成人票成人票");
    const Rows rows = labelTicketRows(t);
    EXPECT_EQ(rows[0], Row{});
    EXPECT_EQ(rows[1], (Row{"1", "", gbk("一次")}));
    EXPECT_EQ(rows[2], (Row{"1", "", gbk("一百二十元")}));
    EXPECT_EQ(rows[4].value, t.name.substr(0, 30));
    EXPECT_TRUE(rows[7].flag.empty());
}

TEST(Rows, WristbandRows) {
    setLanguage(Language::GB);
    Ticket t;
    t.number = "33000020596235";
    t.name = gbk("项目:成人票");
    t.validityperiod = gbk("有效期至:2019-10-08");
    t.count = gbk("次数:3");
    const Rows rows = wristbandRows(t, "14:05 16/04");
    EXPECT_EQ(rows[1], (Row{"1", "", "**20596235"}));
    EXPECT_EQ(rows[2], (Row{"1", "", gbk(":成人票")}));
    EXPECT_EQ(rows[3], (Row{"1", gbk("入场:"), "14:05 16/04"}));
    EXPECT_EQ(rows[4], (Row{"1", gbk("截止:"), "2019-10-08"}));
    EXPECT_EQ(rows[5], (Row{"1", gbk("次数"), ":3"}));
}

TEST(Ticket, MissingKeysReadEmptyAndNonObjectsAreRefused) {
    const auto t = parseTicket(R"({"cmd":4,"Number":"12"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->number, "12");
    EXPECT_TRUE(t->url.empty());
    EXPECT_FALSE(parseTicket("[1,2]"));
    EXPECT_FALSE(parseTicket("{\"Number\":"));
}

} // namespace
} // namespace devctl::printer
