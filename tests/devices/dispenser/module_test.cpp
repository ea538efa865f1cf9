// The dispenser as the program runs it: through its module, with the writer of its slot, its
// routes on the front-end port, its duties on the status loop and its settings section.

#include "core/codec.h"
#include "core/inifile.h"
#include "core/status_loop.h"
#include "devices/dispenser/module.h"
#include "sim/dispenser/model.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace devctl::dispenser {
namespace {

class DispenserModuleTest : public ::testing::Test {
  protected:
    DispenserModuleTest() {
        log.setMemoSink(&memo);
        module.attachSlot([this](std::string_view bytes) { written.push_back(toHex(bytes)); });
    }
    std::vector<std::string>& debug() { return memo.lines[Memo::Debug]; }
    void loadIni(const std::string& text) {
        test::writeFile(ini.path(), text);
        ASSERT_TRUE(ini.load());
        module.loadSettings(ini);
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 5, 6, 7, 8, 9, 10})};
    Logger log{dir.path(), clock};
    test::RecordingMemo memo;
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    std::vector<std::string> shown;
    ModuleEnv env{clock,           log,      loop,
                  loop.counters(), statuses, settings,
                  frontend,        journal,  [this](const std::string& t) {
                      shown.push_back(t); },
                  dir.path()};
    DispenserModule module{env};
    IniFile ini{dir.file("devctl.ini")};
    std::vector<std::string> written; // hex of every write to the slot
};

TEST_F(DispenserModuleTest, FramesGoToTheSlotWriterAndCommandsArrive) {
    ASSERT_TRUE(frontend.deliver(frontend::Message().set("cmd", 5)));
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), frameHex(kMoveToReadWrite, "C4A1D6C4A1D6"));
    for (const int cmd : {1, 2, 3, 6, 7, 11, 12, 13, 14, 15}) {
        EXPECT_EQ(frontend.routes.count(cmd), 1U) << cmd;
    }
}

TEST_F(DispenserModuleTest, DumpFollowsItsSwitchAndSkipsTheReplyToAStatusCheck) {
    const std::string chunk("\x06\x02", 2);
    module.receive(1, chunk);
    EXPECT_TRUE(debug().empty());
    log.debugSwitch(kDebugSwitch) = true;
    module.receive(1, chunk);
    ASSERT_EQ(debug().size(), 1U);
    EXPECT_EQ(debug().front(), "Rece: 06  02 ");
    module.dispenser().send(kStatusCheck);
    debug().clear();
    module.receive(1, chunk); // the status check's reply
    module.receive(1, chunk);
    EXPECT_EQ(debug(), std::vector<std::string>{"Rece: 06  02 "});
}

TEST_F(DispenserModuleTest, DutiesRunOnTheLoop) {
    // Unanswered after start: the 33-tick duty resets the dispenser.
    for (int i = 0; i < 120; ++i) {
        loop.slowTick();
    }
    EXPECT_NE(std::find(written.begin(), written.end(), frameHex(kReset, "")), written.end());
}

// The dispenser on the status loop behind a slot that the start button or Apply closes and opens
// again, with the simulated dispenser on the line. A reply reaches the module at the next slow
// tick; what is on the line when the slot closes is lost, and nothing is written while it is
// closed.
class DispenserSlotTest : public DispenserModuleTest {
  protected:
    DispenserSlotTest() {
        module.attachSlot([this](std::string_view bytes) {
            if (!open) {
                return;
            }
            if (toHex(bytes) == frameHex(kStatusCheck, "")) {
                checkTicks.push_back(loop.n());
            }
            for (const auto& e : device.receive(bytes)) {
                line += e.reply;
            }
        });
    }
    void tick() {
        loop.slowTick();
        if (open && !line.empty()) {
            std::string chunk;
            chunk.swap(line);
            loop.counters().sinceSerialInput = 0; // as the slot's receive path does
            module.receive(1, chunk);
        }
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            tick();
        }
    }
    void close() {
        open = false;
        line.clear();
    }
    void reopen() {
        open = true;
        module.slotOpened(1);
    }

    sim::DispenserModel device{{}};
    bool open = true;
    std::string line;            // replies not yet received
    std::vector<int> checkTicks; // the slow ticks at which a status check went out
};

TEST_F(DispenserSlotTest, StatusChecksResumeWithinSecondsAfterTheSlotOpensAgain) {
    struct Case {
        const char* what;
        bool replyOnTheLine; // the slot closes right after a status check went out
        int closedTicks;
    };
    const Case cases[] = {
        {"Apply while a status check waits for its reply", true, 0},
        {"stopped for a moment after a status check", true, 10},
        {"stopped for 30 s, the polls going nowhere", false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ticks(120); // started, answered, polled every few ticks
        ASSERT_TRUE(module.dispenser().answered());
        if (c.replyOnTheLine) {
            for (int i = 0; i < 20 && line.empty(); ++i) {
                loop.slowTick(); // ticks without delivery, until the poll writes a status check
            }
            ASSERT_EQ(module.dispenser().currentCode(), kStatusCheck);
        }
        close();
        ticks(c.closedTicks);
        reopen();
        const int opened = loop.n();
        ticks(100);
        // Within about 3.3 s a status check goes out again, then the poll keeps them coming.
        const auto first = std::find_if(checkTicks.begin(), checkTicks.end(),
                                        [opened](int n) { return n > opened; });
        ASSERT_NE(first, checkTicks.end());
        EXPECT_LE(*first - opened, 33);
        EXPECT_GE(checkTicks.end() - first, 10);
        EXPECT_EQ(module.dispenser().currentCode(), kIdle);
        EXPECT_EQ(statuses.card, 0);
    }
}

TEST_F(DispenserSlotTest, AnIssueWhoseMoveLostItsReplyGoesOnWithOneCard) {
    loadIni("[Config]\n"); // the default card key, which the simulated cards accept
    ticks(120);
    ASSERT_TRUE(frontend.deliver(frontend::Message().set("cmd", 5)));
    ASSERT_EQ(module.dispenser().currentCode(), kMoveToReadWrite);
    close(); // Apply: the replies to both moves are lost
    reopen();
    ticks(60);
    EXPECT_EQ(frontend.withCmd(2).size(), 1U);
    EXPECT_EQ(device.cards(), 49);
    EXPECT_EQ(device.position(), sim::DispenserModel::Position::ReadWrite);
}

TEST_F(DispenserModuleTest, LoadsItsSectionAndCancelLoadsTheKeyInUse) {
    loadIni("[Config]\nsCardPassword=A0A1A2A3A4A5\n");
    EXPECT_EQ(module.keys().cardKey, "A0A1A2A3A4A5");
    module.setupCancelled();
    EXPECT_EQ(written.back(), frameHex(kLoadKey, "A0A1A2A3A4A5"));
    EXPECT_EQ(module.statusLabel()->text, gbk("发卡机--末连接") + " OutCard Timeout=0");
    EXPECT_TRUE(module.statusLabel()->red);
}

} // namespace
} // namespace devctl::dispenser
