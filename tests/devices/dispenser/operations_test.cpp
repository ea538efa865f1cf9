#include "core/codec.h"
#include "devices/dispenser/operations.h"
#include "tests/devices/dispenser/dispenser_rig.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::dispenser {
namespace {

using test::DispenserRig;
using Codes = std::vector<int>;

std::string ack(const std::string& frame) {
    return static_cast<char>(kAck) + frame;
}

// A dispenser that has answered its start-up reset and rests idle.
void bringUp(DispenserRig& rig) {
    rig.dispenser.duty33();
    rig.settle();
    ASSERT_TRUE(rig.dispenser.answered());
    ASSERT_EQ(rig.dispenser.currentCode(), kIdle);
    rig.newCodes();
}

TEST(CardDispenserStart, RepeatsTheResetUntilAnsweredThenPollsWhenIdle) {
    DispenserRig rig;
    EXPECT_EQ(rig.dispenser.currentCode(), kReset);
    EXPECT_EQ(rig.statuses.card, -1);
    rig.device.setSilent(true);
    rig.dispenser.duty33();
    rig.dispenser.duty33();
    EXPECT_EQ(rig.newCodes(), (Codes{kReset, kReset}));
    EXPECT_FALSE(rig.dispenser.answered());

    rig.device.setSilent(false);
    rig.dispenser.duty33();
    rig.settle();
    EXPECT_TRUE(rig.dispenser.answered());
    EXPECT_EQ(rig.dispenser.currentCode(), kIdle);
    EXPECT_TRUE(rig.debugHas(gbk("RestCard 发卡机正常")));
    rig.dispenser.duty33();
    EXPECT_EQ(rig.newCodes(), (Codes{kReset}));

    rig.dispenser.poll();
    rig.settle();
    EXPECT_EQ(rig.newCodes(), (Codes{kStatusCheck}));
    EXPECT_EQ(rig.statuses.card, 0);
    EXPECT_EQ(rig.suppressCalls, 1);
}

TEST(CardDispenserStart, AnyPositiveResetReplyCountsAsAnswered) {
    // A reset answered with an empty stacker and a full box still ends the start-up repeats.
    sim::DispenserModel::Options empty;
    empty.cards = 0;
    empty.boxCapacity = 0;
    DispenserRig rig(empty);
    rig.dispenser.duty33();
    rig.settle();
    EXPECT_TRUE(rig.debugHas(gbk("RestCard 发卡机无卡")));
    EXPECT_TRUE(rig.debugHas(gbk("RestCard 回收箱满")));
    EXPECT_TRUE(rig.dispenser.answered());
    rig.dispenser.duty33();
    EXPECT_EQ(rig.codes(), (Codes{kReset}));
}

TEST(CardDispenserPoll, ChecksOnlyWhenIdleOrAfter800SilentTicks) {
    DispenserRig rig;
    bringUp(rig);
    rig.dispenser.send(kHandOut);
    rig.settle();
    ASSERT_EQ(rig.dispenser.currentCode(), kHold);
    rig.newCodes();
    rig.counters.sinceDispenserReply = 800;
    rig.dispenser.poll();
    EXPECT_EQ(rig.newCodes(), Codes{});
    rig.counters.sinceDispenserReply = 801;
    rig.dispenser.poll();
    EXPECT_EQ(rig.newCodes(), (Codes{kStatusCheck}));
    EXPECT_EQ(rig.counters.sinceDispenserReply, 0);
    rig.settle();
    EXPECT_EQ(rig.dispenser.currentCode(), kIdle);
}

TEST(CardDispenserSend, CodeRulesWaitAndDumpSuppression) {
    struct SendCase {
        int code;
        bool writes;
        int currentAfter;
        int suppress;
    };
    const SendCase cases[] = {
        {kIdle, false, kIdle, 0},          {kHold, false, kHold, 0},
        {kMoveToFront, true, kIdle, 0},    {kHandOut, true, kHold, 0},
        {kReplyOk, true, kHold, 0},        {kStatusCheck, true, kStatusCheck, 1},
        {kMoveToBox, true, kMoveToBox, 0}, {kLoadKey, true, kLoadKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DispenserRig rig;
        rig.device.setSilent(true);
        const auto start = rig.clock.monotonicMs();
        EXPECT_TRUE(rig.dispenser.send(c.code));
        EXPECT_EQ(rig.clock.monotonicMs() - start, 20);
        ASSERT_EQ(rig.frames.size(), c.writes ? 1U : 0U);
        if (c.writes) {
            EXPECT_EQ(rig.frames[0].hex, frameHex(c.code, test::kDefaultCardKey));
            EXPECT_EQ(rig.dispenser.previousCode(), c.code);
        }
        EXPECT_EQ(rig.dispenser.currentCode(), c.currentAfter);
        EXPECT_EQ(rig.suppressCalls, c.suppress);
    }
}

TEST(CardDispenserSend, NothingWhileTheDispenserIsDisabled) {
    DispenserRig rig;
    rig.settings.slots[1].use = false;
    const auto start = rig.clock.monotonicMs();
    rig.dispenser.send(kMoveToReadWrite);
    rig.dispenser.duty33();
    rig.dispenser.poll();
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.clock.monotonicMs(), start);
}

TEST(CardDispenserSend, AFailedWriteIsLoggedWithoutTheKeyAndStopsTheChain) {
    DispenserRig rig;
    rig.failWrites = true;
    EXPECT_FALSE(rig.dispenser.send(kLoadKey));
    EXPECT_FALSE(rig.dispenser.send(kMoveToReadWrite));
    rig.failWrites = false;
    rig.keys.cardKey = "C4A1D6C4A1"; // no longer 12 digits: the frame cannot be built
    EXPECT_FALSE(rig.dispenser.send(kVerifyKey));
    EXPECT_TRUE(rig.frames.empty());

    const std::string errors = test::readFile(rig.log.logDir() + "/" + rig.log.fileName(kLogError));
    EXPECT_NE(errors.find("CardMachine_SendCmd code=6 "), std::string::npos);
    EXPECT_NE(errors.find("CardMachine_SendCmd code=9 write failed"), std::string::npos);
    EXPECT_NE(errors.find("CardMachine_SendCmd code=8 "), std::string::npos);
    EXPECT_EQ(errors.find("C4A1D6C4A1"), std::string::npos);
    for (const auto& [memo, lines] : rig.memo.lines) {
        for (const auto& l : lines) {
            EXPECT_EQ(l.find("C4A1D6C4A1"), std::string::npos) << l;
        }
    }
}

TEST(CardDispenserReplies, ShortAndNegativeRepliesChangeNothing) {
    DispenserRig rig;
    rig.device.setSilent(true);
    rig.dispenser.send(kMoveToReadWrite);
    rig.newCodes();
    rig.counters.sinceDispenserReply = 50;
    rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x32, 0x32, {'2', '2', '0'})).substr(0, 7));
    EXPECT_EQ(rig.counters.sinceDispenserReply, 0);
    EXPECT_FALSE(rig.debugHas("CardMachine_Cmd=9"));
    rig.dispenser.CardMachine_Cmd(ack(negativeReply(0x32, 0x32, "10")));
    EXPECT_TRUE(rig.debugHas("CardMachine_Cmd=9"));
    EXPECT_EQ(rig.dispenser.currentCode(), kMoveToReadWrite);
    EXPECT_EQ(rig.newCodes(), Codes{});
    EXPECT_FALSE(rig.dispenser.answered());
    rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x32, 0x32, {'2', '2', '0'})));
    EXPECT_EQ(rig.newCodes(), (Codes{kPowerOff}));
}

TEST(CardDispenserReplies, StatusCheckSetsTheStatusAndTheCode) {
    struct StatusCase {
        const char* name;
        Status status;
        bool collect;
        int card;
        int current;
        Codes sends;
    };
    const StatusCase cases[] = {
        {"normal", {'0', '2', '0'}, false, 0, kIdle, {}},
        {"normal while waiting", {'0', '2', '0'}, true, 0, kStatusCheck, {}},
        {"card at the mouth", {'1', '2', '0'}, false, 4, kIdle, {}},
        {"few cards", {'0', '1', '0'}, false, 1, kIdle, {}},
        {"stacker empty while waiting", {'0', '0', '0'}, true, 2, kStatusCheck, {}},
        {"box full while waiting", {'0', '2', '1'}, true, 3, kStatusCheck, {}},
        {"returned card inside", {'2', '2', '0'}, true, -1, kDisableInsertion, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DispenserRig rig;
        rig.device.setSilent(true);
        if (c.collect) {
            rig.dispenser.setupCollect();
            rig.dispenser.send(kEnableInsertion);
            rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x33, 0x30, {'0', '2', '0'})));
            ASSERT_TRUE(rig.dispenser.waitingForCard());
            rig.statuses.card = -1;
        }
        rig.dispenser.send(kStatusCheck);
        rig.newCodes();
        rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x31, 0x30, c.status)));
        EXPECT_EQ(rig.statuses.card, c.card);
        EXPECT_EQ(rig.dispenser.currentCode(), c.current);
        EXPECT_EQ(rig.newCodes(), c.sends);
    }
}

TEST(CardDispenserReplies, ReadSetsTheStackerAndBoxStatus) {
    struct ReadCase {
        Status status;
        int card;
        bool reported;
    };
    const ReadCase cases[] = {
        {{'2', '0', '0'}, 2, true},
        {{'2', '1', '0'}, 1, true},
        {{'0', '2', '1'}, 3, false},
        {{'0', '2', '0'}, -1, false},
    };
    const std::string block("\x04\x11\x22\x33\x44\x55\x66\0\0\0\0\0\0\0\0\0\x90\x00", 18);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string() + c.status.st0 + c.status.st1 + c.status.st2);
        DispenserRig rig;
        rig.device.setSilent(true);
        rig.dispenser.send(kReadCard);
        rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x60, 0x33, c.status, block)));
        EXPECT_EQ(rig.statuses.card, c.card);
        EXPECT_EQ(rig.frontend.withCmd(2).size(), c.reported ? 1U : 0U);
        EXPECT_EQ(rig.dispenser.lastCardNumber(), c.reported ? "04112233445566" : "");
        EXPECT_EQ(rig.dispenser.currentCode(), kReadCard);
    }
}

TEST(CardDispenserReplies, APollAnsweredInOneChunkWithBothMovesStillIssuesTheCard) {
    // A quick dispenser answers the poll's status check and the two moves of an issue so close
    // together that the three replies make one receive chunk.
    DispenserRig rig;
    bringUp(rig);
    rig.dispenser.poll();
    rig.dispenser.setupDispense(0);
    rig.dispenser.send(kMoveToReadWrite);
    rig.dispenser.send(kMoveToReadWrite);
    rig.dispenser.arm(2);
    rig.settle();
    EXPECT_EQ(rig.newCodes(), (Codes{kStatusCheck, kMoveToReadWrite, kMoveToReadWrite, kPowerOff,
                                     kActivate, kLoadKey, kVerifyKey, kReadCard}));
    EXPECT_EQ(rig.frontend.withCmd(2).size(), 1U);
}

TEST(CardDispenserReplies, StatusLinesOnlyWhileTheSwitchIsOn) {
    for (const bool on : {true, false}) {
        DispenserRig rig;
        rig.log.debugSwitch(kDebugSwitch) = on;
        rig.device.setSilent(true);
        rig.dispenser.send(kStatusCheck);
        rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x31, 0x30, {'0', '1', '1'})));
        EXPECT_EQ(rig.debugHas(gbk("CheckStauts卡箱卡不足")), on);
        EXPECT_EQ(rig.debugHas(gbk("CheckStauts 回收箱满")), on);
        EXPECT_EQ(rig.debugLines().empty(), !on);
    }
}

TEST(CardDispenserHold, OnlyASecondAckReleasesTheHandOut) {
    DispenserRig rig;
    rig.device.setSilent(true);
    rig.dispenser.send(kHandOut);
    EXPECT_EQ(rig.dispenser.currentCode(), kHold);
    const std::string handOutReply = positiveReply(0x32, 0x30, {'2', '2', '0'});
    rig.dispenser.CardMachine_Cmd(ack(handOutReply));
    EXPECT_EQ(rig.dispenser.currentCode(), kHold);
    rig.dispenser.CardMachine_Cmd(ack(ack(handOutReply)));
    EXPECT_EQ(rig.dispenser.currentCode(), kHandOut);
    rig.newCodes();
    // The hand-out reply now reaches its handler: the card is still inside, so it is read again.
    rig.dispenser.CardMachine_Cmd(ack(handOutReply));
    EXPECT_EQ(rig.newCodes(), (Codes{kActivate}));
}

TEST(CardDispenserInsertionWait, EveryWaitPollsTwentyOneTimes) {
    DispenserRig rig;
    bringUp(rig);
    for (int wait = 0; wait < 2; ++wait) {
        SCOPED_TRACE(wait);
        rig.dispenser.setupCollect();
        rig.dispenser.send(kEnableInsertion);
        rig.settle();
        ASSERT_TRUE(rig.dispenser.waitingForCard());
        rig.newCodes();
        for (int tick = 0; tick < 30; ++tick) {
            rig.dispenser.duty33();
            rig.settle();
        }
        EXPECT_EQ(rig.newCodes(), Codes(21, kStatusCheck));
        EXPECT_FALSE(rig.dispenser.waitingForCard());
        EXPECT_EQ(rig.dispenser.currentCode(), kIdle);
    }
}

TEST(CardDispenserInsertionWait, ACardInsertedWhileTheMouthOpensEndsTheWaitUnread) {
    DispenserRig rig;
    bringUp(rig);
    ASSERT_TRUE(rig.device.insertCard("0A0B0C0D0E0F10"));
    rig.dispenser.setupCollect();
    rig.dispenser.send(kEnableInsertion);
    rig.settle();
    EXPECT_FALSE(rig.dispenser.waitingForCard());
    EXPECT_EQ(rig.newCodes(), (Codes{kEnableInsertion}));
    EXPECT_EQ(rig.dispenser.currentCode(), kEnableInsertion);
}

TEST(CardDispenserTimeout, AnswersAfter300TicksAndResets) {
    struct TimeoutCase {
        int expectedReply;
        int cmd;
    };
    for (const auto& c : {TimeoutCase{2, 21}, TimeoutCase{3, 31}, TimeoutCase{13, 31}}) {
        SCOPED_TRACE(c.expectedReply);
        DispenserRig rig;
        rig.device.setSilent(true);
        rig.statuses = {0, 1, 0, 0};
        rig.dispenser.arm(c.expectedReply);
        for (int tick = 1; tick <= 300; ++tick) {
            rig.dispenser.timeoutDuty();
        }
        EXPECT_TRUE(rig.frontend.sent.empty());
        EXPECT_EQ(rig.dispenser.labelSuffix(), " OutCard Timeout=60");
        rig.dispenser.timeoutDuty();
        ASSERT_EQ(rig.frontend.sent.size(), 1U);
        const auto& [m, options] = rig.frontend.sent[0];
        EXPECT_EQ(m.serialize(), "{\"card_id\":\"\",\"cmd\":" + std::to_string(c.cmd) +
                                     ",\"deveceid\":\"SIM0001\",\"message\":\"passfault\","
                                     "\"PrintStauts\":1,\"result_code\":\"401\","
                                     "\"SaiLCardStauts\":0}");
        EXPECT_TRUE(options.unchecked);
        EXPECT_TRUE(options.restartSinceHeartbeat);
        EXPECT_FALSE(options.awaitAnswer);
        EXPECT_TRUE(rig.debugHasLines({"Send outcard timeout reply", m.serialize()}));
        EXPECT_EQ(rig.newCodes(), (Codes{kReset}));
        EXPECT_FALSE(rig.dispenser.pending());
        EXPECT_EQ(rig.dispenser.labelSuffix(), " OutCard Timeout=0");
        for (int tick = 0; tick < 400; ++tick) {
            rig.dispenser.timeoutDuty();
        }
        EXPECT_EQ(rig.frontend.sent.size(), 1U);
    }
}

TEST(CardDispenserTestButtons, SendTheirCodeAndMarkTheContinuation) {
    struct ButtonCase {
        TestButton button;
        int code;
        bool continuation;
    };
    const ButtonCase cases[] = {
        {TestButton::sailcard, 9, true},
        {TestButton::sailcardNext, 12, false},
        {TestButton::sailcardNext2, 11, true},
        {TestButton::btnEnableRecCard, 15, true},
        {TestButton::btnDisenableRecCard, 5, true},
        {TestButton::MoveToRecBox, 10, false},
        {TestButton::btnCheckCard, 3, true},
        {TestButton::Button3, 7, true},
        {TestButton::btnResetCardMach, 1, true},
        {TestButton::btnCardReset, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DispenserRig rig;
        rig.device.setSilent(true);
        rig.dispenser.testButton(c.button);
        EXPECT_EQ(rig.codes(), (Codes{c.code}));
        EXPECT_EQ(rig.dispenser.testContinuation(), c.continuation);
    }
}

TEST(CardDispenserTestButtons, AStaffReadHandsTheCardOutWithoutTheFrontEnd) {
    DispenserRig rig;
    bringUp(rig);
    const std::size_t first = rig.frames.size();
    auto previous = rig.clock.monotonicMs();
    rig.dispenser.sailcardClick();
    rig.settle();
    EXPECT_EQ(rig.newCodes(), (Codes{9, 7, 4, 6, 8, 2, 12}));
    EXPECT_EQ(rig.device.position(), sim::DispenserModel::Position::Mouth);
    EXPECT_FALSE(rig.dispenser.testContinuation());
    ASSERT_EQ(rig.frontend.sent.size(), 1U);
    EXPECT_EQ(rig.frontend.sent[0].message.getInt("cmd"), 2);
    EXPECT_EQ(rig.events.back(), "msg:2");
    // Every command waits 20 ms after the one before.
    for (std::size_t i = first; i < rig.frames.size(); ++i) {
        EXPECT_GE(rig.frames[i].atMs - previous, 20);
        previous = rig.frames[i].atMs;
    }
}

TEST(CardDispenserTestButtons, ActivateTestShowsTheSerialAndWaitsForACard) {
    const std::string data("\x00\x44\x00\x07\xDE\xAD\xBE\xEF\x08", 9);
    for (const char st0 : {'0', '2'}) {
        DispenserRig rig;
        rig.device.setSilent(true);
        rig.dispenser.btnCardResetClick();
        rig.dispenser.CardMachine_Cmd(ack(positiveReply(0x60, 0x30, {st0, '2', '0'}, data)));
        EXPECT_TRUE(rig.debugHas("CardReset CardSN=DEADBEEF"));
        EXPECT_EQ(rig.dispenser.waitingForCard(), st0 == '0');
    }
}

} // namespace
} // namespace devctl::dispenser
