// Coin deposits: a counting job over its batches, the running and final reports, credits, every
// action of the parser's results, the staff buttons, and the deposit kept over a restart.

#include "core/codec.h"
#include "tests/devices/coins/coins_rig.h"

#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;
using Frames = std::vector<std::string>;

constexpr const char* kOk = "EA EA 00 00 00 01 00 01"; // reply OK under sequence 1

frontend::Message cmd(int code) {
    frontend::Message m;
    m.set("cmd", code);
    return m;
}
frontend::Message credit(int code, std::int64_t tokens) {
    frontend::Message m = cmd(code);
    m.set("savecoin", tokens);
    return m;
}

// The frames written since the last call.
class Since {
  public:
    explicit Since(const Frames& frames) : frames_(frames) {}
    Frames next() {
        Frames out(frames_.begin() + static_cast<long>(seen_), frames_.end());
        seen_ = frames_.size();
        return out;
    }

  private:
    const Frames& frames_;
    std::size_t seen_ = 0;
};

TEST(Deposit, AJobRunsOverItsBatchesWithRunningReportsAndOneFinalReport) {
    CoinsRig rig;
    Since frames(rig.saverFrames);
    ASSERT_TRUE(rig.frontend.deliver(cmd(501)));
    EXPECT_EQ(rig.sent(501).at(0).message.serialize(),
              R"({"cmd":501,"message":"Start Coin machine","result_code":"400"})");
    EXPECT_EQ(frames.next(), Frames{"EA EA 02 27 10 01 00 3A"}); // 10000, two more batches

    rig.fromSaver("EA EA 04 00 05 01 00 0A"); // running 5
    rig.fromSaver("EA EA 04 00 0C 01 00 11"); // running 12
    EXPECT_TRUE(frames.next().empty());
    const auto running = rig.sent(502);
    ASSERT_EQ(running.size(), 2U);
    EXPECT_EQ(running[0].message.serialize(),
              R"({"card_id":"59813557","cmd":502,"Coin":5,"PrintStauts":-1,)"
              R"("SaiLCardStauts":-1,"SailCoinStauts":1,"SaveCoinStauts":0})");
    EXPECT_EQ(running[1].message.getInt("Coin"), 12);
    EXPECT_FALSE(running[1].options.awaitAnswer);
    EXPECT_EQ(rig.coinSaver().labSaveCoinNum(), "12");
    EXPECT_EQ(rig.coinSaver().labHaveOut(), "12");

    const std::int64_t before = rig.clock.localMs();
    rig.fromSaver("EA EA 02 00 14 01 00 17"); // report 20, batches left
    EXPECT_EQ(frames.next(), (Frames{kOk, kOk, "EA EA 02 22 B8 02 00 DE"}));
    EXPECT_EQ(rig.clock.localMs() - before, 2000); // the next batch 2 s later
    EXPECT_TRUE(rig.sent(503).empty());
    EXPECT_EQ(rig.coinSaver().labHaveOut(), "20");

    rig.fromSaver("EA EA 04 00 07 02 00 0D"); // running 7 of the second batch
    EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), 27);
    rig.fromSaver("EA EA 02 00 07 02 00 0B"); // report 7
    EXPECT_EQ(frames.next(), (Frames{"EA EA 00 00 00 02 00 02", "EA EA 00 00 00 02 00 02",
                                     "EA EA 02 22 B8 03 00 DF"}));
    EXPECT_TRUE(rig.sent(503).empty());

    rig.fromSaver("EA EA 02 00 03 03 00 08"); // report 3 of the last batch
    EXPECT_EQ(frames.next(), (Frames{"EA EA 00 00 00 03 00 03", "EA EA 00 00 00 03 00 03"}));
    const auto final = rig.sent(503);
    ASSERT_EQ(final.size(), 1U);
    EXPECT_EQ(final[0].message.serialize(),
              R"({"card_id":"59813557","cmd":503,"Coin":30,"PrintStauts":-1,)"
              R"("SaiLCardStauts":-1,"SailCoinStauts":1,"SaveCoinStauts":0})");
    EXPECT_TRUE(final[0].options.awaitAnswer);
    EXPECT_EQ(rig.coinSaver().total(), 30);
    EXPECT_EQ(rig.coinSaver().base(), 30);
    EXPECT_EQ(rig.coinSaver().labSaveCoinNum(), "30");

    // The machine reports again in the same job: answered, not reported.
    rig.fromSaver("EA EA 82 00 03 03 00 88");
    EXPECT_EQ(frames.next().size(), 2U);
    EXPECT_EQ(rig.sent(503).size(), 1U);
    EXPECT_EQ(rig.coinSaver().total(), 30);
}

TEST(Deposit, TheFinalReportIsLoggedUnderPos) {
    CoinsRig rig;
    rig.log.debugSwitch(kPosSwitch) = true;
    rig.fromSaver("EA EA 02 00 03 03 00 08"); // a report with no batches left
    ASSERT_EQ(rig.debug().size(), 1U);
    EXPECT_EQ(rig.debug()[0], "F 10:00:00.200 " + rig.sent(503).at(0).message.serialize());
}

TEST(Deposit, TheNextJobStartsFromTheBase) {
    CoinsRig rig;
    rig.coinSaver().restore(DepositState{40, 40, true});
    rig.frontend.deliver(cmd(501));
    EXPECT_FALSE(rig.coinSaver().finalSent());
    rig.fromSaver("EA EA 04 00 05 01 00 0A");
    EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), 45);
}

TEST(Deposit, Credits) {
    struct Case {
        std::int64_t total;
        std::int64_t base;
        int cmd;
        std::int64_t tokens;
        std::int64_t totalAfter;
        std::int64_t baseAfter;
    };
    const Case cases[] = {
        {50, 50, 503, 30, 20, 50},
        {50, 40, 504, 30, 20, 20},
        {20, 20, 504, 30, 0, 0},
        {20, 20, 503, 0, 20, 20},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.coinSaver().restore(DepositState{c.total, c.base});
        const std::int64_t before = rig.clock.localMs();
        rig.frontend.deliver(credit(c.cmd, c.tokens));
        const std::string message = gbk("存币成功") + std::to_string(c.tokens);
        ASSERT_EQ(rig.frontend.sent.size(), 2U);
        EXPECT_EQ(rig.frontend.sent[0].message.serialize(),
                  R"({"cmd":504,"coinnum":)" + std::to_string(c.tokens) + R"(,"message":")" +
                      message + R"(","result_code":"400"})");
        EXPECT_FALSE(rig.frontend.sent[0].options.awaitAnswer);
        EXPECT_EQ(rig.frontend.sent[1].message.serialize(),
                  R"({"cmd":503,"coinnum":)" + std::to_string(c.totalAfter) + R"(,"message":")" +
                      message + R"("})");
        EXPECT_TRUE(rig.frontend.sent[1].options.awaitAnswer);
        EXPECT_EQ(rig.coinSaver().total(), c.totalAfter);
        EXPECT_EQ(rig.coinSaver().base(), c.baseAfter);
        EXPECT_EQ(rig.clock.localMs() - before, 200);
    }
}

TEST(Deposit, ACreditWithoutSavecoinCreditsNothingAndANegativeOneIsRefused) {
    CoinsRig rig;
    rig.coinSaver().restore(DepositState{20, 20});
    rig.frontend.deliver(cmd(504));
    EXPECT_EQ(rig.sent(504).at(0).message.getInt("coinnum"), 0);
    EXPECT_EQ(rig.coinSaver().total(), 20);
    rig.frontend.sent.clear();
    rig.frontend.deliver(credit(503, -5));
    EXPECT_TRUE(rig.frontend.sent.empty());
    EXPECT_EQ(rig.coinSaver().total(), 20);
    EXPECT_NE(
        test::readFile(rig.file("log/Ctrl_Log_err2406.log")).find("Credit savecoin=-5 refused"),
        std::string::npos);
}

TEST(Deposit, InEnglishTheCreditMessageIsTheNumber) {
    CoinsRig rig;
    setLanguage(Language::English);
    rig.frontend.deliver(credit(504, 7));
    setLanguage(Language::GB);
    EXPECT_EQ(rig.sent(504).at(0).message.getString("message"), "7");
}

TEST(Deposit, Cmd502AndOtherCodesHaveNoRoute) {
    CoinsRig rig;
    EXPECT_FALSE(rig.frontend.deliver(cmd(502)));
    for (const int code : {9, 501, 503, 504}) {
        EXPECT_EQ(rig.frontend.routes.count(code), 1U) << code;
    }
}

TEST(DepositMachine, EveryParserResultActs) {
    struct Case {
        const char* what;
        const char* chunk;
        Frames frames;
        bool busy;
        int pending;
        bool errorFlag;
        bool sellerHeartbeat;
        int heartbeatCounter;
    };
    // From a machine with a job open (requested 10000, pending 10000, busy) and the seller's
    // heartbeat counter at 5.
    const Case cases[] = {
        {"error", "EA EA 02 00 14 01 00 18", {}, true, 10000, true, true, 5},
        {"result OK", "EA EA 00 00 00 01 00 01", {}, true, 0, false, false, 5},
        {"result error",
         "EA EA 01 00 00 01 00 02",
         {"EA EA 82 27 10 01 00 BA"},
         true,
         10000,
         false,
         true,
         5},
        {"heartbeat",
         "EA EA 03 00 00 01 00 04",
         {"EA EA 03 00 00 01 00 04"},
         false,
         10000,
         false,
         true,
         5},
        {"repeated heartbeat",
         "EA EA 83 00 00 01 00 84",
         {"EA EA 83 00 00 01 00 84"},
         true,
         10000,
         false,
         true,
         29},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(cmd(501));
        rig.tokenSeller().setHeartbeatEnabled(c.what != std::string("repeated heartbeat"));
        rig.loop.counters().sellerHeartbeat = 5;
        Since frames(rig.saverFrames);
        frames.next();
        rig.fromSaver(c.chunk);
        const TCoinSeller& r = rig.coinSaver().record();
        EXPECT_EQ(frames.next(), c.frames) << c.what;
        EXPECT_EQ(r.busy, c.busy) << c.what;
        EXPECT_EQ(r.pending, c.pending) << c.what;
        EXPECT_EQ(r.errorFlag, c.errorFlag) << c.what;
        EXPECT_EQ(rig.tokenSeller().heartbeatEnabled(), c.sellerHeartbeat) << c.what;
        EXPECT_EQ(rig.loop.counters().sellerHeartbeat, c.heartbeatCounter) << c.what;
        EXPECT_EQ(rig.statuses.saver, 0) << c.what;
        EXPECT_TRUE(r.online) << c.what;
    }
}

TEST(DepositMachine, ResultOkBuildsTheReplyWithoutSendingAndFreesAMachineWithoutAJob) {
    CoinsRig rig;
    rig.fromSaver("EA EA 00 00 00 00 00 00");
    EXPECT_TRUE(rig.saverFrames.empty());
    EXPECT_EQ(test::spaced(frameBytes(rig.coinSaver().record().lastFrame())),
              "EA EA 00 00 00 01 00 01");
    rig.coinSaver().record().busy = true;
    rig.fromSaver("EA EA 00 00 00 00 00 00");
    EXPECT_FALSE(rig.coinSaver().record().busy); // requested count 0
    rig.coinSaver().record().pending = 3;
    rig.fromSaver("EA EA 83 00 00 00 00 83"); // pending: busy stays, heartbeat on
    EXPECT_TRUE(rig.tokenSeller().heartbeatEnabled());
}

TEST(DepositMachine, AReportEndsTheSaleWait) {
    CoinsRig rig;
    frontend::Message m = cmd(9);
    m.set("Coin", 12);
    rig.frontend.deliver(m);
    ASSERT_EQ(rig.tokenSeller().saleEndCountdown(), 12);
    rig.fromSaver("EA EA 02 00 00 00 00 02");
    EXPECT_EQ(rig.tokenSeller().saleEndCountdown(), 0);
}

TEST(DepositMachine, OnlyTheFirstOfTwoFramesInAChunkCounts) {
    struct Case {
        const char* chunk;
        std::int64_t coin;
    };
    const Case cases[] = {
        {"EA EA 04 00 05 01 00 0A EA EA 04 00 09 01 00 0E", 5},
        {"EA EA 04 00 05 01 00 0A FA FA 04 00 09 01 00 0E", 5},
        {"EA EA 04 00 05 01 00 0A 00 EA EA", 5}, // a frame start after the frame
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.fromSaver(c.chunk);
        EXPECT_EQ(rig.sent(502).at(0).message.getInt("Coin"), c.coin) << c.chunk;
    }
    CoinsRig rig;
    // A second start at the third byte leaves "EA EA" and zeros: a result OK.
    rig.fromSaver("EA EA EA EA 04 00 05 01 00 0A");
    EXPECT_TRUE(rig.sent(502).empty());
    EXPECT_FALSE(rig.tokenSeller().heartbeatEnabled());
}

TEST(DepositMachine, TheFirstChunkConnectsTheMachineWhateverItHolds) {
    CoinsRig rig;
    EXPECT_EQ(*rig.saver->statusLabel(), (StatusLabel{gbk("存币机--末连接"), true}));
    rig.coinSaver().record().silence = 40;
    rig.fromSaver("01");
    EXPECT_EQ(rig.statuses.saver, 0);
    EXPECT_TRUE(rig.coinSaver().record().errorFlag);
    EXPECT_EQ(rig.coinSaver().record().silence, 0);
    EXPECT_EQ(*rig.saver->statusLabel(), (StatusLabel{gbk("存币机--连接"), false}));
}

TEST(DepositMachine, AGarbledFrameMakesTheRepeatOfTheLastReportCountAsNothing) {
    CoinsRig rig;
    rig.coinSaver().restore(DepositState{0, 0, false, 10000, 0, 20, 0, 0, 0, false, false});
    rig.fromSaver("EA EA 02 00 14 01 00 99"); // report 20, bad checksum
    rig.fromSaver("EA EA 82 00 14 01 00 97"); // repeated report 20
    EXPECT_EQ(rig.sent(503).at(0).message.getInt("Coin"), 0);
}

TEST(DepositStaff, TestButtons) {
    struct Case {
        SaverButton button;
        Frames frames;
        std::vector<std::string> dispatched;
    };
    const Case cases[] = {
        {SaverButton::Button14, {"EA EA 00 00 00 01 00 01"}, {}},
        {SaverButton::Button15, {"EA EA 01 00 00 01 00 02"}, {}},
        {SaverButton::Button16, {"EA EA 02 00 00 01 00 03"}, {}},
        {SaverButton::Button17, {"EA EA 80 00 00 01 00 81"}, {}},
        {SaverButton::Button18, {"EA EA 03 00 00 01 00 04"}, {}},
        {SaverButton::Button19, {"EA EA 02 22 B8 01 00 DD"}, {}},
        {SaverButton::Button23,
         {"EA EA 02 27 10 01 00 3A"},
         {R"({"cmd":501,"message":"","sign":12345677})"}},
        {SaverButton::Button20, {}, {R"({"cmd":504,"message":"","savecoin":0,"sign":12345677})"}},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.coinSaver().testButton(c.button);
        EXPECT_EQ(rig.saverFrames, c.frames) << static_cast<int>(c.button);
        EXPECT_EQ(rig.frontend.dispatched, c.dispatched) << static_cast<int>(c.button);
    }
    CoinsRig rig;
    rig.coinSaver().testButton(SaverButton::Button19);
    EXPECT_EQ(rig.coinSaver().record().batchesLeft, 2);
    EXPECT_EQ(rig.coinSaver().record().requested, 8888);
    // Button20 credits the number the label shows.
    rig.fromSaver("EA EA 02 00 2D 01 00 30"); // report 45: batches left
    rig.fromSaver("EA EA 02 00 00 01 00 03");
    rig.fromSaver("EA EA 02 00 00 01 00 03"); // the last batch: final report of 45
    ASSERT_EQ(rig.coinSaver().labSaveCoinNum(), "45");
    rig.coinSaver().testButton(SaverButton::Button20);
    EXPECT_EQ(rig.frontend.dispatched.back(),
              R"({"cmd":504,"message":"","savecoin":45,"sign":12345677})");
    EXPECT_EQ(rig.coinSaver().total(), 0);
}

// The deposit outlives the program: the machine's counts before and after a restart add up.
TEST(DepositRestart, ARestartInTheMiddleOfAJobKeepsTheCountedTotal) {
    auto first = std::make_unique<CoinsRig>();
    first->coinSaver().restore(DepositState{15, 15});
    first->frontend.deliver(cmd(501));
    first->fromSaver("EA EA 04 00 08 01 00 0D"); // running 8
    first->fromSaver("EA EA 02 00 0A 01 00 0D"); // report 10: batch 1 of 3 booked
    first->fromSaver("EA EA 04 00 04 02 00 0A"); // running 4 of batch 2
    EXPECT_EQ(first->sent(502).back().message.getInt("Coin"), 29);
    const std::string folder = first->folder; // `first` keeps its folder till the end
    CoinsRig second(CoinsRig::Restart{folder});
    EXPECT_EQ(second.coinSaver().total(), 29);
    EXPECT_EQ(second.coinSaver().labSaveCoinNum(), "29");
    second.fromSaver("EA EA 04 00 06 02 00 0C"); // running 6 of batch 2
    EXPECT_EQ(second.sent(502).back().message.getInt("Coin"), 31);
    second.fromSaver("EA EA 02 00 06 02 00 0A"); // report 6
    second.fromSaver("EA EA 02 00 02 03 00 07"); // report 2 of the last batch
    EXPECT_EQ(second.sent(503).at(0).message.getInt("Coin"), 15 + 10 + 6 + 2);
    // Once more, after the final report: a repeat of it adds nothing.
    CoinsRig third(CoinsRig::Restart{folder});
    third.fromSaver("EA EA 82 00 02 03 00 87");
    EXPECT_TRUE(third.sent(503).empty());
    EXPECT_EQ(third.coinSaver().total(), 33);
    third.frontend.deliver(credit(504, 33));
    CoinsRig fourth(CoinsRig::Restart{folder});
    EXPECT_EQ(fourth.coinSaver().total(), 0);
    EXPECT_EQ(fourth.coinSaver().base(), 0);
}

} // namespace
} // namespace devctl::coins
