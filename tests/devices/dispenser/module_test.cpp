// The dispenser as the program runs it: through its module, with the writer of its slot, its
// routes on the front-end port, its duties on the status loop and its settings section.

#include "core/codec.h"
#include "core/inifile.h"
#include "core/status_loop.h"
#include "devices/dispenser/module.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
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
    std::vector<std::string> shown;
    ModuleEnv env{
        clock,     log,      loop,     loop.counters(),
        statuses,  settings, frontend, [this](const std::string& t) {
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
