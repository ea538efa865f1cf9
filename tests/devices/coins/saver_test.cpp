// Coin deposits: a counting job over its batches, the running and final reports, credits, every
// action of the parser's results, the staff buttons, and the deposit kept over a restart.

#include "core/codec.h"
#include "tests/devices/coins/coins_rig.h"

#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;
using Frames = std::vector<std::string>;

// Each report that books a batch of the first job is expected to draw this frame twice, before any
// request for the next batch.
constexpr const char* kOk = "EA EA 00 00 00 01 00 01"; // reply OK under sequence 1

// Only "cmd" is set, so a handler finds every other field absent; the credit test without
// "savecoin" relies on this.
frontend::Message cmd(int code) {
    frontend::Message m;
    m.set("cmd", code);
    return m;
}
// Both cmd 503 and cmd 504 act as credits in these tests, each carrying its token count in
// "savecoin".
frontend::Message credit(int code, std::int64_t tokens) {
    frontend::Message m = cmd(code);
    m.set("savecoin", tokens);
    return m;
}

// The frames written since the last call.
class Since {
  public:
    // Holds a reference to the rig's live frame vector, so it sees frames appended after
    // construction and must not outlive the rig.
    explicit Since(const Frames& frames) : frames_(frames) {}
    Frames next() {
        // Copies from the first unseen index to the end; the cast gives the signed offset that
        // iterator arithmetic takes.
        Frames out(frames_.begin() + static_cast<long>(seen_), frames_.end());
        // Marks everything as seen, so the next call returns only frames written after this one.
        seen_ = frames_.size();
        return out;
    }

  private:
    const Frames& frames_;
    // Starts at zero, so the first next() also returns frames written before the Since was made;
    // tests that want only new frames call next() once to drop them.
    std::size_t seen_ = 0;
};

TEST(Deposit, AJobRunsOverItsBatchesWithRunningReportsAndOneFinalReport) {
    CoinsRig rig;
    Since frames(rig.saverFrames);
    // cmd 501 opens a counting job; deliver returns true because a route took the message.
    ASSERT_TRUE(rig.frontend.deliver(cmd(501)));
    EXPECT_EQ(rig.sent(501).at(0).message.serialize(),
              R"({"cmd":501,"message":"Start Coin machine","result_code":"400"})");
    EXPECT_EQ(frames.next(), Frames{"EA EA 02 27 10 01 00 3A"}); // 10000, two more batches

    // Running reports carry the count of the current batch so far; the next check shows they draw
    // no answer from the program.
    rig.fromSaver("EA EA 04 00 05 01 00 0A"); // running 5
    rig.fromSaver("EA EA 04 00 0C 01 00 11"); // running 12
    EXPECT_TRUE(frames.next().empty());
    // Each running report becomes one cmd 502 message that does not wait for an answer, unlike the
    // final cmd 503.
    const auto running = rig.sent(502);
    ASSERT_EQ(running.size(), 2U);
    EXPECT_EQ(running[0].message.serialize(),
              R"({"card_id":"59813557","cmd":502,"Coin":5,"PrintStauts":-1,)"
              R"("SaiLCardStauts":-1,"SailCoinStauts":1,"SaveCoinStauts":0})");
    EXPECT_EQ(running[1].message.getInt("Coin"), 12);
    EXPECT_FALSE(running[1].options.awaitAnswer);
    // Both labels show the running count as text, before any batch is booked.
    EXPECT_EQ(rig.coinSaver().labSaveCoinNum(), "12");
    EXPECT_EQ(rig.coinSaver().labHaveOut(), "12");

    // The clock is virtual, so the 2000 ms pause before the next batch can be measured exactly.
    const std::int64_t before = rig.clock.localMs();
    // A report of a batch with batches still left is answered twice with OK under that batch's
    // sequence, then the next batch of 8888 is asked for under sequence 2.
    rig.fromSaver("EA EA 02 00 14 01 00 17"); // report 20, batches left
    EXPECT_EQ(frames.next(), (Frames{kOk, kOk, "EA EA 02 22 B8 02 00 DE"}));
    EXPECT_EQ(rig.clock.localMs() - before, 2000); // the next batch 2 s later
    EXPECT_TRUE(rig.sent(503).empty());
    EXPECT_EQ(rig.coinSaver().labHaveOut(), "20");

    // 20 booked from batch 1 plus 7 running gives the 27 reported to the front-end.
    rig.fromSaver("EA EA 04 00 07 02 00 0D"); // running 7 of the second batch
    EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), 27);
    // Answered under sequence 2, then the third and last batch is asked for under sequence 3.
    rig.fromSaver("EA EA 02 00 07 02 00 0B"); // report 7
    EXPECT_EQ(frames.next(), (Frames{"EA EA 00 00 00 02 00 02", "EA EA 00 00 00 02 00 02",
                                     "EA EA 02 22 B8 03 00 DF"}));
    EXPECT_TRUE(rig.sent(503).empty());

    // The last batch gets only its two answers; 20 + 7 + 3 = 30 goes out in the single cmd 503.
    rig.fromSaver("EA EA 02 00 03 03 00 08"); // report 3 of the last batch
    EXPECT_EQ(frames.next(), (Frames{"EA EA 00 00 00 03 00 03", "EA EA 00 00 00 03 00 03"}));
    const auto final = rig.sent(503);
    ASSERT_EQ(final.size(), 1U);
    EXPECT_EQ(final[0].message.serialize(),
              R"({"card_id":"59813557","cmd":503,"Coin":30,"PrintStauts":-1,)"
              R"("SaiLCardStauts":-1,"SailCoinStauts":1,"SaveCoinStauts":0})");
    // Only the final report waits for the front-end's answer; running reports do not.
    EXPECT_TRUE(final[0].options.awaitAnswer);
    EXPECT_EQ(rig.coinSaver().total(), 30);
    // Base catches up with total once the final report is sent, so the next job counts on top of
    // 30.
    EXPECT_EQ(rig.coinSaver().base(), 30);
    EXPECT_EQ(rig.coinSaver().labSaveCoinNum(), "30");

    // The machine reports again in the same job: answered, not reported.
    rig.fromSaver("EA EA 82 00 03 03 00 88");
    // The 0x82 command marks a repeat: it still gets its two answers, but adds no tokens and sends
    // no second cmd 503.
    EXPECT_EQ(frames.next().size(), 2U);
    EXPECT_EQ(rig.sent(503).size(), 1U);
    EXPECT_EQ(rig.coinSaver().total(), 30);
}

TEST(Deposit, TheFinalReportIsLoggedUnderPos) {
    CoinsRig rig;
    // kPosSwitch turns on debug logging of the final report; the logged line is the serialized cmd
    // 503 behind the time on the rig's virtual clock.
    rig.log.debugSwitch(kPosSwitch) = true;
    // Without cmd 501 the record has no batches left, so this single report is already final.
    rig.fromSaver("EA EA 02 00 03 03 00 08"); // a report with no batches left
    ASSERT_EQ(rig.debug().size(), 1U);
    EXPECT_EQ(rig.debug()[0], "F 10:00:00.200 " + rig.sent(503).at(0).message.serialize());
}

TEST(Deposit, TheNextJobStartsFromTheBase) {
    CoinsRig rig;
    // The restored state marks the final report as sent; cmd 501 clears that mark and the new job
    // counts on top of base 40, so running 5 reports 45.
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
    // A base below the total: the open job counted the difference.
    const Case cases[] = {
        {50, 50, 503, 30, 20, 20}, {50, 40, 504, 30, 20, 10}, {20, 20, 504, 30, 0, 0},
        {20, 20, 503, 0, 20, 20},  {20, 5, 503, 30, 0, -15},
    };
    // Base drops by what actually came off the total, which keeps total minus base, the open job's
    // count, unchanged. {20, 5, 503, 30}: total floors at 0, taking 20, so base goes 5 − 20 = −15
    // and the job's 15 remains; {20, 20, 504, 30}: 20 comes off, giving 0 and 0.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.coinSaver().restore(DepositState{c.total, c.base});
        const std::int64_t before = rig.clock.localMs();
        rig.frontend.deliver(credit(c.cmd, c.tokens));
        // The reply text is the GB-encoded success text followed by the credited count.
        const std::string message = gbk("存币成功") + std::to_string(c.tokens);
        // Every credit sends exactly two messages: a cmd 504 echo with the tokens asked for, then
        // a cmd 503 with what is left, which waits for an answer; with total 20 and credit 30,
        // coinnum is 30 in the echo but 0 in the cmd 503.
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
        // A credit costs 200 ms of virtual time.
        EXPECT_EQ(rig.clock.localMs() - before, 200);
    }
}

// The job's reports as the machine sends them (sequence numbers of the job's requests: 1, 2, 3),
// and what the final report says.
TEST(Deposit, ARepeatedReportOfTheJobIsAnsweredButNotCountedAgain) {
    struct Case {
        const char* what;
        std::vector<const char*> chunks;
        std::int64_t finalCoin;
    };
    const Case cases[] = {
        {"a repeat in the middle of the job",
         {"EA EA 02 00 0C 01 00 0F", "EA EA 82 00 0C 01 00 8F", "EA EA 02 00 08 02 00 0C",
          "EA EA 02 00 00 03 00 05"},
         20},
        {"a repeat of the first batch after the second",
         {"EA EA 02 00 0C 01 00 0F", "EA EA 02 00 08 02 00 0C", "EA EA 82 00 0C 01 00 8F",
          "EA EA 02 00 00 03 00 05"},
         20},
        {"the repeat of a report that was lost counts",
         {"EA EA 82 00 0C 01 00 8F", "EA EA 02 00 08 02 00 0C", "EA EA 02 00 00 03 00 05"},
         20},
    };
    // Each case starts a fresh rig and a new job, so sequence numbers 1, 2 and 3 belong to its
    // three batches.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(cmd(501));
        for (const char* chunk : c.chunks) {
            // Frames count before this chunk, so the check below looks only at the answers it
            // drew.
            const std::size_t sent = rig.saverFrames.size();
            rig.fromSaver(chunk);
            // Every report is answered.
            EXPECT_GE(rig.saverFrames.size(), sent + 2) << c.what << " " << chunk;
            // The first 14 characters cover the sync and a zero command and count, that is, an OK
            // reply whatever its sequence.
            EXPECT_EQ(rig.saverFrames[sent].substr(0, 14), "EA EA 00 00 00") << c.what;
        }
        ASSERT_EQ(rig.sent(503).size(), 1U) << c.what;
        // 12 + 8 + 0 = 20 in each case. In the third case the repeat of batch 1 is the only report
        // of it, so it is booked once.
        EXPECT_EQ(rig.sent(503)[0].message.getInt("Coin"), c.finalCoin) << c.what;
        // Two batches of 8888 asked for, no more.
        EXPECT_EQ(std::count(rig.saverFrames.begin(), rig.saverFrames.end(),
                             std::string("EA EA 02 22 B8 02 00 DE")) +
                      std::count(rig.saverFrames.begin(), rig.saverFrames.end(),
                                 std::string("EA EA 02 22 B8 03 00 DF")),
                  2)
            << c.what;
    }
}

// cmd 501 while a job is open: what the open job counted stays in the deposit.
TEST(Deposit, ANewJobKeepsWhatAnOpenJobCounted) {
    struct Case {
        const char* what;
        std::vector<const char*> before; // of the open job
        std::int64_t coin;               // of the new job's first running report, of 1
    };
    const Case cases[] = {
        {"after running reports", {"EA EA 04 00 05 01 00 0A", "EA EA 04 00 0D 01 00 12"}, 14},
        {"after a batch's report", {"EA EA 04 00 05 01 00 0A", "EA EA 02 00 0D 01 00 10"}, 14},
        {"after a batch and a running report",
         {"EA EA 02 00 0D 01 00 10", "EA EA 04 00 02 02 00 08"},
         16},
        {"with nothing counted", {}, 1},
    };
    // The open job's count carries into the new job. Running 5 then 13 leaves 13, and the new
    // running 1 gives 14; a batch of 13 plus running 2 gives 15 + 1 = 16; nothing counted gives 1.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(cmd(501));
        for (const char* chunk : c.before) {
            rig.fromSaver(chunk);
        }
        rig.frontend.deliver(cmd(501));
        // The new job's first running report, of 1 token.
        rig.fromSaver("EA EA 04 00 01 03 00 08");
        EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), c.coin) << c.what;
        // The deposit total matches the coin of the last cmd 502.
        EXPECT_EQ(rig.coinSaver().total(), c.coin) << c.what;
    }
}

// A credit takes its tokens off what was counted, whenever it comes; credited tokens never come
// back with a later count.
TEST(Deposit, ACreditedTokenNeverComesBack) {
    struct Case {
        const char* what;
        int creditCmd;
        std::int64_t credit;
        bool duringTheJob;        // else after the job's final report
        std::int64_t nextRunning; // the coin of the next running report of 25 (of 5 in a new job)
        std::int64_t finalCoin;
    };
    const Case cases[] = {
        {"503 after the job, then a new job", 503, 20, false, 5, 5},
        {"504 after the job, then a new job", 504, 20, false, 5, 5},
        {"503 during the job", 503, 20, true, 5, 5},
        {"504 during the job", 504, 20, true, 5, 5},
        {"504 of part during the job", 504, 8, true, 17, 17},
        {"more than was counted during the job", 504, 30, true, 5, 5},
    };
    // Trace of the partial credit: running 20, credit 8 leaves 12 in cmd 503; running 25 then
    // reports 25 − 8 = 17; report 25 and two empty batches end at 17. A credit of 30 takes only
    // the 20 counted, so running 25 reports 25 − 20 = 5.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(cmd(501));
        if (c.duringTheJob) {
            rig.fromSaver("EA EA 04 00 14 01 00 19"); // running 20
            rig.frontend.deliver(credit(c.creditCmd, c.credit));
            // The cmd 503 after a credit carries what is left, never below zero: 20 − min(credit,
            // 20).
            EXPECT_EQ(rig.sent(503).back().message.getInt("coinnum"),
                      20 - std::min<std::int64_t>(c.credit, 20))
                << c.what;
            rig.fromSaver("EA EA 04 00 19 01 00 1E"); // running 25
            EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), c.nextRunning) << c.what;
            rig.fromSaver("EA EA 02 00 19 01 00 1C"); // report 25
            // Empty reports of batches 2 and 3 close the job, so its final report goes out.
            rig.fromSaver("EA EA 02 00 00 02 00 04");
            rig.fromSaver("EA EA 02 00 00 03 00 05");
        } else {
            rig.fromSaver("EA EA 02 00 14 01 00 17"); // report 20
            rig.fromSaver("EA EA 02 00 00 02 00 04");
            rig.fromSaver("EA EA 02 00 00 03 00 05");
            // The first job must end at 20 before the credit, or the checks below measure nothing.
            ASSERT_EQ(rig.sent(503).at(0).message.getInt("Coin"), 20) << c.what;
            rig.frontend.deliver(credit(c.creditCmd, c.credit));
            rig.frontend.deliver(cmd(501));
            // The new job's reports use sequence numbers 4 to 6, after the first job's 1 to 3.
            rig.fromSaver("EA EA 04 00 05 04 00 0D"); // running 5
            EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), c.nextRunning) << c.what;
            rig.fromSaver("EA EA 02 00 05 04 00 0B"); // report 5
            rig.fromSaver("EA EA 02 00 00 05 00 07");
            rig.fromSaver("EA EA 02 00 00 06 00 08");
        }
        EXPECT_EQ(rig.sent(503).back().message.getInt("Coin"), c.finalCoin) << c.what;
        EXPECT_EQ(rig.coinSaver().total(), c.finalCoin) << c.what;
    }
}

TEST(Deposit, ACreditWithoutSavecoinCreditsNothingAndANegativeOneIsRefused) {
    CoinsRig rig;
    rig.coinSaver().restore(DepositState{20, 20});
    // Without "savecoin" the credit is 0: the reply still goes out with coinnum 0 and the total
    // stays 20.
    rig.frontend.deliver(cmd(504));
    EXPECT_EQ(rig.sent(504).at(0).message.getInt("coinnum"), 0);
    EXPECT_EQ(rig.coinSaver().total(), 20);
    rig.frontend.sent.clear();
    // A negative credit sends nothing, changes nothing, and only leaves a line in the error log.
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
    // The language is global state, so it is reset here for the tests that follow.
    setLanguage(Language::GB);
    EXPECT_EQ(rig.sent(504).at(0).message.getString("message"), "7");
}

TEST(Deposit, Cmd502AndOtherCodesHaveNoRoute) {
    CoinsRig rig;
    // No route takes cmd 502, so deliver returns false; it only goes from the program to the
    // front-end.
    EXPECT_FALSE(rig.frontend.deliver(cmd(502)));
    for (const int code : {9, 501, 503, 504}) {
        EXPECT_EQ(rig.frontend.routes.count(code), 1U) << code;
    }
}

// Each case feeds one frame to a machine that already has a job open, then checks the record's
// busy, pending and error flags and the seller's heartbeat switch and counter.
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
        // Only the repeated-heartbeat case starts with the seller's heartbeat off, so turning it
        // back on, and the counter going from 5 to 29, can be seen.
        rig.tokenSeller().setHeartbeatEnabled(c.what != std::string("repeated heartbeat"));
        rig.loop.counters().sellerHeartbeat = 5;
        Since frames(rig.saverFrames);
        // Drops the job's request for 10000, so only the answers to the chunk are compared.
        frames.next();
        rig.fromSaver(c.chunk);
        const TCoinSeller& r = rig.coinSaver().record();
        EXPECT_EQ(frames.next(), c.frames) << c.what;
        EXPECT_EQ(r.busy, c.busy) << c.what;
        EXPECT_EQ(r.pending, c.pending) << c.what;
        EXPECT_EQ(r.errorFlag, c.errorFlag) << c.what;
        EXPECT_EQ(rig.tokenSeller().heartbeatEnabled(), c.sellerHeartbeat) << c.what;
        EXPECT_EQ(rig.loop.counters().sellerHeartbeat, c.heartbeatCounter) << c.what;
        // Every parser result, even the garbled first case, leaves the saver's status at 0 and the
        // record online.
        EXPECT_EQ(rig.statuses.saver, 0) << c.what;
        EXPECT_TRUE(r.online) << c.what;
    }
}

TEST(DepositMachine, ResultOkBuildsTheReplyWithoutSendingAndFreesAMachineWithoutAJob) {
    CoinsRig rig;
    // With no job open, result OK writes nothing, yet builds its reply under the record's own
    // sequence 1, not the frame's 0.
    rig.fromSaver("EA EA 00 00 00 00 00 00");
    EXPECT_TRUE(rig.saverFrames.empty());
    EXPECT_EQ(test::spaced(frameBytes(rig.coinSaver().record().lastFrame())),
              "EA EA 00 00 00 01 00 01");
    // Forced busy with nothing requested: the next result OK frees the machine.
    rig.coinSaver().record().busy = true;
    rig.fromSaver("EA EA 00 00 00 00 00 00");
    EXPECT_FALSE(rig.coinSaver().record().busy); // requested count 0
    // With tokens still pending, a repeated heartbeat leaves busy set but turns the seller's
    // heartbeat on.
    rig.coinSaver().record().pending = 3;
    rig.fromSaver("EA EA 83 00 00 00 00 83"); // pending: busy stays, heartbeat on
    EXPECT_TRUE(rig.tokenSeller().heartbeatEnabled());
}

// A report ends the wait of a sale under way, and with it the sale: the front-end gets the
// sale-end message then, once.
TEST(DepositMachine, AReportEndsTheSaleWaitAndTheSale) {
    CoinsRig rig;
    frontend::Message m = cmd(9);
    m.set("Coin", 12);
    // A cmd 9 sale of 12 sets its sale-end countdown to 12, as the seller tests derive it.
    rig.frontend.deliver(m);
    ASSERT_EQ(rig.tokenSeller().saleEndCountdown(), 12);
    // A report from the coin machine ends that wait at once and sends the sale-end cmd 11, keeping
    // the front-end waiting.
    rig.fromSaver("EA EA 02 00 00 00 00 02");
    EXPECT_EQ(rig.tokenSeller().saleEndCountdown(), 0);
    const auto end = rig.sent(11);
    ASSERT_EQ(end.size(), 1U);
    EXPECT_EQ(end[0].message.serialize(),
              R"({"cmd":11,"Coin":0,"PrintStauts":-1,"SaiLCardStauts":-1})");
    EXPECT_TRUE(end[0].options.keepAwaiting);
    EXPECT_FALSE(rig.tokenSeller().reportPending());
    // Neither a repeat report nor the 14 steps in which the countdown would have run out sends a
    // second cmd 11.
    rig.fromSaver("EA EA 82 00 00 00 00 82");
    for (int step = 0; step < 14; ++step) {
        rig.toNextStep();
    }
    EXPECT_EQ(rig.sent(11).size(), 1U);
}

// While the clearing window is open, it ends the sale when it closes.
TEST(DepositMachine, AReportLeavesTheEndOfAClearingSaleToItsWindow) {
    CoinsRig rig;
    // 99 means the clearing callback never ran, so the check below fails rather than passing on a
    // default of 0.
    std::size_t endsInWindow = 99;
    rig.windows.onClearing = [&](ClearingWindow&) {
        // Inside the window the report zeroes the countdown but sends no cmd 11; closing the
        // window sends it, with an empty message.
        rig.fromSaver("EA EA 02 00 00 00 00 02");
        endsInWindow = rig.sent(11).size();
        EXPECT_EQ(rig.tokenSeller().saleEndCountdown(), 0);
    };
    frontend::Message m = cmd(9);
    // 30000 tokens open the clearing window instead of a pay-out.
    m.set("Coin", 30000);
    rig.frontend.deliver(m);
    EXPECT_EQ(endsInWindow, 0U);
    ASSERT_EQ(rig.sent(11).size(), 1U);
    EXPECT_EQ(rig.sent(11)[0].message.getString("message"), "");
}

// Chunks go to the parser one read at a time; the coins of the cmd 502 messages show which frames
// were taken, and the error flag shows whether any bytes were thrown away.
TEST(DepositMachine, EveryFrameOfAChunkIsHandledInItsTurn) {
    struct Case {
        std::vector<const char*> chunks;
        std::vector<std::int64_t> coins; // of the cmd 502 messages
        bool errorFlag;
    };
    const Case cases[] = {
        {{"EA EA 04 00 05 01 00 0A EA EA 04 00 09 01 00 0E"}, {5, 9}, false},
        // Under KOVA a frame with the sync of KOVA2 is garbage.
        {{"EA EA 04 00 05 01 00 0A FA FA 04 00 09 01 00 0E"}, {5}, true},
        // A checksum of 0xEA followed by the next frame.
        {{"EA EA 04 00 E5 01 00 EA EA EA 04 00 E6 01 00 EB"}, {229, 230}, false},
        // A stray frame start before a frame.
        {{"EA EA EA EA 04 00 05 01 00 0A"}, {5}, true},
        // A frame split over two reads, its start at the end of the first.
        {{"EA EA 04 00 05 01 00 0A 00 EA EA", "04 00 09 01 00 0E"}, {5, 9}, true},
        {{"EA EA 04 00", "05 01 00 0A"}, {5}, false},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        for (const char* chunk : c.chunks) {
            // Several chunks of one case are separate reads, so a frame may start in one and end
            // in the next.
            rig.fromSaver(chunk);
        }
        std::vector<std::int64_t> coins;
        for (const auto& sent : rig.sent(502)) {
            coins.push_back(sent.message.getInt("Coin"));
        }
        EXPECT_EQ(coins, c.coins) << c.chunks[0];
        // Garbage anywhere in the reads leaves the error flag set, even when a later frame is
        // read.
        EXPECT_EQ(rig.coinSaver().record().errorFlag, c.errorFlag) << c.chunks[0];
    }
}

// The machine's running report and the report that ends its last batch, written at once.
TEST(DepositMachine, ARunningAndTheFinalReportInOneChunkEndTheJob) {
    CoinsRig rig;
    rig.frontend.deliver(cmd(501));
    // Batches 1 and 2 report nothing, so the third is the last and its report ends the job.
    rig.fromSaver("EA EA 02 00 00 01 00 03");
    rig.fromSaver("EA EA 02 00 00 02 00 04");
    // The running report is handled before the final one in the same chunk: one cmd 502 of 7, then
    // one cmd 503 of 7.
    rig.fromSaver("EA EA 04 00 07 03 00 0E EA EA 02 00 07 03 00 0C");
    EXPECT_EQ(rig.sent(502).at(0).message.getInt("Coin"), 7);
    ASSERT_EQ(rig.sent(503).size(), 1U);
    EXPECT_EQ(rig.sent(503)[0].message.getInt("Coin"), 7);
}

TEST(DepositMachine, TheFirstChunkConnectsTheMachineWhateverItHolds) {
    CoinsRig rig;
    EXPECT_EQ(*rig.saver->statusLabel(), (StatusLabel{gbk("存币机--末连接"), true}));
    // Silence is set so its reset to 0 by the first chunk can be seen.
    rig.coinSaver().record().silence = 40;
    // A single byte is not a frame: it sets the error flag, yet it still marks the machine
    // connected and switches the label to the unflagged connected text.
    rig.fromSaver("01");
    EXPECT_EQ(rig.statuses.saver, 0);
    EXPECT_TRUE(rig.coinSaver().record().errorFlag);
    EXPECT_EQ(rig.coinSaver().record().silence, 0);
    EXPECT_EQ(*rig.saver->statusLabel(), (StatusLabel{gbk("存币机--连接"), false}));
}

TEST(DepositMachine, AGarbledFrameMakesTheRepeatOfTheLastReportCountAsNothing) {
    CoinsRig rig;
    // The restored record has a job waiting on its report of 20.
    rig.coinSaver().restore(DepositState{0, 0, false, 10000, 0, 20, 0, 0, 0, false, false});
    // The checksum should be 0x17, the sum of the five bytes before it, so this frame is dropped.
    rig.fromSaver("EA EA 02 00 14 01 00 99"); // report 20, bad checksum
    rig.fromSaver("EA EA 82 00 14 01 00 97"); // repeated report 20
    // After the garbled frame, the repeat is not booked, so the final report carries 0.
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
    // Each button is pressed on a fresh rig; it either writes one frame to the coin machine, sends
    // one signed message through the front-end dispatch, or both.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.coinSaver().testButton(c.button);
        EXPECT_EQ(rig.saverFrames, c.frames) << static_cast<int>(c.button);
        EXPECT_EQ(rig.frontend.dispatched, c.dispatched) << static_cast<int>(c.button);
    }
    // Button19 alone asks for 8888 with two more batches, outside any cmd 501, so the reports
    // below use sequence 1 throughout.
    CoinsRig rig;
    rig.coinSaver().testButton(SaverButton::Button19);
    EXPECT_EQ(rig.coinSaver().record().batchesLeft, 2);
    EXPECT_EQ(rig.coinSaver().record().requested, 8888);
    // Button20 credits the number the label shows.
    rig.fromSaver("EA EA 02 00 2D 01 00 30"); // report 45: batches left
    rig.fromSaver("EA EA 02 00 00 01 00 03");
    // This second empty report, not flagged as a repeat, ends the last batch, so 45 goes out as
    // the final report.
    rig.fromSaver("EA EA 02 00 00 01 00 03"); // the last batch: final report of 45
    ASSERT_EQ(rig.coinSaver().labSaveCoinNum(), "45");
    // Button20 dispatches a cmd 504 credit of the label's 45, taking the total down to 0.
    rig.coinSaver().testButton(SaverButton::Button20);
    EXPECT_EQ(rig.frontend.dispatched.back(),
              R"({"cmd":504,"message":"","savecoin":45,"sign":12345677})");
    EXPECT_EQ(rig.coinSaver().total(), 0);
}

// The deposit outlives the program: the machine's counts before and after a restart add up.
TEST(DepositRestart, ARestartInTheMiddleOfAJobKeepsTheCountedTotal) {
    // Base 15; running 8 shows 23, booking the report of 10 gives 25, running 4 of batch 2 shows
    // 29.
    auto first = std::make_unique<CoinsRig>();
    first->coinSaver().restore(DepositState{15, 15});
    first->frontend.deliver(cmd(501));
    first->fromSaver("EA EA 04 00 08 01 00 0D"); // running 8
    first->fromSaver("EA EA 02 00 0A 01 00 0D"); // report 10: batch 1 of 3 booked
    first->fromSaver("EA EA 04 00 04 02 00 0A"); // running 4 of batch 2
    EXPECT_EQ(first->sent(502).back().message.getInt("Coin"), 29);
    const std::string folder = first->folder; // `first` keeps its folder till the end
    // The second rig reads the first one's saved state, which includes the unbooked running 4.
    CoinsRig second(CoinsRig::Restart{folder});
    EXPECT_EQ(second.coinSaver().total(), 29);
    EXPECT_EQ(second.coinSaver().labSaveCoinNum(), "29");
    // Running 6 of batch 2 replaces the saved running 4: 25 + 6 = 31, not 29 + 6.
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
    // The credit is saved too: a later restart starts at total 0 and base 0.
    third.frontend.deliver(credit(504, 33));
    CoinsRig fourth(CoinsRig::Restart{folder});
    EXPECT_EQ(fourth.coinSaver().total(), 0);
    EXPECT_EQ(fourth.coinSaver().base(), 0);
}

} // namespace
} // namespace devctl::coins
