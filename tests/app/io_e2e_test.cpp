// The controller with the simulated IO board on its pseudo-terminal, through the Qt serial
// adapter: the start-up lights when slot 8 opens, sensor reports, the idle lights at close, and
// the board going away.

#include "app/modules.h"
#include "devices/io/controller.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace devctl {
namespace {

using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

// Each test gets its own IO board simulator and temporary directory. The controller sees the
// board's pseudo-terminal as COM8, with slots 1 to 6 switched off in devctl.ini. The fixture
// drives the controller's slow ticks by hand until slot 8 is open.
class IoKioskTest : public ::testing::Test {
  protected:
    // The order matters. The board must print its "PTY " line before devctl.ini can name its path.
    // The file must be written before the Controller is built on the same directory.
    void SetUp() override {
        board = std::make_unique<test::ChildProcess>("devctl-sim-io", std::vector<std::string>{});
        const auto pty = board->lineStartingWith("PTY ");
        ASSERT_TRUE(pty);
        // substr(4) drops the four-character "PTY " prefix, so "PTY /dev/pts/5" gives
        // COM8=/dev/pts/5.
        std::string ini = "[SerialPorts]\nCOM8=" + pty->substr(4) + "\n";
        ini += test::slotsOff({1, 2, 3, 4, 5, 6});
        ini += printer.iniSections();
        test::writeFile(dir.file("devctl.ini"), ini);
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        // The memo sink is attached before formCreate, so the run log that runLogHas and the tests
        // read also holds the start-up messages.
        controller->logger.setMemoSink(&memo);
        controller->formCreate();
        // Each pass moves the virtual clock 100 ms before the slow tick, so the loop covers ten
        // seconds of virtual time without running the Qt event loop.
        for (int i = 0; i < 100; ++i) { // the slots open at slow tick 100
            clock.advance(100);
            controller->loop.slowTick();
        }
        // An assertion failing in SetUp skips the test body, so every test can assume slot 8 is
        // open.
        ASSERT_TRUE(controller->serialSlots().isOpen(8));
    }
    void TearDown() override {
        // On failure, one more lineStartingWith call collects the board's further output into
        // seen, and every line seen is written to stderr.
        if (HasFailure() && board) {
            board->lineStartingWith("(the rest of the output)");
            for (const auto& l : board->seen) {
                std::cerr << "board: " << l << "\n";
            }
        }
        // The controller is destroyed here, while the board process is still alive unless a test
        // has already reset it.
        controller.reset();
    }
    io::IoController& io() { return *controller->module<io::IoController>(); }
    // The board's lines up to and including the first that starts with `last`.
    std::vector<std::string> boardLinesUpTo(const std::string& last) {
        // Clearing seen first limits the result to lines read by this call; a missed `last` is
        // only an EXPECT failure, so the lines read are still returned.
        board->seen.clear();
        EXPECT_TRUE(board->lineStartingWith(last)) << last;
        return board->seen;
    }
    bool runLogHas(const std::string& text) const {
        const auto& lines = memo.lines.at(Memo::RunLog);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 9, 0, 0, 0})};
    NullView view;
    QtPlatform platform;
    test::RecordingMemo memo;
    test::UnreachablePrinter printer;
    std::unique_ptr<test::ChildProcess> board;
    std::unique_ptr<Controller> controller;
};

TEST_F(IoKioskTest, TheBoardShowsTheStartupPatternWhenSlot8Opens) {
    // The list must match exactly, in order: twelve frames ending at output 11, with output 10's
    // off frame appearing twice.
    const std::vector<std::string> expected = {
        "RX F1 02 0A  output 1 blinking (0A)", "RX F2 00 00  output 2 off",
        "RX F3 02 0A  output 3 blinking (0A)", "RX F4 00 00  output 4 off",
        "RX F5 02 0A  output 5 blinking (0A)", "RX F6 00 00  output 6 off",
        "RX F7 02 0A  output 7 blinking (0A)", "RX F8 00 00  output 8 off",
        "RX F9 02 0A  output 9 blinking (0A)", "RX FA 00 00  output 10 off",
        "RX FA 00 00  output 10 off",          "RX FB 00 00  output 11 off",
    };
    EXPECT_EQ(boardLinesUpTo("RX FB 00 00"), expected);
    const auto& runLog = memo.lines.at(Memo::RunLog);
    const auto open =
        std::find(runLog.begin(), runLog.end(), "Open IOCtrl Comm Port=COM8, Baute=9600, Type=8");
    ASSERT_NE(open, runLog.end());
    // The success message has to be the run-log entry directly after the open message.
    EXPECT_EQ(*(open + 1), "  Open IOCtrl success!");
}

TEST_F(IoKioskTest, ASensorChangeOnTheBoardReachesTheControllerAndItsLink) {
    // Before the board has reported anything, the link is not shown as up.
    EXPECT_FALSE(io().linkUp());

    // The test first waits for the board's own TX line, then pumps the Qt event loop so the serial
    // adapter can deliver the bytes to the controller.
    board->say("on 1");
    ASSERT_TRUE(board->lineStartingWith("TX E1 01 00  sensor 1 on"));
    ASSERT_TRUE(pumpUntil([this] { return io().sensor(1); }));
    EXPECT_TRUE(io().linkUp());
    EXPECT_FALSE(io().statusLabel()->red);

    // A second sensor turning on and the first turning off must both reach the controller, and the
    // link must stay up throughout.
    board->say("on 3");
    ASSERT_TRUE(pumpUntil([this] { return io().sensor(3); }));
    board->say("off 1");
    ASSERT_TRUE(pumpUntil([this] { return !io().sensor(1); }));
    EXPECT_TRUE(io().linkUp());
}

TEST_F(IoKioskTest, TwoReportsInOneChunkAreLoggedAndTakeNoEffect) {
    // "two" makes the board send two reports at once. The controller logs the joined bytes
    // E10000E30000 as ignored and the link stays down, so neither report was taken.
    board->say("two 13");
    ASSERT_TRUE(board->lineStartingWith("TX E3 00 00"));
    ASSERT_TRUE(pumpUntil([this] { return runLogHas("IOCtrl ignored E10000E30000"); }));
    EXPECT_FALSE(io().linkUp());
}

TEST_F(IoKioskTest, KeyboardAndRelayReachTheBoardAndClosingLeavesTheIdlePattern) {
    // The start-up frames are consumed first so that the waits below start reading after them.
    boardLinesUpTo("RX FB 00 00");
    io().keyboardOn();
    io().relay(2, true);
    EXPECT_TRUE(board->lineStartingWith("RX FE 00 00  output 14 off: keyboard switch pulse 1"));
    EXPECT_TRUE(board->lineStartingWith("RX D1 00 01  relay 2 on"));

    controller->formClose();

    // The close sends twelve frames like the start-up sequence, but outputs 1 and 9 are switched
    // on rather than blinking.
    const auto lines = boardLinesUpTo("RX FB 00 00");
    ASSERT_EQ(lines.size(), 12U);
    EXPECT_EQ(lines[0], "RX F1 01 00  output 1 on");
    EXPECT_EQ(lines[8], "RX F9 01 00  output 9 on");
}

TEST_F(IoKioskTest, ABoardThatGoesAwayIsLoggedAndItsSlotCloses) {
    // Destroying the child process closes the device end of the pseudo-terminal under the open
    // slot.
    board.reset();

    // The trailing ", " lets any error text follow the port name.
    ASSERT_TRUE(pumpUntil([this] { return runLogHas("IOCtrl CommError Port=COM8, "); }));
    EXPECT_FALSE(controller->serialSlots().isOpen(8));
}

} // namespace
} // namespace devctl
