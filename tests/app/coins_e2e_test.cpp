// The controller with the simulated token seller and coin deposit machine on their
// pseudo-terminals, through the Qt serial adapter, and a front-end on loopback: a sale, deposits
// with their credits (a repeated report, two reports in one write, a credit before a new job),
// and a restart of the controller in the middle of a deposit.

#include "app/modules.h"
#include "core/codec.h"
#include "devices/coins/module.h"
#include "support/child_process.h"
#include "support/hex_bytes.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace devctl {
namespace {

using frontend::Message;
using test::FrontEnd;
using test::kKey;
using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

class CoinKioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        seller = std::make_unique<test::ChildProcess>("devctl-sim-seller",
                                                      std::vector<std::string>{"--rate", "50"});
        saver = std::make_unique<test::ChildProcess>("devctl-sim-saver",
                                                     std::vector<std::string>{"--idle-ms", "0"});
        const auto sellerPty = seller->lineStartingWith("PTY ");
        const auto saverPty = saver->lineStartingWith("PTY ");
        ASSERT_TRUE(sellerPty && saverPty);
        std::string ini =
            "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
            "\nSignKey=" + kKey + "\n[SerialPorts]\nCOM3=" + sellerPty->substr(4) +
            "\nCOM4=" + saverPty->substr(4) + "\n";
        ini += test::slotsOff({1, 2, 5, 6, 8});
        ini += printer.iniSections();
        test::writeFile(dir.file("devctl.ini"), ini);
        start();
    }
    void TearDown() override {
        if (HasFailure()) {
            QCoreApplication::processEvents();
            for (auto* sim : {seller.get(), saver.get()}) {
                if (sim == nullptr) {
                    continue;
                }
                sim->lineStartingWith("(the rest of the output)");
                for (const auto& l : sim->seen) {
                    std::cerr << "sim: " << l << "\n";
                }
            }
            for (const auto& m : frontEnd.received) {
                std::cerr << "front-end: " << m.serialize() << "\n";
            }
        }
        controller.reset();
    }
    // The program starts over the test's folder: it opens the slots at slow tick 100 and
    // connects to the front-end.
    void start() {
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->logger.setMemoSink(&memo);
        controller->formCreate();
        ticks(100);
        ASSERT_TRUE(controller->serialSlots().isOpen(3));
        ASSERT_TRUE(controller->serialSlots().isOpen(4));
        ASSERT_TRUE(pumpUntil([this] { return controller->frontend().posLinkUp(); }));
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(100);
            controller->loop.slowTick();
            QCoreApplication::processEvents();
        }
    }
    // Slow ticks up to and including the next 23-tick step of the token seller.
    void toNextStep() {
        do {
            ticks(1);
        } while (controller->loop.n() % 23 != 19);
    }
    std::size_t count(int cmd) const {
        std::size_t n = 0;
        for (const Message& m : frontEnd.received) {
            n += m.getInt("cmd") == cmd ? 1 : 0;
        }
        return n;
    }
    const Message& last(int cmd) const {
        for (auto it = frontEnd.received.rbegin(); it != frontEnd.received.rend(); ++it) {
            if (it->getInt("cmd") == cmd) {
                return *it;
            }
        }
        static const Message none;
        return none;
    }
    // A command to the machine's operator and the (last) frame it sends ("TX <hex>..."), which
    // devctl reads before the next command.
    void machine(const std::string& command, const std::string& sends) {
        saver->say(command);
        machineSent(sends);
    }
    void machineSent(const std::string& sends) {
        const auto line = saver->lineStartingWith(sends);
        ASSERT_TRUE(line) << sends;
        const std::string frame = test::bytesOf(line->substr(3, 23));
        ASSERT_TRUE(pumpUntil([&] {
            return coins::frameBytes(deposit().record().received()) == frame;
        })) << *line;
    }
    // The front-end starts a deposit (cmd 501): devctl asks the machine for the first batch and
    // the machine takes it.
    void startDeposit() {
        const std::size_t starts = count(501);
        frontEnd.send(R"({"cmd":501})");
        ASSERT_TRUE(got(501, starts + 1));
        ASSERT_TRUE(saver->lineStartingWith("COUNTING up to 10000"));
        machineSent("TX EA EA 00 00 00");
    }
    // devctl asks for the job's next batch, which the machine takes.
    void nextBatch() {
        ASSERT_TRUE(saver->lineStartingWith("COUNTING up to 8888"));
        machineSent("TX EA EA 00 00 00");
    }
    // Waits until the front-end has `n` messages of `cmd` from devctl.
    bool got(int cmd, std::size_t n) {
        return pumpUntil([&] { return count(cmd) >= n; });
    }
    // The error-log lines that report the loss of a slot's port.
    long portLost(const std::string& port) const {
        const auto& log = memo.lines.at(Memo::RunLog);
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find("CommError Port=" + port + ", ") != std::string::npos;
        });
    }
    coins::CoinSaver& deposit() { return controller->module<coins::SaverModule>()->saver(); }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 9, 0, 0, 0})};
    NullView view;
    QtPlatform platform;
    test::RecordingMemo memo;
    test::UnreachablePrinter printer;
    FrontEnd frontEnd;
    std::unique_ptr<test::ChildProcess> seller;
    std::unique_ptr<test::ChildProcess> saver;
    std::unique_ptr<Controller> controller;
};

TEST_F(CoinKioskTest, ASaleReachesTheSellerAndEndsForTheFrontEndAfter11Steps) {
    EXPECT_NE(std::find(memo.lines[Memo::RunLog].begin(), memo.lines[Memo::RunLog].end(),
                        "Open CoinSeller Comm Port=COM3, Baute=9600, Type=3, Seller=KOVA"),
              memo.lines[Memo::RunLog].end());
    frontEnd.send(R"({"cmd":9,"Coin":12,"Money":"12.00"})");
    ASSERT_TRUE(got(9, 1));
    EXPECT_EQ(last(9).getString("result_code"), "400");
    EXPECT_TRUE(seller->lineStartingWith("RX EA EA 02 00 0C"));
    EXPECT_TRUE(seller->lineStartingWith("PAID 12"));
    // The seller's reports reach devctl before the countdown goes on: the slow ticks below run
    // far faster than real time.
    ASSERT_TRUE(pumpUntil(
        [this] { return !controller->module<coins::SellerModule>()->seller().record().busy; }));
    for (int step = 1; step <= 10; ++step) {
        toNextStep();
    }
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(count(11), 0U);
    toNextStep();
    ASSERT_TRUE(got(11, 1));
    EXPECT_EQ(last(11).getInt("Coin"), 0);
    EXPECT_FALSE(last(11).has("SailCoinStauts")); // two statuses only
    // devctl heard the seller take the request and pay: it asked once, and 12 tokens came out.
    seller->say("status");
    const auto status = seller->lineStartingWith("STATUS ");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "STATUS paying=0 paid=12 orders=1");
    EXPECT_EQ(
        std::count_if(memo.lines[Memo::RunLog].begin(), memo.lines[Memo::RunLog].end(),
                      [](const std::string& l) { return l.ends_with("No coin out, resend!"); }),
        0);
}

TEST_F(CoinKioskTest, ADepositIsCountedReportedOnceAndCredited) {
    startDeposit();
    EXPECT_EQ(last(501).getString("message"), "Start Coin machine");
    machine("pour 5", "TX EA EA 04 00 05");
    ASSERT_TRUE(got(502, 1));
    EXPECT_EQ(last(502).getInt("Coin"), 5);
    machine("pour 7", "TX EA EA 04 00 0C");
    ASSERT_TRUE(got(502, 2));
    EXPECT_EQ(last(502).getInt("Coin"), 12);
    EXPECT_EQ(last(502).getInt("SaveCoinStauts"), 0);
    machine("finish", "TX EA EA 02 00 0C");
    nextBatch();
    EXPECT_EQ(count(503), 0U);
    machine("pour 8", "TX EA EA 04 00 08");
    ASSERT_TRUE(got(502, 3));
    EXPECT_EQ(last(502).getInt("Coin"), 20);
    machine("finish", "TX EA EA 02 00 08");
    nextBatch();
    machine("finish", "TX EA EA 02 00 00");
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(503).getInt("Coin"), 20);
    EXPECT_EQ(last(503).getString("card_id"), "59813557");
    EXPECT_EQ(controller->frontend().awaitingAck(), 2);
    // The machine reports the last batch again: devctl answers it and tells the front-end nothing.
    machine("repeat", "TX EA EA 82 00 00");
    ASSERT_TRUE(saver->lineStartingWith("RX EA EA 00 00 00"));
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(count(503), 1U);

    frontEnd.send(R"({"cmd":504,"savecoin":15})");
    ASSERT_TRUE(got(503, 2));
    const Message& done = last(504);
    EXPECT_EQ(done.getInt("coinnum"), 15);
    EXPECT_EQ(done.getString("message"), gbk("存币成功15"));
    EXPECT_EQ(last(503).getInt("coinnum"), 5);
    EXPECT_EQ(deposit().total(), 5);
    EXPECT_EQ(deposit().base(), 5);
}

// The machine repeats the first batch's report while the second batch is open, then writes the
// second batch's running report and its report at once.
TEST_F(CoinKioskTest, ARepeatedReportAndTwoReportsInOneWriteEndInOneFinalReport) {
    startDeposit();
    machine("pour 12", "TX EA EA 04 00 0C");
    ASSERT_TRUE(got(502, 1));
    machine("finish", "TX EA EA 02 00 0C");
    nextBatch();
    machine("repeat", "TX EA EA 82 00 0C");
    ASSERT_TRUE(saver->lineStartingWith("RX EA EA 00 00 00"));
    ASSERT_TRUE(saver->lineStartingWith("RX EA EA 00 00 00"));
    machine("pour-last 8", "TX EA EA 02 00 08");
    ASSERT_TRUE(got(502, 2));
    EXPECT_EQ(last(502).getInt("Coin"), 20);
    // Answered and counted once: the repeat asked for no batch.
    nextBatch();
    machine("finish", "TX EA EA 02 00 00");
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(503).getInt("Coin"), 20);
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(count(503), 1U);
    EXPECT_EQ(std::count_if(saver->seen.begin(), saver->seen.end(),
                            [](const std::string& l) { return l.starts_with("COUNTING"); }),
              3);
}

// The front-end credits the first deposit with cmd 503; the next deposit counts only its own.
TEST_F(CoinKioskTest, ACreditOf20ThenANewJobOf5Reports5) {
    const auto job = [this](const std::string& pour, const std::string& counted) {
        const std::size_t running = count(502);
        const std::size_t finals = count(503);
        startDeposit();
        machine("pour " + pour, "TX EA EA 04 00 " + counted);
        ASSERT_TRUE(got(502, running + 1));
        machine("finish", "TX EA EA 02 00 " + counted);
        for (int batch = 2; batch <= 3; ++batch) {
            nextBatch();
            machine("finish", "TX EA EA 02 00 00");
        }
        ASSERT_TRUE(got(503, finals + 1));
    };
    job("20", "14");
    EXPECT_EQ(last(503).getInt("Coin"), 20);
    frontEnd.send(R"({"cmd":503,"savecoin":20})");
    ASSERT_TRUE(got(504, 1));
    ASSERT_TRUE(got(503, 2));
    EXPECT_EQ(last(503).getInt("coinnum"), 0);
    job("5", "05");
    EXPECT_EQ(last(502).getInt("Coin"), 5);
    EXPECT_EQ(last(503).getInt("Coin"), 5);
    EXPECT_EQ(deposit().total(), 5);
}

TEST_F(CoinKioskTest, ARestartInTheMiddleOfADepositKeepsTheCountedTotal) {
    startDeposit();
    machine("pour 9", "TX EA EA 04 00 09");
    ASSERT_TRUE(got(502, 1));
    machine("finish", "TX EA EA 02 00 09");
    nextBatch();
    machine("pour 4", "TX EA EA 04 00 04");
    ASSERT_TRUE(got(502, 2));
    EXPECT_EQ(last(502).getInt("Coin"), 13);

    // devctl ends without closing its window (a crash) and starts again in the same folder.
    controller.reset();
    start();
    EXPECT_EQ(deposit().total(), 13);
    machine("pour 3", "TX EA EA 04 00 07");
    ASSERT_TRUE(got(502, 3));
    EXPECT_EQ(last(502).getInt("Coin"), 16);
    machine("finish", "TX EA EA 02 00 07");
    nextBatch();
    machine("finish", "TX EA EA 02 00 00");
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(503).getInt("Coin"), 16);
}

// The seller is unplugged while it pays out: the loss is logged once, the sale ends for the
// front-end with its one sale-end message after the countdown, and nothing asks the (gone)
// seller for the tokens a second time.
TEST_F(CoinKioskTest, ASellerUnpluggedWhilePayingEndsTheSaleOnce) {
    frontEnd.send(R"({"cmd":9,"Coin":100,"Money":"100.00"})");
    ASSERT_TRUE(got(9, 1));
    ASSERT_TRUE(seller->lineStartingWith("PAYING 100"));
    ASSERT_TRUE(seller->lineStartingWith("TX EA EA 04")); // a running count: paying is under way
    ASSERT_TRUE(pumpUntil(
        [this] { return !controller->module<coins::SellerModule>()->seller().unanswered(); }));
    seller.reset();
    ASSERT_TRUE(pumpUntil([this] { return !controller->serialSlots().isOpen(3); }));
    EXPECT_EQ(portLost("COM3"), 1);
    // The sale-end countdown of 100 / 5 + 10 steps of 23 slow ticks, and as long again.
    for (int step = 0; step < 60; ++step) {
        toNextStep();
    }
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(count(11), 1U);
    EXPECT_EQ(last(11).getInt("Coin"), 0);
    EXPECT_EQ(portLost("COM3"), 1);
    // The seller had taken the request and was paying: it is never sent again.
    const auto& log = memo.lines[Memo::RunLog];
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& l) { return l.ends_with("No coin out, resend!"); }),
        0);
    EXPECT_TRUE(controller->frontend().posLinkUp());
}

// The deposit machine is unplugged in the middle of a deposit: the loss is logged once, the
// tokens counted so far stay counted (in memory and in the state file), no final report is
// made up, and the front-end's credit books them once.
TEST_F(CoinKioskTest, ADepositMachineUnpluggedInTheMiddleOfADepositKeepsTheCountedTokens) {
    startDeposit();
    machine("pour 9", "TX EA EA 04 00 09");
    ASSERT_TRUE(got(502, 1));
    saver.reset();
    ASSERT_TRUE(pumpUntil([this] { return !controller->serialSlots().isOpen(4); }));
    EXPECT_EQ(portLost("COM4"), 1);
    ticks(400);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(count(502), 1U);
    EXPECT_EQ(count(503), 0U);
    EXPECT_EQ(deposit().total(), 9);
    EXPECT_NE(test::readFile(dir.file("deposit.state")).find("total=9\n"), std::string::npos);

    frontEnd.send(R"({"cmd":504,"savecoin":9})");
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(504).getInt("coinnum"), 9);
    EXPECT_EQ(last(503).getInt("coinnum"), 0);
    EXPECT_EQ(deposit().total(), 0);
    EXPECT_EQ(portLost("COM4"), 1);
}

} // namespace
} // namespace devctl
