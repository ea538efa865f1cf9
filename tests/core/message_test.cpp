#include "core/clock.h"
#include "core/frontend_port.h"
#include "core/message.h"

#include <gtest/gtest.h>

namespace devctl::frontend {
namespace {

Message reply15() {
    Message m;
    m.set("cmd", 15).set("message", "").set("result_code", "400");
    withStatuses(m, DeviceStatuses{0, 0, 0, 0});
    return m;
}

TEST(FrontendMessage, WorkedExampleOfTheSignature) {
    Message m = reply15();
    m.set("timestamp", "1700000123");
    EXPECT_EQ(m.serialize(),
              R"({"cmd":15,"message":"","PrintStauts":0,"result_code":"400","SaiLCardStauts":0,)"
              R"("SailCoinStauts":0,"SaveCoinStauts":0,"timestamp":"1700000123"})");
    EXPECT_EQ(signingText(m), R"(cmd":15,"message=&PrintStauts":0,"result_code=400&)"
                              R"(SaiLCardStauts":0,"SailCoinStauts":0,"SaveCoinStauts":0,)"
                              R"("timestamp=1700000123)");

    const std::string key = "0123456789abcdef0123456789abcdef";
    const Message signed15 = sign(reply15().set("sign", 12345677), 1700000123, key);
    const std::string wire = signed15.serialize();
    const std::string digest = md5Hex(signingText(m) + "&key=" + key);
    EXPECT_EQ(wire, R"({"cmd":15,"message":"","PrintStauts":0,"result_code":"400",)"
                    R"("SaiLCardStauts":0,"SailCoinStauts":0,"SaveCoinStauts":0,"sign":")" +
                        digest + R"(","timestamp":"1700000123"})");
    EXPECT_EQ(digest.size(), 32u);
}

TEST(FrontendMessage, KeyOrderIgnoresCaseAndNegativeIntegers) {
    Message m;
    m.set("timestamp", "1")
        .set("SaveCoinStauts", -1)
        .set("cmd", 7)
        .set("card_id", "")
        .set("PrintStauts", -1);
    EXPECT_EQ(m.serialize(),
              R"({"card_id":"","cmd":7,"PrintStauts":-1,"SaveCoinStauts":-1,"timestamp":"1"})");
    m.set("cmd", 8);
    EXPECT_EQ(m.getInt("cmd"), 8);
    EXPECT_EQ(m.fields().size(), 5u);
}

TEST(FrontendMessage, TimestampIsRoundedSecondsPlusMilliseconds) {
    struct Case {
        std::int64_t localMs;
        std::int64_t expected;
    };
    const Case cases[] = {{1700000123000, 1700000123},
                          {1700000123499, 1700000123 + 499},
                          {1700000123500, 1700000124 + 500},
                          {1700000123999, 1700000124 + 999}};
    for (const Case& c : cases) {
        EXPECT_EQ(timestampOf(c.localMs), c.expected) << c.localMs;
    }
}

TEST(FrontendMessage, ParseKeepsStringsAndIntegersAndRefusesNonObjects) {
    const auto m = Message::parse(R"({"cmd":7,"result_code":"400","sCardPassword":"AB","x":true})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->getInt("cmd"), 7);
    EXPECT_EQ(m->getString("result_code"), "400");
    EXPECT_EQ(m->getInt("result_code"), 400);
    EXPECT_EQ(m->getString("missing"), "");
    EXPECT_EQ(m->getInt("missing"), 0);
    EXPECT_EQ(m->getString("x"), "true");
    for (const char* bad : {"", "[1,2]", "{\"cmd\":", "\"text\"", "12", "{} {}"}) {
        EXPECT_FALSE(Message::parse(bad).has_value()) << bad;
    }
}

TEST(FrontendMessage, ChineseTextTravelsAsCodePage936) {
    const std::string gbkText = "\xCA\xDB\xB1\xD2"; // 售币 in GBK
    const auto m = Message::parse("{\"message\":\"" + gbkText + "\"}");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->getString("message"), gbkText);
    EXPECT_EQ(m->serialize(), "{\"message\":\"" + gbkText + "\"}");
}

// A received message keeps its text byte for byte, escapes and nested values included, which
// serialize() cannot give back; once changed, it is no longer that text.
TEST(FrontendMessage, AReceivedMessageKeepsItsText) {
    const std::string text = R"({"cmd":4, "explain":"Note: \"VIP\"\nback","n":{"a":[1]}})";
    auto m = Message::parse(text);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->text(), text);
    EXPECT_NE(m->serialize(), text);
    m->set("cmd", 5);
    EXPECT_EQ(m->text(), "");
    EXPECT_EQ(Message().set("cmd", 4).text(), "");
}

} // namespace
} // namespace devctl::frontend
