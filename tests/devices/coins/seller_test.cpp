// Token sales on the virtual clock: the sale-end and resend countdowns, what the seller's frames
// do, the windows a sale opens, the seller's heartbeat traffic, the repeat report, the staff
// buttons and the seller's settings.

#include "core/codec.h"
#include "tests/devices/coins/coins_rig.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;
using Frames = std::vector<std::string>;

// A cmd 9 sale with only the Coin count varying; the money and timestamp are fixed strings.
frontend::Message sale(std::int64_t coins) {
    frontend::Message m;
    m.set("cmd", 9).set("Coin", coins).set("Money", "12.00").set("timestamp", "1717236000");
    return m;
}

// Pay-out requests and their repetitions (CMD 0x02 or 0x82 with a count) among the seller's
// frames.
Frames requests(const Frames& frames) {
    // In the spaced format each byte takes three characters, so characters 6–7 are the command
    // byte and 9–13 the two count bytes. "EA EA 02 00 0C 2A 00 38" is kept for command 02 and
    // count "00 0C"; the link probe "EA EA 02 00 00 29 00 2B" is dropped for its zero count.
    Frames out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), [](const std::string& f) {
        return (f.substr(6, 2) == "02" || f.substr(6, 2) == "82") && f.substr(9, 5) != "00 00";
    });
    return out;
}

// The requests of each of the next `steps` 23-tick steps.
std::vector<Frames> requestsPerStep(CoinsRig& rig, int steps) {
    // Frames are counted before each step, so each entry holds only the requests written during
    // that step.
    std::vector<Frames> perStep;
    for (int step = 1; step <= steps; ++step) {
        const std::size_t before = rig.sellerFrames.size();
        rig.toNextStep();
        perStep.push_back(requests(
            Frames(rig.sellerFrames.begin() + static_cast<long>(before), rig.sellerFrames.end())));
    }
    return perStep;
}

TEST(TokenSale, Cmd9RepliesFirstThenPaysOutAndEndsAfter11StepsOf23Ticks) {
    CoinsRig rig;
    std::vector<std::string> order;
    // The front-end and seller hooks share one list, so their relative order can be checked.
    rig.frontend.onSend = [&](const frontend::Message& m) {
        order.push_back("msg:" + std::to_string(m.getInt("cmd")));
    };
    rig.seller->attachSlot(
        [&](std::string_view b) { order.push_back("frame:" + test::spaced(b)); });
    const std::int64_t before = rig.clock.localMs();
    ASSERT_TRUE(rig.frontend.deliver(sale(12)));
    // The reply to cmd 9 goes out before the pay-out request; the request carries 12 (0x0C) under
    // sequence 42.
    EXPECT_EQ(order, (std::vector<std::string>{"msg:9", "frame:EA EA 02 00 0C 2A 00 38"}));
    EXPECT_EQ(rig.clock.localMs() - before, 200); // the pause before a sale
    const auto reply = rig.sent(9).at(0);
    EXPECT_EQ(reply.message.serialize(),
              R"({"cmd":9,"message":"","PrintStauts":-1,"result_code":"400","SaiLCardStauts":-1,)"
              R"("SailCoinStauts":1,"SaveCoinStauts":1})");
    EXPECT_FALSE(reply.options.awaitAnswer);
    // The sale stays pending until its end message is sent, after 11 steps.
    EXPECT_TRUE(rig.tokenSeller().reportPending());
    EXPECT_EQ(rig.tokenSeller().saleEndCountdown(), 12); // 12 / 5 + 10
    // The scanner keeps quiet while the sale waits for its end.
    EXPECT_TRUE(rig.env.calls.ask("tokenSaleWaiting"));

    // Ten steps bring the countdown from 12 to 2 without an end message; the eleventh sends it.
    for (int step = 1; step <= 10; ++step) {
        rig.toNextStep();
        EXPECT_TRUE(rig.sent(11).empty()) << step;
    }
    rig.toNextStep();
    const auto end = rig.sent(11);
    ASSERT_EQ(end.size(), 1U);
    EXPECT_EQ(end[0].message.serialize(),
              R"({"cmd":11,"Coin":0,"PrintStauts":-1,"SaiLCardStauts":-1})");
    EXPECT_TRUE(end[0].options.keepAwaiting);
    EXPECT_TRUE(end[0].options.unchecked);
    EXPECT_FALSE(rig.tokenSeller().reportPending());
    EXPECT_FALSE(rig.env.calls.ask("tokenSaleWaiting"));
    // The countdown stops at zero, so a later step sends no second end message.
    rig.toNextStep();
    EXPECT_EQ(rig.sent(11).size(), 1U);
}

TEST(TokenSale, AnUnansweredRequestIsRepeatedAt5And3UnderItsSequenceNumber) {
    // The resend countdown starts at 7; the repeats fall on steps 2 and 4, when it reaches 5 and
    // 3, with the 0x82 command under the same sequence 42.
    CoinsRig rig; // TransSN 41: the sale's request carries 42
    rig.frontend.deliver(sale(12));
    const std::vector<Frames> expected = {
        {}, {"EA EA 82 00 0C 2A 00 B8"}, {}, {"EA EA 82 00 0C 2A 00 B8"}, {}, {},
    };
    EXPECT_EQ(requestsPerStep(rig, 6), expected);
    // Each resend also writes one line to the run log.
    EXPECT_EQ(
        std::count_if(rig.runLog().begin(), rig.runLog().end(),
                      [](const std::string& l) { return l.ends_with("  No coin out, resend!"); }),
        2);
}

// Whatever the seller sends after the request shows it is there and heard or lost it: the resend
// never asks it again (the heartbeat, which repeats a request not yet taken, is off here).
TEST(TokenSale, ASellerThatSentAnythingSinceTheRequestIsNotAskedAgain) {
    const char* chunks[] = {
        "EA EA 00 00 00 2A 00 2A",                         // result OK
        "EA EA 04 00 05 2A 00 33",                         // running report
        "EA EA 02 00 0C 2A 00 38",                         // final report
        "EA EA 01 00 00 2A 00 2B",                         // result error
        "EA EA 03 00 00 2A 00 2D",                         // heartbeat
        "EA EA 02 00 0C 2A 00 99",                         // garbled
        "EA EA 00 00 00 2A 00 2A EA EA 04 00 0C 2A 00 3A", // two frames at once
    };
    for (const char* chunk : chunks) {
        CoinsRig rig;
        // The heartbeat is off, so only the resend countdown could repeat the request.
        rig.tokenSeller().setHeartbeatEnabled(false);
        rig.frontend.deliver(sale(12));
        rig.fromSeller(chunk);
        EXPECT_FALSE(rig.tokenSeller().unanswered()) << chunk;
        // Six steps cover both points at which an unanswered request would be repeated.
        EXPECT_EQ(requestsPerStep(rig, 6), std::vector<Frames>(6)) << chunk;
        EXPECT_EQ(requests(rig.sellerFrames), Frames{"EA EA 02 00 0C 2A 00 38"}) << chunk;
    }
}

// What each of the seller's frames does after a sale's request (42) for 12 tokens, and what the
// heartbeat sends then: once the seller took the request, never the request again; to a seller
// that is there but has not taken it, the request's repetition.
TEST(TokenSale, TheSellersFramesAct) {
    struct Case {
        const char* what;
        const char* chunk;
        Frames sent;
        bool busy;
        int pending;
        int running;
        int reported;
        bool errorFlag;
        Frames heartbeat;
    };
    // The OK reply under the sale's sequence 42 (0x2A); the heartbeat repeats it once the seller
    // took the request.
    const char* ok = "EA EA 00 00 00 2A 00 2A";
    // The repeat of the 12-token request, command 0x82 under sequence 42.
    const char* again = "EA EA 82 00 0C 2A 00 B8";
    const Case cases[] = {
        {"result OK", ok, {}, false, 0, 0, 0, false, {ok}},
        {"final report", "EA EA 02 00 0C 2A 00 38", {ok}, false, 0, 0, 12, false, {ok}},
        {"repeated report", "EA EA 82 00 0C 2A 00 B8", {ok}, false, 0, 0, 12, false, {ok}},
        {"running report", "EA EA 04 00 05 2A 00 33", {}, true, 0, 5, 0, false, {ok}},
        {"heartbeat",
         "EA EA 03 00 00 2A 00 2D",
         {"EA EA 03 00 00 2A 00 2D"},
         false,
         12,
         0,
         0,
         false,
         {again}},
        {"repeated heartbeat",
         "EA EA 83 00 00 2A 00 AD",
         {"EA EA 83 00 00 2A 00 AD"},
         true,
         12,
         0,
         0,
         false,
         {again}},
        {"result error", "EA EA 01 00 00 2A 00 2B", {}, true, 12, 0, 0, false, {again}},
        {"garbage", "01 02 03", {}, true, 12, 0, 0, true, {again}},
        {"OK, running and final report at once",
         "EA EA 00 00 00 2A 00 2A EA EA 04 00 07 2A 00 35 EA EA 02 00 0C 2A 00 38",
         {ok},
         false,
         0,
         7,
         12,
         false,
         {ok}},
    };
    // Each case starts from a sale of 12 whose request is cleared from the frames, so only what
    // the seller's chunk drew remains.
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(sale(12));
        rig.sellerFrames.clear();
        // Any chunk, even garbage, resets silence to 0 and marks the seller online.
        rig.tokenSeller().record().silence = 30;
        rig.fromSeller(c.chunk);
        const TCoinSeller& r = rig.tokenSeller().record();
        EXPECT_EQ(rig.sellerFrames, c.sent) << c.what;
        EXPECT_EQ(r.busy, c.busy) << c.what;
        EXPECT_EQ(r.pending, c.pending) << c.what;
        EXPECT_EQ(r.running, c.running) << c.what;
        EXPECT_EQ(r.reported, c.reported) << c.what;
        EXPECT_EQ(r.errorFlag, c.errorFlag) << c.what;
        EXPECT_TRUE(r.online) << c.what;
        EXPECT_EQ(r.silence, 0) << c.what;
        rig.sellerFrames.clear();
        // The heartbeat after the chunk shows whether the seller took the request: OK if it did,
        // the request's repeat if not.
        rig.tokenSeller().heartbeat();
        EXPECT_EQ(rig.sellerFrames, c.heartbeat) << c.what;
    }
}

// A frame split over two reads is one frame.
TEST(TokenSale, AFrameSplitOverTwoChunksIsRead) {
    CoinsRig rig;
    rig.frontend.deliver(sale(12));
    // Half a frame changes nothing yet; the second half completes the final report of 12 and frees
    // the seller.
    rig.fromSeller("EA EA 02 00");
    EXPECT_TRUE(rig.tokenSeller().record().busy);
    rig.fromSeller("0C 2A 00 38");
    EXPECT_FALSE(rig.tokenSeller().record().busy);
    EXPECT_EQ(rig.tokenSeller().record().reported, 12);
}

TEST(TokenSale, TheSellersAnswerEndsTheBusyWaitOfTheNextSale) {
    struct Case {
        const char* what;
        const char* chunk;
        int waitedMs;
    };
    const Case cases[] = {
        {"result OK", "EA EA 00 00 00 2A 00 2A", 200},
        {"final report", "EA EA 02 00 05 2A 00 31", 200},
        {"heartbeat", "EA EA 03 00 00 2A 00 2D", 200},
        {"running report", "EA EA 04 00 02 2A 00 30", 200 + 4 * 500},
        {"nothing", "", 200 + 4 * 500},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.frontend.deliver(sale(5));
        // An empty chunk means the seller said nothing after the first sale.
        if (*c.chunk != '\0') {
            rig.fromSeller(c.chunk);
        }
        const std::int64_t before = rig.clock.localMs();
        rig.frontend.deliver(sale(5));
        // A seller that answered costs the next sale only the 200 ms pause; a running report or
        // silence leaves it busy, adding four waits of 500 ms.
        EXPECT_EQ(rig.clock.localMs() - before, c.waitedMs) << c.what;
    }
}

// An LYY2 seller gets no pay-out request for a sale, nor a repeat of the staff test's request.
TEST(TokenSale, UnderLYY2ASaleNeverSendsAPayOutRequest) {
    CoinsRig rig("[ConfigComm3]\nComm3TypeSub=LYY2\n[CoinSeller]\nTransSN=41\n");
    // The staff button's request is written under LYY2, with its own sync bytes; the sale's
    // request and any repeat are not.
    rig.tokenSeller().testButton(SellerButton::btnSellerReplyHand1);
    const Frames staff{"FF FF 02 00 1E 00 00 20"};
    ASSERT_EQ(requests(rig.sellerFrames), staff);
    rig.frontend.deliver(sale(12));
    // Eight steps are enough to have triggered both resends under other variants.
    EXPECT_EQ(requestsPerStep(rig, 8), std::vector<Frames>(8));
    EXPECT_EQ(requests(rig.sellerFrames), staff);
}

TEST(TokenSale, ASaleWaitsFourTimesForASellerBusyWithoutAnswer) {
    CoinsRig rig;
    rig.frontend.deliver(sale(5));
    ASSERT_TRUE(rig.tokenSeller().record().busy); // the seller said nothing
    const std::int64_t before = rig.clock.localMs();
    rig.frontend.deliver(sale(5));
    // After the four waits the second sale still sends its request, making two in all.
    EXPECT_EQ(rig.clock.localMs() - before, 200 + 4 * 500);
    EXPECT_EQ(requests(rig.sellerFrames).size(), 2U);
}

TEST(TokenSale, CountsWithoutAPayOut) {
    struct Case {
        std::int64_t coins;
        int countdown;
    };
    // None of these counts yields a request of 1 to 65535 tokens: 0 and negatives have nothing to
    // pay, 65536 and more do not fit the two count bytes. Each still gets its reply and stays
    // pending, with no countdown.
    for (const Case c : {Case{0, 0}, Case{-3, 0}, Case{65536, 0}, Case{1'000'000'000'000, 0}}) {
        CoinsRig rig;
        rig.tokenSeller().record().silence = 9;
        rig.frontend.deliver(sale(c.coins));
        EXPECT_EQ(rig.sent(9).size(), 1U) << c.coins;
        EXPECT_TRUE(rig.tokenSeller().reportPending()) << c.coins;
        EXPECT_EQ(rig.tokenSeller().saleEndCountdown(), c.countdown) << c.coins;
        EXPECT_EQ(rig.tokenSeller().record().silence, 0) << c.coins;
        EXPECT_TRUE(requests(rig.sellerFrames).empty()) << c.coins;
    }
    CoinsRig rig;
    // 65535 fills both count bytes (FF FF).
    rig.frontend.deliver(sale(65535)); // the largest count a request carries
    EXPECT_EQ(requests(rig.sellerFrames), Frames{"EA EA 02 FF FF 2A 00 2A"});
    CoinsRig refused;
    refused.frontend.deliver(sale(65536));
    const std::string errors = test::readFile(refused.file("log/Ctrl_Log_err2406.log"));
    EXPECT_NE(errors.find("Sell tokens Coin=65536 is more than one request carries, not paid out"),
              std::string::npos);
}

TEST(TokenSale, ClearAllOpensTheClearingWindowAndSendsNoPayOut) {
    CoinsRig rig;
    int countdownInWindow = -1;
    rig.windows.onClearing = [&](ClearingWindow&) {
        countdownInWindow = rig.tokenSeller().saleEndCountdown();
        EXPECT_TRUE(rig.tokenSeller().clearingOpen());
    };
    // 30000 tokens open the clearing window with a countdown of 360 and no request.
    rig.frontend.deliver(sale(30000));
    EXPECT_EQ(rig.windows.clearings, 1);
    EXPECT_EQ(countdownInWindow, 360);
    EXPECT_TRUE(requests(rig.sellerFrames).empty());
    // Closing the window ends the sale for the front-end.
    const auto end = rig.sent(11);
    ASSERT_EQ(end.size(), 1U);
    EXPECT_EQ(end[0].message.serialize(),
              R"({"cmd":11,"Coin":0,"message":"","PrintStauts":-1,"SaiLCardStauts":-1})");
    EXPECT_TRUE(end[0].options.unchecked);
    // The end message sent when the window closes does not keep the front-end waiting, unlike the
    // end message of a normal sale.
    EXPECT_TRUE(end[0].options.restartSinceHeartbeat);
    EXPECT_FALSE(end[0].options.keepAwaiting);
    EXPECT_FALSE(rig.tokenSeller().clearingOpen());
    EXPECT_FALSE(rig.tokenSeller().reportPending());
}

TEST(TokenSale, TheKeypadServesSalesBelow10000WhenComm9InCoinFormIs1) {
    struct Case {
        const char* ini;
        std::int64_t coins;
        int keypads;
        const char* request;
    };
    const Case cases[] = {
        {"[ConfigComm9]\nComm9InCoinForm=1\n", 9999, 1, "EA EA 02 27 0F 2A 00 62"},
        {"[ConfigComm9]\nComm9InCoinForm=1\n", 10000, 0, "EA EA 02 27 10 2A 00 63"},
        {"[ConfigComm9]\nComm9InCoinForm=0\n", 9999, 0, "EA EA 02 27 0F 2A 00 62"},
        {"[ConfigComm9]\nComm9InCoinForm=2\n", 9999, 0, "EA EA 02 27 0F 2A 00 62"},
        {"[ConfigComm9]\nComm9InCoinForm=1\n[ConfigComm3]\nComm3TypeSub=LYY2\n", 9999, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Every case fixes TransSN at 41, so a request carries sequence 42.
        CoinsRig rig(std::string(c.ini) + "[CoinSeller]\nTransSN=41\n");
        std::size_t sentBeforeKeypad = 0;
        // At the time the keypad opens no request has been written and two messages have gone out;
        // the request for 9999, where there is one, comes after the keypad closes.
        rig.windows.onKeypad = [&](WithdrawalKeypad& k) {
            sentBeforeKeypad = rig.frontend.sent.size();
            EXPECT_TRUE(rig.tokenSeller().keypadOpen());
            EXPECT_EQ(k.remaining(), 9999);
            EXPECT_TRUE(rig.sellerFrames.empty() || requests(rig.sellerFrames).empty());
        };
        rig.frontend.deliver(sale(c.coins));
        EXPECT_EQ(rig.windows.keypads, c.keypads) << c.ini << c.coins;
        EXPECT_EQ(requests(rig.sellerFrames), c.request == nullptr ? Frames{} : Frames{c.request})
            << c.ini << c.coins;
        // Every case, with or without a request, leaves the resend countdown at 7.
        EXPECT_EQ(rig.tokenSeller().resendCountdown(), 7);
        if (c.keypads == 1) {
            // cmd 9, then the keypad's own report, then the keypad.
            ASSERT_EQ(sentBeforeKeypad, 2U);
            // The keypad's cmd 11 report carries the sale's 9999 and the GB text, which is empty
            // in English.
            const auto keypadReport = rig.sent(11).at(0);
            EXPECT_EQ(keypadReport.message.serialize(),
                      R"({"cmd":11,"Coin":9999,"message":")" + gbk("售币机没连接") +
                          R"(","PrintStauts":-1,"SaiLCardStauts":-1})");
            EXPECT_FALSE(rig.tokenSeller().keypadOpen());
        }
    }
}

TEST(TokenSale, TheKeypadsReportIsEmptyInEnglish) {
    CoinsRig rig("[ConfigComm9]\nComm9InCoinForm=1\n");
    setLanguage(Language::English);
    rig.frontend.deliver(sale(20));
    setLanguage(Language::GB);
    EXPECT_EQ(rig.sent(11).at(0).message.getString("message"), "");
}

TEST(WithdrawalKeypad, ButtonsFollowTheirSettings) {
    // A button with a value of 0 is disabled and shows "-".
    std::array<int, kKeypadButtons> values{};
    values[0] = 10;
    values[3] = 50;
    values[11] = 200;
    const WithdrawalKeypad k(120, values);
    EXPECT_EQ(k.balance(), 120);
    EXPECT_EQ(k.remaining(), 120);
    EXPECT_TRUE(k.enabled(0));
    EXPECT_EQ(k.caption(0), "10");
    EXPECT_FALSE(k.enabled(1));
    EXPECT_EQ(k.caption(1), "-");
    // press is called on a const keypad and remaining stays 120, so it only answers whether the
    // button can be pressed: 50 fits in 120, 200 does not, and button 1 is disabled.
    EXPECT_TRUE(k.press(3));
    EXPECT_FALSE(k.press(11)); // more than remains
    EXPECT_FALSE(k.press(1));
    EXPECT_EQ(k.remaining(), 120);
}

TEST(SellerDuties, HeartbeatProbesTheSilentSellerAndTheAnswerFollowsEvery101Ticks) {
    CoinsRig rig;
    // Seller status 1 (not connected): the heartbeat runs after 50 quiet ticks, 25 are preset.
    rig.ticks(25);
    EXPECT_TRUE(rig.sellerFrames.empty());
    rig.ticks(1);
    EXPECT_EQ(rig.sellerFrames, Frames{"EA EA 02 00 00 29 00 2B"}); // probe, SEQ kept
    // 51 more ticks bring the second probe; together with the 26 before that makes 77 ticks.
    rig.ticks(51);
    EXPECT_EQ(rig.sellerFrames.size(), 2U);
    // 24 more make 101 ticks without an answer, so the heartbeat answer under sequence 41 goes
    // out.
    rig.ticks(101 - 77);
    // The heartbeat answer: 101 ticks without one.
    EXPECT_EQ(rig.sellerFrames.back(), "EA EA 03 00 00 29 00 2C");
    EXPECT_FALSE(rig.tokenSeller().record().busy);
}

TEST(SellerDuties, ASellerSilentForMoreThan60ChecksGetsALinkProbeWithTheAnswer) {
    CoinsRig rig;
    rig.tokenSeller().record().silence = 61;
    // Silence above 60 adds a link probe after the answer, marking the seller busy with two
    // batches left and resetting silence and the answer counter.
    rig.tokenSeller().heartbeatAnswer();
    EXPECT_EQ(rig.sellerFrames, (Frames{"EA EA 03 00 00 29 00 2C", "EA EA 02 00 00 29 00 2B"}));
    EXPECT_TRUE(rig.tokenSeller().record().busy);
    EXPECT_EQ(rig.tokenSeller().record().batchesLeft, 2);
    EXPECT_EQ(rig.tokenSeller().record().silence, 0);
    EXPECT_EQ(rig.loop.counters().sellerAnswer, 0);
}

TEST(SellerDuties, HeartbeatOfAnOnlineSellerRepeatsItsPendingRequest) {
    CoinsRig rig;
    TCoinSeller& r = rig.tokenSeller().record();
    // The job's request goes out under sequence 42, one past the configured 41.
    r.startJob(30, false, 1); // 42
    r.online = true;
    // An online seller with tokens pending gets the request's repeat, 0x82 with 30 (0x1E) tokens.
    rig.tokenSeller().heartbeat();
    EXPECT_EQ(rig.sellerFrames.back(), "EA EA 82 00 1E 2A 00 CA");
    r.pending = 0;
    // With nothing pending, the heartbeat resends the last frame built, here the OK reply.
    r.replyOk(); // the last frame
    rig.tokenSeller().heartbeat();
    EXPECT_EQ(rig.sellerFrames.back(), "EA EA 00 00 00 2A 00 2A");
    rig.tokenSeller().setHeartbeatEnabled(false);
    const std::size_t sent = rig.sellerFrames.size();
    rig.loop.counters().sellerHeartbeat = 70;
    // With the heartbeat disabled nothing is written, but the counter is still reset from 70 to 0.
    rig.tokenSeller().heartbeat();
    EXPECT_EQ(rig.sellerFrames.size(), sent);
    EXPECT_EQ(rig.loop.counters().sellerHeartbeat, 0);
}

TEST(SellerDuties, LinkChecksCountBothDevicesEvery23TicksAndInTheSellerCoupledCycle) {
    CoinsRig rig;
    rig.loop.counters().sinceSerialInput = -1000; // keeps the seller-coupled cycle away
    // One 23-tick step counts one silent check for each device.
    rig.toNextStep();
    EXPECT_EQ(rig.tokenSeller().record().silence, 1);
    EXPECT_EQ(rig.coinSaver().record().silence, 1);
    rig.loop.counters().sinceSerialInput = 5;
    // 5 plus this tick makes 6 quiet ticks, which runs the seller-coupled cycle and counts a
    // second check for both.
    rig.ticks(1); // 6 quiet ticks with the seller not connected
    EXPECT_EQ(rig.tokenSeller().record().silence, 2);
    EXPECT_EQ(rig.coinSaver().record().silence, 2);
}

TEST(SellerStaff, RepeatReportOnlyWhileASaleIsPending) {
    CoinsRig rig;
    // With no sale pending the repeat button sends nothing.
    rig.tokenSeller().testButton(SellerButton::RzBitBtn2);
    EXPECT_TRUE(rig.sent(11).empty());
    rig.frontend.deliver(sale(12));
    // After a sale it resends the end report with the card id, waiting for an answer, and the sale
    // stays pending.
    rig.tokenSeller().testButton(SellerButton::RzBitBtn2);
    const auto repeat = rig.sent(11);
    ASSERT_EQ(repeat.size(), 1U);
    EXPECT_EQ(repeat[0].message.serialize(),
              R"({"card_id":"59813557","cmd":11,"Coin":0,"PrintStauts":-1,"SaiLCardStauts":-1,)"
              R"("SailCoinStauts":1,"SaveCoinStauts":1})");
    EXPECT_TRUE(repeat[0].options.awaitAnswer);
    EXPECT_TRUE(rig.tokenSeller().reportPending());
}

TEST(SellerStaff, TestButtonsSendTheirFrames) {
    struct Case {
        SellerButton button;
        Frames frames;
    };
    // Built frames use the configured sequence 41; Hand1 starts a 30-token job under 42, and
    // Resend before anything is built sends the bare 0x80 command.
    const Case cases[] = {
        {SellerButton::btnSellerReplyOK, {"EA EA 00 00 00 29 00 29"}},
        {SellerButton::btnSellerReplyERR, {"EA EA 01 00 00 29 00 2A"}},
        {SellerButton::btnSellerTestLink, {"EA EA 02 00 00 29 00 2B"}},
        {SellerButton::btnSellerResend, {"EA EA 80 00 00 29 00 A9"}}, // nothing built yet
        {SellerButton::btnSellerReplyHand, {"EA EA 03 00 00 29 00 2C"}},
        {SellerButton::btnSellerReplyHand1, {"EA EA 02 00 1E 2A 00 4A"}},
    };
    for (const Case& c : cases) {
        CoinsRig rig;
        rig.tokenSeller().testButton(c.button);
        EXPECT_EQ(rig.sellerFrames, c.frames) << static_cast<int>(c.button);
    }
    CoinsRig rig;
    rig.tokenSeller().testButton(SellerButton::btnSellerReplyHand1);
    EXPECT_EQ(rig.tokenSeller().resendCountdown(), 7);
    EXPECT_EQ(rig.tokenSeller().record().batchesLeft, 2);
    // The double click sends one heartbeat to the front-end.
    rig.tokenSeller().Label10DblClick();
    EXPECT_EQ(rig.frontend.heartbeats, 1);
}

TEST(SellerSettings, ItsSectionsLoadAndSave) {
    CoinsRig rig("[ConfigComm3]\nComm3TypeSub=KOVA2\n[ConfigComm9]\nComm9InCoinForm=1\n"
                 "[ConfigMachine]\nEnableNo_0=10\nEnableNo_11=500\n[CoinSeller]\nTransSN=300\n");
    const SellerSettings& s = rig.tokenSeller().settings();
    EXPECT_EQ(s.variant, Variant::KOVA2);
    EXPECT_TRUE(s.inCoinForm);
    EXPECT_EQ(s.enableNo[0], 10);
    EXPECT_EQ(s.enableNo[11], 500);
    // 300 does not fit in a byte, so the sequence starts at 300 % 256 = 44.
    EXPECT_EQ(rig.tokenSeller().record().seq, 300 % 256);
    EXPECT_EQ(rig.seller->slotNote(), ", Seller=KOVA2");
    // The coin machine uses the variant set for the seller.
    EXPECT_EQ(rig.coinSaver().record().variant(), Variant::KOVA2);

    IniFile ini(rig.file("devctl.ini"));
    ASSERT_TRUE(ini.load());
    rig.tokenSeller().record().seq = 77;
    // Saving the settings keeps the TransSN read at start; only shutdown writes the current
    // sequence.
    rig.seller->saveSettings(ini);
    EXPECT_EQ(ini.readString("CoinSeller", "TransSN", ""), "300"); // Apply leaves it alone
    rig.seller->shutdown(ini);
    EXPECT_EQ(ini.readInt("CoinSeller", "TransSN", 0), 77);
    EXPECT_EQ(ini.readString("ConfigComm3", "Comm3TypeSub", ""), "KOVA2");
    EXPECT_EQ(ini.readInt("ConfigComm9", "Comm9InCoinForm", 0), 1);
    // Buttons with no setting are saved as 0.
    EXPECT_EQ(ini.readInt("ConfigMachine", "EnableNo_5", -1), 0);
    EXPECT_EQ(ini.readInt("ConfigMachine", "EnableNo_11", 0), 500);
}

TEST(SellerSettings, AVariantNameOfOtherCaseKeepsTheVariantInUseAndIsWrittenBackAsItIs) {
    CoinsRig rig("[ConfigComm3]\nComm3TypeSub=LYY2\n");
    IniFile ini(rig.file("devctl.ini"));
    // Names that differ from a known variant only in case, unknown names and an empty name all
    // keep LYY2 for both devices, and each is written back exactly as read.
    for (const char* other : {"kova2", "Custom", "KOVA3", ""}) {
        ini.loadText(std::string("[ConfigComm3]\nComm3TypeSub=") + other + "\n");
        rig.seller->loadSettings(ini);
        rig.saver->loadSettings(ini);
        EXPECT_EQ(rig.tokenSeller().settings().variant, Variant::LYY2) << other;
        EXPECT_EQ(rig.coinSaver().record().variant(), Variant::LYY2) << other;
        IniFile out(rig.file("out.ini"));
        rig.seller->saveSettings(out);
        EXPECT_EQ(out.readString("ConfigComm3", "Comm3TypeSub", "?"), other);
    }
}

TEST(SellerSettings, ATransSNOf0StartsAtARandomNumberBelow255) {
    // 0, a missing key and 256 (256 % 256 = 0) all lead to a random start of at most 254.
    for (const char* ini : {"[CoinSeller]\nTransSN=0\n", "", "[CoinSeller]\nTransSN=256\n"}) {
        CoinsRig rig(ini);
        EXPECT_LE(rig.tokenSeller().record().seq, 254) << ini;
    }
}

TEST(SellerModule, StatusLabelAndSlot) {
    CoinsRig rig;
    EXPECT_EQ(rig.seller->name(), "seller");
    EXPECT_EQ(rig.seller->slotKind(), 3);
    EXPECT_EQ(*rig.seller->statusLabel(), (StatusLabel{gbk("售币机--末连接"), true}));
    rig.statuses.seller = 0;
    // The connected label shows the statistics, including Timer=5 with the stats ticks at 57;
    // status 2 shows the fault text.
    rig.loop.counters().sellerStatsTicks = 57;
    EXPECT_EQ(*rig.seller->statusLabel(),
              (StatusLabel{gbk("售币机--连接,ID=") + "00000000 OutCoin=0 Timer=5", false}));
    rig.statuses.seller = 2;
    EXPECT_EQ(*rig.seller->statusLabel(), (StatusLabel{gbk("售币机--故障="), false}));
    EXPECT_EQ(rig.saver->saver().record().name(), "Saver4");
    EXPECT_EQ(rig.tokenSeller().record().name(), "Seller3");
}

} // namespace
} // namespace devctl::coins
