// The simulated token seller and coin deposit machine: in-process against the controller's own
// device records, and as programs on their pseudo-terminals.

#include "sim/coins/model.h"
#include "support/child_process.h"
#include "support/hex_bytes.h"
#include "tests/devices/coins/coins_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace devctl::sim {
namespace {

using test::bytesOf;
using test::spaced;
using Frames = std::vector<std::string>;

Frames framesOf(const std::string& bytes) {
    Frames out;
    for (std::size_t i = 0; i < bytes.size(); i += coins::kFrameSize) {
        out.push_back(spaced(bytes.substr(i, coins::kFrameSize)));
    }
    return out;
}

TEST(FrameReader, FramesSplitMergedAndAmongGarbage) {
    coins::FrameReader r(0xEA);
    const auto text = [](const std::vector<std::optional<coins::Frame>>& items) {
        std::vector<std::string> out;
        for (const auto& f : items) {
            out.push_back(f ? spaced(coins::frameBytes(*f)) : "skipped");
        }
        return out;
    };
    EXPECT_EQ(text(r.feed(bytesOf("00 EA EA 02 00"))), Frames{"skipped"});
    EXPECT_EQ(text(r.feed(bytesOf("0C 2A 00 38 EA EA 03 00 00 01 00 04 EA"))),
              (Frames{"EA EA 02 00 0C 2A 00 38", "EA EA 03 00 00 01 00 04"}));
    EXPECT_EQ(r.skipped(), 1U);
    // A start whose checksum fails is skipped byte by byte: one run of skipped bytes.
    EXPECT_EQ(text(r.feed(bytesOf("EA 02 00 0C 2A 00 39 EA EA 00 00 00 01 00 01 05"))),
              (Frames{"skipped", "EA EA 00 00 00 01 00 01", "skipped"}));
    EXPECT_EQ(r.skipped(), 10U);
}

// The seller model and the controller's seller side, frame for frame without a line between,
// on the virtual clock: what the seller pays for a sale.
TEST(SellerModel, ASaleIsPaidOnceWhetherTheSellersAnswersArriveOrNot) {
    struct Case {
        const char* what;
        bool answersLost; // the seller's answers never reach the controller
    };
    for (const Case c : {Case{"answers heard", false}, Case{"answers lost", true}}) {
        test::CoinsRig rig;
        SellerModel seller({coins::Variant::KOVA, 10});
        std::size_t sent = 0;
        rig.frontend.deliver(frontend::Message().set("cmd", 9).set("Coin", 12));
        for (int tick = 0; tick < 14 * 23; ++tick) {
            std::string bytes;
            for (; sent < rig.sellerFrames.size(); ++sent) {
                bytes += bytesOf(rig.sellerFrames[sent]);
            }
            SimOutput out = seller.receive(bytes);
            out.append(seller.advance(100));
            if (!c.answersLost && !out.bytes.empty()) {
                rig.seller->receive(3, out.bytes);
            }
            rig.ticks(1);
        }
        EXPECT_EQ(seller.paidTotal(), 12) << c.what;
        EXPECT_EQ(seller.orders(), 1) << c.what;
        EXPECT_EQ(rig.sent(11).size(), 1U) << c.what;
    }
}

TEST(SellerModel, PaysEachRequestOnceWithRunningReportsAndRefusesOneWhileItPays) {
    SellerModel seller({coins::Variant::KOVA, 10});
    SimOutput out = seller.receive(bytesOf("EA EA 02 00 0C 2A 00 38"));
    EXPECT_EQ(framesOf(out.bytes), Frames{"EA EA 00 00 00 2A 00 2A"});
    EXPECT_EQ(out.lines.back(), "PAYING 12");
    out = seller.receive(bytesOf("EA EA 02 00 0C 2B 00 39"));
    EXPECT_EQ(framesOf(out.bytes), Frames{"EA EA 01 00 00 2A 00 2B"});
    // The repetition of the request it pays is not paid again.
    out = seller.receive(bytesOf("EA EA 82 00 0C 2A 00 B8"));
    EXPECT_EQ(framesOf(out.bytes), Frames{"EA EA 00 00 00 2A 00 2A"});
    EXPECT_TRUE(seller.advance(50).bytes.empty());
    EXPECT_EQ(framesOf(seller.advance(50).bytes), Frames{"EA EA 04 00 01 2A 00 2F"});
    EXPECT_EQ(framesOf(seller.advance(250).bytes), Frames{"EA EA 04 00 03 2A 00 31"});
    EXPECT_EQ(framesOf(seller.advance(750).bytes), Frames{"EA EA 04 00 0B 2A 00 39"});
    out = seller.advance(100);
    EXPECT_EQ(framesOf(out.bytes), Frames{"EA EA 02 00 0C 2A 00 38"});
    EXPECT_EQ(out.lines.front(), "PAID 12 (12 in all)");
    // Once paid, its repetition gets the result OK and the final report again.
    out = seller.receive(bytesOf("EA EA 82 00 0C 2A 00 B8"));
    EXPECT_EQ(framesOf(out.bytes), (Frames{"EA EA 00 00 00 2A 00 2A", "EA EA 82 00 0C 2A 00 B8"}));
    EXPECT_FALSE(seller.paying());
    EXPECT_EQ(seller.orders(), 1);
    // The repetition of a request it never got is a request.
    out = seller.receive(bytesOf("EA EA 82 00 05 2B 00 B2"));
    EXPECT_EQ(out.lines.back(), "PAYING 5");
    EXPECT_EQ(seller.orders(), 2);
    seller.advance(1000);
    EXPECT_EQ(seller.paidTotal(), 17);
    // A link probe gets a result OK; silent, the seller does nothing.
    EXPECT_EQ(framesOf(seller.receive(bytesOf("EA EA 02 00 00 2B 00 2D")).bytes),
              Frames{"EA EA 00 00 00 2B 00 2B"});
    seller.setSilent(true);
    out = seller.receive(bytesOf("EA EA 02 00 05 2C 00 33"));
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.lines, std::vector<std::string>{"RX EA EA 02 00 05 2C 00 33  request 5"});
}

// The machine model and the controller's deposit side, frame for frame without a line between.
TEST(SaverModel, ACountingJobWithTheController) {
    test::CoinsRig rig;
    SaverModel machine({coins::Variant::KOVA, 0, 0});
    std::size_t sent = 0;
    const auto toMachine = [&] {
        std::string bytes;
        for (; sent < rig.saverFrames.size(); ++sent) {
            bytes += bytesOf(rig.saverFrames[sent]);
        }
        const SimOutput out = machine.receive(bytes);
        if (!out.bytes.empty()) {
            rig.saver->receive(4, out.bytes);
        }
    };
    const auto fromMachine = [&](const SimOutput& out) {
        for (std::size_t at = 0; at < out.bytes.size(); at += coins::kFrameSize) {
            rig.saver->receive(4, out.bytes.substr(at, coins::kFrameSize));
            toMachine();
        }
    };
    rig.frontend.deliver(frontend::Message().set("cmd", 501));
    toMachine();
    EXPECT_TRUE(machine.counting());
    fromMachine(machine.pour(7));
    fromMachine(machine.pour(5));
    fromMachine(machine.finish()); // batch 1: 12
    EXPECT_TRUE(machine.counting());
    fromMachine(machine.pour(8));
    fromMachine(machine.finish()); // batch 2: 8
    fromMachine(machine.finish()); // batch 3: nothing more
    EXPECT_FALSE(machine.counting());
    EXPECT_EQ(rig.sent(502).back().message.getInt("Coin"), 20);
    ASSERT_EQ(rig.sent(503).size(), 1U);
    EXPECT_EQ(rig.sent(503)[0].message.getInt("Coin"), 20);
    fromMachine(machine.repeat());
    EXPECT_EQ(rig.sent(503).size(), 1U);
    EXPECT_EQ(machine.total(), 20);
}

// A machine with nothing in its hopper waits for the customer's first tokens; once a customer
// poured, a quiet batch ends, until the customer has gone.
TEST(SaverModel, ABatchWaitsForTheFirstPourOfACustomer) {
    SaverModel machine({coins::Variant::KOVA, 3000, 0});
    const auto request = [&](const char* frame) {
        EXPECT_EQ(framesOf(machine.receive(bytesOf(frame)).bytes).size(), 1U) << frame;
    };
    request("EA EA 02 27 10 01 00 3A");
    EXPECT_TRUE(machine.advance(60000).bytes.empty());
    EXPECT_TRUE(machine.counting());
    EXPECT_EQ(framesOf(machine.pour(20).bytes), Frames{"EA EA 04 00 14 01 00 19"});
    EXPECT_TRUE(machine.advance(2900).bytes.empty());
    EXPECT_EQ(framesOf(machine.advance(100).bytes), Frames{"EA EA 02 00 14 01 00 17"});
    machine.advance(2000); // the controller asks for the next batch within about 2 s
    request("EA EA 02 22 B8 02 00 DE");
    EXPECT_EQ(framesOf(machine.advance(3000).bytes), Frames{"EA EA 02 00 00 02 00 04"});
    machine.advance(2000);
    request("EA EA 02 22 B8 03 00 DF");
    EXPECT_EQ(framesOf(machine.advance(3000).bytes), Frames{"EA EA 02 00 00 03 00 05"});
    const SimOutput gone = machine.advance(SaverModel::kLeaveMs);
    EXPECT_EQ(gone.lines,
              std::vector<std::string>{"the customer has gone: the next batch waits for tokens"});
    request("EA EA 02 27 10 04 00 3D");
    EXPECT_TRUE(machine.advance(60000).bytes.empty());
    // The last tokens of a batch: the running report and the batch's report in one write.
    EXPECT_EQ(framesOf(machine.pourLast(5).bytes),
              (Frames{"EA EA 04 00 05 04 00 0D", "EA EA 02 00 05 04 00 0B"}));
    EXPECT_FALSE(machine.counting());
}

TEST(SaverModel, BatchLimitQuietTimeHeartbeatsAndGarble) {
    SaverModel machine({coins::Variant::KOVA2, 1000, 500});
    SimOutput out = machine.receive(bytesOf("FA FA 02 00 0A 00 00 0C")); // up to 10
    EXPECT_EQ(framesOf(out.bytes), Frames{"FA FA 00 00 00 00 00 00"});
    out = machine.pour(14);
    EXPECT_EQ(framesOf(out.bytes), (Frames{"FA FA 04 00 0A 00 00 0E", "FA FA 02 00 0A 00 00 0C"}));
    EXPECT_FALSE(machine.counting());
    machine.receive(bytesOf("FA FA 02 22 B8 00 00 DC"));
    out = machine.advance(400); // a customer poured: the quiet time runs
    EXPECT_TRUE(out.bytes.empty());
    out = machine.advance(600); // quiet for 1000 ms, and a heartbeat is due
    EXPECT_EQ(framesOf(out.bytes), (Frames{"FA FA 02 00 00 00 00 02", "FA FA 03 00 00 00 00 03"}));
    EXPECT_EQ(framesOf(machine.garble().bytes), Frames{"FA FA 02 00 00 00 00 03"});
    EXPECT_EQ(framesOf(machine.repeat().bytes), Frames{"FA FA 82 00 00 00 00 82"});
    EXPECT_EQ(framesOf(machine.heartbeat(true).bytes), Frames{"FA FA 83 00 00 00 00 83"});
    EXPECT_EQ(machine.pour(3).lines,
              std::vector<std::string>{"ERR not counting: the tokens come back out"});
}

// The machine's program on its pseudo-terminal, as devctl's slot sees it.
TEST(SaverProgram, AnswersARequestAndReportsPouredTokens) {
    test::ChildProcess sim("devctl-sim-saver", {"--idle-ms", "0"});
    const auto pty = sim.lineStartingWith("PTY ");
    ASSERT_TRUE(pty);
    const int fd = open(pty->substr(4).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const std::string request = bytesOf("EA EA 02 27 10 01 00 3A");
    ASSERT_EQ(write(fd, request.data(), request.size()), 8);
    EXPECT_TRUE(sim.lineStartingWith("RX EA EA 02 27 10 01 00 3A  request 10000"));
    EXPECT_TRUE(sim.lineStartingWith("TX EA EA 00 00 00 01 00 01  result OK"));
    sim.say("pour 9");
    EXPECT_TRUE(sim.lineStartingWith("TX EA EA 04 00 09 01 00 0E  running report 9"));
    std::string got;
    while (got.size() < 16) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(spaced(got), "EA EA 00 00 00 01 00 01 EA EA 04 00 09 01 00 0E");
    sim.say("nonsense");
    EXPECT_TRUE(sim.lineStartingWith("ERR unknown command"));
    close(fd);
}

} // namespace
} // namespace devctl::sim
