// The controller on its real transports: the Qt serial adapter on the simulated card
// dispenser's pseudo-terminal, the Qt socket against a front-end on loopback.

#include "app/modules.h"
#include "devices/dispenser/module.h"
#include "messaging/des.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>

namespace devctl {
namespace {

using frontend::Message;
using test::FrontEnd;
using test::kKey;
using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

class KioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<test::ChildProcess>("devctl-sim-dispenser", simArgs());
        const auto pty = sim->lineStartingWith("PTY ");
        ASSERT_TRUE(pty);
        std::string ini =
            "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
            "\nDeviceSN=K7\nSignKey=" + kKey + "\n[SerialPorts]\n" + portName() + "=" +
            pty->substr(4) + "\n[ConfigComm1]\nComm1Port=" + portName() + "\n";
        ini += test::slotsOff({2, 3, 4, 5, 6, 7, 8});
        ini += printer.iniSections();
        test::writeFile(dir.file("devctl.ini"), ini);
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->logger.setMemoSink(&memo);
        controller->logger.debugSwitch(dispenser::kDebugSwitch) = true;
        controller->formCreate();
        // The status loop's delayed start opens the slots at slow tick 100; the front-end link
        // connects from tick 54 on, the dispenser is reset at tick 120 until it answers.
        ticks(100);
        ASSERT_TRUE(controller->devicesStarted());
        ASSERT_TRUE(controller->serialSlots().isOpen(1));
        ASSERT_TRUE(pumpUntil(
            [this] { return frontEnd.peer != nullptr && controller->frontend().posLinkUp(); }));
        ticks(20);
        ASSERT_TRUE(pumpUntil([this] { return dispenser().answered(); }));
    }
    virtual std::vector<std::string> simArgs() const { return {"--cards", "5"}; }
    // The port name of the dispenser's slot in devctl.ini.
    virtual std::string portName() const { return "COM1"; }
    void TearDown() override {
        if (HasFailure()) {
            QCoreApplication::processEvents();
            if (sim) {
                sim->lineStartingWith("(the rest of the output)");
                for (const auto& l : sim->seen) {
                    std::cerr << "sim: " << l << "\n";
                }
            }
            for (const auto& l : memo.lines[Memo::Debug]) {
                std::cerr << "debug: " << l << "\n";
            }
            for (const auto& l : memo.lines[Memo::RunLog]) {
                std::cerr << "run: " << l << "\n";
            }
        }
        controller.reset();
    }
    // Slow ticks of the status loop, with the event loop running in between.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(100);
            controller->loop.slowTick();
            QCoreApplication::processEvents();
        }
    }
    // The simulator's state line, e.g. "STATUS stacker=4 channel=mouth ...".
    std::string simStatus() {
        sim->say("status");
        return sim->lineStartingWith("STATUS ").value_or("");
    }
    void simCommand(const std::string& command, const std::string& answer) {
        sim->say(command);
        ASSERT_TRUE(sim->lineStartingWith(answer)) << command;
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 9, 0, 0, 0})};
    NullView view;
    QtPlatform platform;
    test::RecordingMemo memo;
    test::UnreachablePrinter printer;
    FrontEnd frontEnd;
    std::unique_ptr<test::ChildProcess> sim;
    std::unique_ptr<Controller> controller;
    dispenser::CardDispenser& dispenser() {
        return controller->module<dispenser::DispenserModule>()->dispenser();
    }
};

TEST_F(KioskTest, IssueEndsInAHandOutAfterTheCardNumberIsAnswered) {
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(2) != nullptr; }));
    const Message* reply = frontEnd.find(5);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->getString("result_code"), "400");
    const Message report = *frontEnd.find(2);
    EXPECT_EQ(report.getString("card_id").size(), 14u);
    EXPECT_EQ(report.getString("deveceid"), "K7");
    EXPECT_EQ(report.getString("sign").size(), 32u);
    EXPECT_EQ(controller->frontend().awaitingAck(), 2);

    frontEnd.send(R"({"cmd":2,"result_code":"401"})");
    ASSERT_TRUE(pumpUntil([this] { return dispenser().currentCode() == 13; }));
    EXPECT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 32 30 03 B2"));
    EXPECT_FALSE(dispenser().pending());
    EXPECT_NE(simStatus().find("channel=mouth"), std::string::npos);
}

TEST_F(KioskTest, RefusedKeyGivesCmd21AndRecyclesTheCard) {
    simCommand("refuse-key on", "OK refuse-key");
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(21) != nullptr; }));
    const Message refusal = *frontEnd.find(21);
    EXPECT_EQ(refusal.getString("message"), "passfault");
    EXPECT_EQ(refusal.getString("result_code"), "401");
    ASSERT_TRUE(pumpUntil([this] { return simStatus().find("box=1/") != std::string::npos; }));
    EXPECT_EQ(frontEnd.find(2), nullptr);
}

TEST_F(KioskTest, SilentDispenserTimesOutAfter300SlowTicksAndIsReset) {
    simCommand("silent on", "OK silent");
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(5) != nullptr; }));
    ticks(300);
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(frontEnd.find(21), nullptr);
    ticks(1);
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(21) != nullptr; }));
    pumpUntil([] { return false; }, 200); // lets the serial port write the reset
    const Message timeout = *frontEnd.find(21);
    EXPECT_EQ(timeout.getString("card_id"), "");
    EXPECT_EQ(timeout.getString("deveceid"), "K7");
    EXPECT_FALSE(timeout.has("SailCoinStauts"));                         // two statuses only
    EXPECT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 30 31 03 B1")); // reset
}

TEST_F(KioskTest, CollectTakesACardBackAndReportsCmd3) {
    frontEnd.send(R"({"cmd":6})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(6) != nullptr; }));
    EXPECT_EQ(frontEnd.find(6)->getInt("sign"), 12345677);
    EXPECT_FALSE(frontEnd.find(6)->has("timestamp"));
    ASSERT_TRUE(pumpUntil([this] { return dispenser().waitingForCard(); }));
    simCommand("insert 0A0B0C0D0E0F10", "OK inserted 0A0B0C0D0E0F10");
    for (int i = 0; i < 40 && frontEnd.find(3) == nullptr; ++i) {
        ticks(33);
        pumpUntil([this] { return frontEnd.find(3) != nullptr; }, 3000);
    }
    ASSERT_NE(frontEnd.find(3), nullptr);
    EXPECT_EQ(frontEnd.find(3)->getString("card_id"), "0A0B0C0D0E0F10");
    frontEnd.send(R"({"cmd":3,"result_code":"400"})");
    ASSERT_TRUE(pumpUntil([this] { return simStatus().find("box=1/") != std::string::npos; }));
}

TEST_F(KioskTest, Cmd15ClosesTheMouthBeforeItsReply) {
    frontEnd.send(R"({"cmd":15})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(15) != nullptr; }));
    EXPECT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 33 31 03 B2"));
}

// The dispenser is unplugged while it moves the card of an issue: the port's loss is logged
// once, the issue ends in its one time-out report, and no card number is reported.
TEST_F(KioskTest, ADispenserUnpluggedInTheMiddleOfAnIssueEndsInOneTimeOutReport) {
    simCommand("silent on", "OK silent"); // the move stays under way
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(5) != nullptr; }));
    ASSERT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 32 32 03 B0")); // move to read/write
    sim.reset(); // the device end of the line closes
    ASSERT_TRUE(pumpUntil([this] { return !controller->serialSlots().isOpen(1); }));
    const auto& log = memo.lines[Memo::RunLog];
    const auto lost = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.find("Card CommError Port=COM1, ") != std::string::npos;
        });
    };
    EXPECT_EQ(lost(), 1);
    ticks(310);
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(21) != nullptr; }));
    ticks(310);
    pumpUntil([] { return false; }, 300);
    const auto count = [this](int cmd) {
        return std::count_if(frontEnd.received.begin(), frontEnd.received.end(),
                             [cmd](const Message& m) { return m.getInt("cmd") == cmd; });
    };
    EXPECT_EQ(count(21), 1);
    EXPECT_EQ(count(2), 0);
    EXPECT_EQ(frontEnd.find(21)->getString("message"), "passfault");
    EXPECT_FALSE(dispenser().pending());
    EXPECT_EQ(lost(), 1);
    EXPECT_TRUE(controller->frontend().posLinkUp());
}

// The front-end's connection is reset (RST) after half a command: the half is dropped with an
// error-log line, devctl connects again, and the command sent whole on the new connection runs
// once.
TEST_F(KioskTest, AResetInTheMiddleOfACommandIsLoggedAndTheNextConnectionWorks) {
    const std::size_t before = frontEnd.received.size();
    frontEnd.send(R"({"cmd":5,"messa)");
    ASSERT_TRUE(pumpUntil([this] { return controller->frontend().pendingBytes() > 0; }));
    const linger reset{1, 0}; // close with RST, not FIN
    ASSERT_EQ(setsockopt(static_cast<int>(frontEnd.peer->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &reset, sizeof reset),
              0);
    frontEnd.peer->abort();
    frontEnd.peer = nullptr;
    ASSERT_TRUE(pumpUntil([this] { return !controller->frontend().posLinkUp(); }));
    const auto& log = memo.lines[Memo::RunLog];
    const auto logged = [&](const std::string& part) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logged("PosRead object cut short, 15 bytes discarded"));
    EXPECT_EQ(controller->frontend().pendingBytes(), 0U);

    // The connect schedule brings the link back.
    for (int i = 0; i < 100 && frontEnd.peer == nullptr; ++i) {
        ticks(1);
    }
    ASSERT_TRUE(pumpUntil(
        [this] { return frontEnd.peer != nullptr && controller->frontend().posLinkUp(); }));
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([&] { return frontEnd.find(2, before) != nullptr; }));
    pumpUntil([] { return false; }, 300);
    const auto count = [&](int cmd) {
        return std::count_if(frontEnd.received.begin() + static_cast<std::ptrdiff_t>(before),
                             frontEnd.received.end(),
                             [cmd](const Message& m) { return m.getInt("cmd") == cmd; });
    };
    EXPECT_EQ(count(5), 1);
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(count(21), 0);
    // One card of the five left the stacker.
    EXPECT_EQ(simStatus().rfind("STATUS stacker=4 ", 0), 0U);
}

// A quick dispenser: it answers every command at once, so replies to commands sent close
// together reach the port in one read.
class QuickDispenserKioskTest : public KioskTest {
  protected:
    std::vector<std::string> simArgs() const override { return {"--cards", "30", "--settle", "0"}; }
    // Runs the status loop at its own pace, a slow tick per 100 ms of real time, until `done`
    // holds or `maxTicks` passed.
    template <class F> void runUntil(F done, int maxTicks) {
        for (int i = 0; i < maxTicks && !done(); ++i) {
            ticks(1);
            pumpUntil(done, 100);
        }
    }
    // Slow ticks until the poll sends a status check; false when none came within `maxTicks`.
    bool tickUntilStatusCheck(int maxTicks) {
        for (int i = 0; i < maxTicks && dispenser().currentCode() != 3; ++i) {
            ticks(1);
        }
        return dispenser().currentCode() == 3;
    }
};

TEST_F(QuickDispenserKioskTest, TenIssuesInARowEachEndInTheirReport) {
    for (int issue = 1; issue <= 10; ++issue) {
        SCOPED_TRACE(issue);
        // The poll runs while the kiosk is idle. The dispenser's next three replies, to a status
        // check and to the two moves of the issue ordered right after it, go out in one write.
        ASSERT_TRUE(pumpUntil([this] { return dispenser().currentCode() == 0; }));
        simCommand("merge 3", "OK merge 3");
        ASSERT_TRUE(tickUntilStatusCheck(10));
        const std::size_t from = frontEnd.received.size();
        frontEnd.send(R"({"cmd":5})");
        // A lost step would end in the time-out (cmd 21) within these slow ticks.
        runUntil([&] { return frontEnd.find(2, from) || frontEnd.find(21, from); }, 400);
        ASSERT_NE(frontEnd.find(2, from), nullptr);
        EXPECT_EQ(frontEnd.find(21, from), nullptr);

        // The card goes to the mouth and stays there while the kiosk stands idle, until the
        // poll takes up its status checks again (after 800 slow ticks without a dispenser
        // reply); then the customer takes it.
        const auto& debug = memo.lines[Memo::Debug];
        const auto handOutReplies = [&] {
            return std::count(debug.begin(), debug.end(), "CardMachine_Cmd=13");
        };
        const auto before = handOutReplies();
        frontEnd.send(R"({"cmd":2,"result_code":"400"})");
        ASSERT_TRUE(pumpUntil([&] { return handOutReplies() > before; }));
        EXPECT_EQ(dispenser().currentCode(), 13);
        ASSERT_NE(simStatus().find("channel=mouth"), std::string::npos);
        ASSERT_TRUE(tickUntilStatusCheck(900));
        ASSERT_TRUE(pumpUntil([this] { return dispenser().currentCode() == 0; }));
        EXPECT_EQ(controller->statuses.card, 4);
        simCommand("take", "OK taken");
    }
}

// The front-end's rule for a new card key: 16 bytes whose hex digits 5 to 16 are the key,
// two-key triple DES (K1, K2, K1) under the transport key, as 32 hex digits.
std::string encryptCardKey(const std::string& cardKey) {
    const std::string plain = des::hexToBytes("A5A5" + cardKey + "1122334455667788");
    const des::KeySchedule k1(des::hexToBytes("E3D07A64C1B5F28A"));
    const des::KeySchedule k2(std::string(8, '\0'));
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 8) {
        out += k1.encryptBlock(k2.decryptBlock(k1.encryptBlock(plain.substr(i, 8))));
    }
    return des::hexWithSeparator(out, "");
}

// The dispenser's commands go to its own slot, whatever the slot's port is called.
class KioskOtherPortTest : public KioskTest {
  protected:
    std::string portName() const override { return "COM5"; }
};

TEST_F(KioskOtherPortTest, DispenserOnAPortNamedCom5IssuesACard) {
    frontEnd.send(R"({"cmd":5})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(2) != nullptr; }));
    EXPECT_EQ(frontEnd.find(21), nullptr);
    EXPECT_EQ(frontEnd.find(2)->getString("card_id").size(), 14u);
}

// A dispenser whose cards open only with a key that is not the default card key.
class KioskNewKeyTest : public KioskTest {
  protected:
    std::vector<std::string> simArgs() const override { return {"--key", "112233445566"}; }
    // Issues a card; returns the "cmd" of the outcome: 2 (card read) or 21 (key refused).
    int issue() {
        const std::size_t from = frontEnd.received.size();
        frontEnd.send(R"({"cmd":5})");
        pumpUntil([&] {
            return frontEnd.find(2, from) != nullptr || frontEnd.find(21, from) != nullptr;
        });
        const int outcome = frontEnd.find(2, from) != nullptr    ? 2
                            : frontEnd.find(21, from) != nullptr ? 21
                                                                 : 0;
        if (outcome == 21) { // the refused card drops into the recycle box
            pumpUntil([this] { return dispenser().currentCode() == 0; });
        }
        if (outcome == 2) {
            frontEnd.send(R"({"cmd":2,"result_code":"400"})");
            pumpUntil([this] { return dispenser().currentCode() == 13; });
            simCommand("take", "OK taken");
        }
        return outcome;
    }
    void sendKey(const std::string& value) {
        frontEnd.send(R"({"cmd":7,"result_code":"400","sCardPassword":")" + value + "\"}");
        // The refresh shows the card check value "0000" there on every slow tick.
        pumpUntil([this] { return !view.lblStatus.empty() && view.lblStatus != "0000"; });
    }
};

TEST_F(KioskNewKeyTest, Cmd7WithA32CharacterKeyChangesTheKeyOfTheNextIssue) {
    EXPECT_EQ(issue(), 21);
    const std::string encrypted = encryptCardKey("112233445566");
    ASSERT_EQ(encrypted.size(), 32u);
    for (const std::string& wrongLength : {encrypted.substr(0, 31), encrypted + "0"}) {
        view.lblStatus.clear();
        sendKey(wrongLength);
        EXPECT_EQ(issue(), 21) << wrongLength.size();
    }
    view.lblStatus.clear();
    sendKey(encrypted);
    EXPECT_EQ(view.lblStatus.find("1122"), std::string::npos); // never shown in the clear
    EXPECT_EQ(issue(), 2);
    // The setup page's Apply reads devctl.ini again: the front-end's key stays in use.
    controller->btnSetupApplyClick();
    EXPECT_EQ(controller->module<dispenser::DispenserModule>()->keys().cardKey, "112233445566");
    ASSERT_TRUE(controller->serialSlots().isOpen(1));
    EXPECT_EQ(issue(), 2);
    for (const auto& line : memo.lines[Memo::Debug]) {
        EXPECT_EQ(line.find("112233445566"), std::string::npos) << line;
    }
}

} // namespace
} // namespace devctl
