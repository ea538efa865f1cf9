// The demo front-end: what it answers on its own, and what the operator's lines send.

#include "sim/frontend_demo/demo_peer.h"

#include <gtest/gtest.h>

namespace devctl::sim {
namespace {

TEST(DemoFrontend, AnswersTheReportsThatAwaitAnAnswer) {
    struct Case {
        const char* received;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {R"({"cmd":7,"card_id":""})", R"({"cmd":7,"result_code":"400"})"},
        {R"({"card_id":"59813557","cmd":11,"Coin":0})", R"({"cmd":11,"result_code":"400"})"},
        // Deposit reports are answered with cmd 502, which asks devctl for nothing.
        {R"({"card_id":"59813557","cmd":503,"Coin":20})", R"({"cmd":502,"result_code":"400"})"},
        {R"({"cmd":503,"coinnum":0,"message":"20"})", R"({"cmd":502,"result_code":"400"})"},
        {R"({"cmd":502,"Coin":5})", std::nullopt},
        {R"({"cmd":504,"coinnum":20})", std::nullopt},
        {R"({"cmd":9})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autoAnswer(c.received), c.answer) << c.received;
    }
}

TEST(DemoFrontend, SellsTokensStartsADepositAndCreditsIt) {
    DemoCommands commands;
    std::string why;
    EXPECT_EQ(commands.fromLine("sell 12", why), R"({"cmd":9,"Coin":12})");
    EXPECT_EQ(commands.fromLine(" deposit ", why), R"({"cmd":501})");
    EXPECT_EQ(commands.fromLine("credit", why), std::nullopt);
    EXPECT_EQ(why, "no deposit reported yet: type credit N");
    commands.seen(R"({"card_id":"59813557","cmd":502,"Coin":5})");
    commands.seen(R"({"card_id":"59813557","cmd":503,"Coin":20})");
    EXPECT_EQ(commands.fromLine("credit", why), R"({"cmd":504,"savecoin":20})");
    EXPECT_EQ(commands.fromLine("credit 7", why), R"({"cmd":504,"savecoin":7})");
    commands.seen(R"({"cmd":503,"coinnum":13,"message":"7"})");
    EXPECT_EQ(commands.deposit(), 13);
    commands.seen(R"({"cmd":504,"coinnum":7})"); // the credit itself, not what is left
    EXPECT_EQ(commands.deposit(), 13);
    EXPECT_EQ(commands.fromLine("5", why), R"({"cmd":5})");
    EXPECT_EQ(commands.fromLine(R"({"cmd":15})", why), R"({"cmd":15})");
    for (const char* bad : {"sell", "sell -3", "sell x", "deposit 5", "credit x", "hello"}) {
        EXPECT_EQ(commands.fromLine(bad, why), std::nullopt) << bad;
    }
}

} // namespace
} // namespace devctl::sim
