// The card dispenser driving the simulated dispenser program over its pseudo-terminal.

#include "devices/dispenser/operations.h"
#include "tests/devices/dispenser/dispenser_rig.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace devctl::dispenser {
namespace {

using test::DispenserRig;
using Codes = std::vector<int>;

// Generous limits for a loaded machine, reached only when something is wrong; nothing here
// measures speed.
constexpr int kReplyWaitMs = 5000;
// Bytes that follow each other within this gap make one receive chunk. The simulator writes
// the replies to commands sent together in one write.
constexpr int kChunkGapMs = 30;

// The dispenser's end of the port: writes go to the pseudo-terminal, chunks come back.
class PtyPort {
  public:
    explicit PtyPort(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~PtyPort() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes that arrive within kReplyWaitMs, up to a gap of kChunkGapMs.
    std::optional<std::string> chunk() {
        std::string out;
        for (int wait = kReplyWaitMs;; wait = kChunkGapMs) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0) {
                break;
            }
            char buf[512];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out.empty() ? std::nullopt : std::optional<std::string>(out);
    }

  private:
    int fd_;
};

class SimulatorOverPty : public ::testing::Test {
  protected:
    void start(std::vector<std::string> args) {
        args.insert(args.end(), {"--link-file", rig.dir.file("dispenser.link")});
        sim = std::make_unique<test::ChildProcess>("devctl-sim-dispenser", args);
        const auto ptyLine = sim->lineStartingWith("PTY ");
        ASSERT_TRUE(ptyLine) << "the simulator announced no PTY";
        ASSERT_EQ(sim->seen.size(), 1U) << "PTY must be the first line";
        const std::string path = ptyLine->substr(4);
        EXPECT_EQ(test::readFile(rig.dir.file("dispenser.link")), path + "\n");
        port = std::make_unique<PtyPort>(path);
        ASSERT_TRUE(port->isOpen());
        rig.wire = [this](const std::string& bytes) {
            port->write(bytes);
        };
        rig.dispenser.duty33(); // start-up reset
        ASSERT_TRUE(pumpUntil([this] { return rig.dispenser.answered(); }));
        rig.newCodes();
    }
    // Opens the mouth, lets a customer insert a card and polls once.
    void insertDuringCollect() {
        rig.dispenser.setupCollect();
        rig.dispenser.send(kEnableInsertion);
        rig.dispenser.arm(3);
        ASSERT_TRUE(pumpUntil([this] { return rig.dispenser.waitingForCard(); }));
        sim->say("insert 0A0B0C0D0E0F10");
        ASSERT_TRUE(sim->lineStartingWith("OK inserted 0A0B0C0D0E0F10"));
        rig.newCodes();
        rig.dispenser.duty33();
        pumpUntil([this] { return !rig.frontend.sent.empty(); });
    }
    // Hands the chunks the simulator sends to the dispenser until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        while (!done()) {
            const auto c = port->chunk();
            if (!c) {
                return false;
            }
            rig.dispenser.CardMachine_Cmd(*c);
        }
        return true;
    }

    DispenserRig rig;
    std::unique_ptr<test::ChildProcess> sim;
    std::unique_ptr<PtyPort> port;
};

TEST_F(SimulatorOverPty, DispensesACardAndHandsItOut) {
    start({"--cards", "2"});
    rig.dispenser.setupDispense(0);
    rig.dispenser.send(kMoveToReadWrite);
    rig.dispenser.send(kMoveToReadWrite);
    rig.dispenser.arm(2);
    ASSERT_TRUE(pumpUntil([this] { return !rig.frontend.sent.empty(); }));
    EXPECT_EQ(rig.newCodes(), (Codes{9, 9, 7, 4, 6, 8, 2}));
    const auto reports = rig.frontend.withCmd(2);
    ASSERT_EQ(reports.size(), 1U);
    const std::string card = reports[0].message.getString("card_id");
    EXPECT_EQ(card.size(), 14U);

    rig.dispenser.accept();
    ASSERT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 32 30 03 B2  move to mouth"));
    sim->say("status");
    const auto status = sim->lineStartingWith("STATUS ");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("stacker=1 channel=mouth card=" + card), std::string::npos) << *status;
    EXPECT_NE(status->find("ST=110"), std::string::npos) << *status;
    // The simulator logs every frame, the card key masked.
    const auto& seen = sim->seen;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& l) {
        return l.rfind("RX F2 01 00 0E 43 60 33 00 D0 00 01 06 ** ** ** ** ** ** 03", 0) == 0;
    }));
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const std::string& l) {
        return l.find("C4 A1 D6") != std::string::npos;
    }));
}

TEST_F(SimulatorOverPty, CollectsAnInsertedCardIntoTheRecycleBox) {
    start({"--cards", "0"});
    insertDuringCollect();
    EXPECT_EQ(rig.newCodes(), (Codes{3, 5, 4, 6, 8, 2}));
    const auto reports = rig.frontend.withCmd(3);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].message.getString("card_id"), "0A0B0C0D0E0F10");
    rig.dispenser.accept();
    ASSERT_TRUE(sim->lineStartingWith("RX F2 01 00 03 43 32 33 03 B1  move to recycle box"));
    sim->say("status");
    const auto status = sim->lineStartingWith("STATUS ");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("channel=none box=1/"), std::string::npos) << *status;
}

TEST_F(SimulatorOverPty, HandsACollectedCardBackWhenItRefusesTheKey) {
    start({"--cards", "0"});
    sim->say("refuse-key on");
    ASSERT_TRUE(sim->lineStartingWith("OK refuse-key on"));
    insertDuringCollect();
    EXPECT_EQ(rig.newCodes(), (Codes{3, 5, 4, 6, 8, 12}));
    EXPECT_EQ(rig.frontend.withCmd(31).size(), 1U);
    EXPECT_TRUE(rig.frontend.withCmd(3).empty());
}

} // namespace
} // namespace devctl::dispenser
