/*
 * Drives an IoController from a rig whose virtual clock moves only during the controller's own
 * pauses, and records every frame the controller sends through its attached slot, with its offset
 * from kStart. The tests check the frame sequences and gaps for opening the slot, shutdown, pair
 * operations, relays, sensor queries and keyboard pulses. Incoming chunks go through receive,
 * which updates the sensors, the link flag and the status label, and writes to the debug or run
 * log. Lines appear in the debug view only after the logger's debug switch is ticked, so those
 * tests tick it first.
 */
#include "core/codec.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "devices/io/controller.h"
#include "support/module_env.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace devctl::io {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// One frame as the board received it: milliseconds since the test began, and its bytes as hex.
struct Sent {
    // Offset in milliseconds from kStart, read from the virtual clock when the frame is sent, so a
    // frame sent before any pause reads 0.
    std::int64_t ms;
    std::string hex;
    // The defaulted equality lets EXPECT_EQ compare whole vectors of timed frames in one step.
    bool operator==(const Sent&) const = default;
};
// Lets gtest print a mismatch as time and hex, for example 10:F3020A, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << s.ms << ":" << s.hex;
}

class IoControllerTest : public ::testing::Test {
  protected:
    IoControllerTest() {
        setLanguage(Language::GB);
        // The slot callback reads the clock when each frame leaves, so a frame sent after one of
        // the controller's pauses carries the later time.
        io.attachSlot([this](std::string_view bytes) {
            sent.push_back({clock.monotonicMs() - kStart, toHex(bytes)});
        });
    }

    std::vector<std::string>& debug() { return rig.memo.lines[Memo::Debug]; }
    std::vector<std::string>& runLog() { return rig.memo.lines[Memo::RunLog]; }
    // Keeps only the hex, for tests that check the order of frames but not their timing.
    std::vector<std::string> sentHex() const {
        std::vector<std::string> hex;
        for (const Sent& s : sent) {
            hex.push_back(s.hex);
        }
        return hex;
    }
    // Sets the logger's switch for kDebugSwitch, which the controller checks before it writes sent
    // frames or received chunks to the debug lines.
    void tickDebugBox(bool on) { rig.log.debugSwitch(kDebugSwitch) = on; }

    static constexpr std::int64_t kStart = 1714979289010; // 2024-05-06 07:08:09.010
    // The rig starts its clock at kStart, so Sent offsets begin at zero and debug stamps read
    // 07:08:09.010.
    devctl::test::ModuleEnvRig rig{kStart};
    VirtualClock& clock = rig.clock;
    // Declared after rig because members initialise in declaration order, and IoController needs
    // rig.env to exist already.
    IoController io{rig.env};
    std::vector<Sent> sent;
};

TEST_F(IoControllerTest, ServesSlot8sKind) {
    EXPECT_EQ(io.name(), "ioController");
    EXPECT_EQ(io.slotKind(), 8);
}

// Pairs A to E each get mode 1, 10 ms apart (pair E at 40). Pair F then gets mode 4 after a 20 ms
// gap, at 60.
TEST_F(IoControllerTest, TheOpenedSlotShowsTheStartupPatternTenMsApartThenPairFAfter20) {
    io.slotOpened(8);

    const std::vector<Sent> expected = {
        {0, "F1020A"},  {0, "F20000"},  {10, "F3020A"}, {10, "F40000"},
        {20, "F5020A"}, {20, "F60000"}, {30, "F7020A"}, {30, "F80000"},
        {40, "F9020A"}, {40, "FA0000"}, {60, "FA0000"}, {60, "FB0000"},
    };
    EXPECT_EQ(sent, expected);
}

// Shutdown sends mode 0 to pairs A to E and mode 4 to pair F, all 10 ms apart. Pair F therefore
// goes out at 50, not at 60 as when the slot opens.
TEST_F(IoControllerTest, ClosingTheProgramLeavesTheIdlePatternTenMsAfterEachPair) {
    IniFile ini(rig.dir.file("devctl.ini"));

    io.shutdown(ini);

    const std::vector<Sent> expected = {
        {0, "F10100"},  {0, "F20000"},  {10, "F30100"}, {10, "F40000"},
        {20, "F50100"}, {20, "F60000"}, {30, "F70100"}, {30, "F80000"},
        {40, "F90100"}, {40, "FA0000"}, {50, "FA0000"}, {50, "FB0000"},
    };
    EXPECT_EQ(sent, expected);
}

// Pair B mode 3 puts relay 1's frame D00001 before its two outputs, pair F mode 4 switches FA and
// FB off, and relay 2 is D10001. None of these calls advances the clock.
TEST_F(IoControllerTest, PairOperationsRelaysAndOutputsGoOutAsTheirFrames) {
    io.ledPair(Pair::B, 3);
    io.ledPair(Pair::F, 4);
    io.relay(2, true);
    io.relay(1, false);
    io.ledOutput(12, Light::Blink2A);

    EXPECT_EQ(sentHex(), (std::vector<std::string>{"D00001", "F3022A", "F4022A", "FA0000", "FB0000",
                                                   "D10001", "D00000", "FC022A"}));
    EXPECT_EQ(sent.back().ms, 0) << "no pause inside a pair operation";
}

// Mode 9 is outside the pair table, so only the two output address bytes go out, with no light
// codes.
TEST_F(IoControllerTest, AModeOutsideTheTableSendsTheAddressBytesAlone) {
    io.ledPair(Pair::C, 9);

    EXPECT_EQ(sentHex(), (std::vector<std::string>{"F5", "F6"}));
}

// querySensors sends sensors 1 to 4 with 50 ms between them, so sensor 4 goes out at 150. The
// single query that follows also goes out at 150, so there is no pause before it.
TEST_F(IoControllerTest, SensorQueriesGo50MsApart) {
    io.querySensors();
    io.querySensor(3);

    const std::vector<Sent> expected = {
        {0, "E10101"}, {50, "E20101"}, {100, "E30101"}, {150, "E40101"}, {150, "E30101"}};
    EXPECT_EQ(sent, expected);
}

// keyboardOn is one on/off pulse held for the on time (400 ms). The off time of 300 plays no part.
TEST_F(IoControllerTest, KeyboardOnIsOnePulseOfTheOnTime) {
    io.setPulseTimes(400, 300);

    io.keyboardOn();

    EXPECT_EQ(sent, (std::vector<Sent>{{0, "FE0100"}, {400, "FE0000"}}));
    EXPECT_EQ(debug(), std::vector<std::string>{"Keyboard ON"});
}

// keyboardOff is two pulses, and each on and off phase lasts the off time: 0, 300, 600, 900. There
// is no pause after the last frame, so the clock stops at 900. The on time of 100 is not used.
TEST_F(IoControllerTest, KeyboardOffWith300MsTakes900MsAndFourFrames) {
    io.setPulseTimes(100, 300);

    io.keyboardOff();

    EXPECT_EQ(sent, (std::vector<Sent>{
                        {0, "FE0100"}, {300, "FE0000"}, {600, "FE0100"}, {900, "FE0000"}}));
    EXPECT_EQ(clock.monotonicMs() - kStart, 900);
    EXPECT_EQ(debug(), std::vector<std::string>{"Keyboard OFF"});
}

// Both times start at 100. Asking for 50 reads back as 100 and 5000 as 1000, the same 100 to 1000
// range as the page's spin box.
TEST_F(IoControllerTest, PulseTimesStayWithinTheFieldsRange) {
    EXPECT_EQ(io.timeOnMs(), 100);
    EXPECT_EQ(io.timeOffMs(), 100);
    io.setPulseTimes(50, 5000);
    EXPECT_EQ(io.timeOnMs(), 100);
    EXPECT_EQ(io.timeOffMs(), 1000);
}

// Each label click moves one output through Off, On, blinking (020A), Off, and each output keeps
// its own step. Four clicks on output 5 give On, blink, Off, On. One click on output 14 gives On,
// and untouched output 1 stays Off.
TEST_F(IoControllerTest, EachLedLabelStepsItsOwnOutputOffOnBlinkingOff) {
    for (int click = 0; click < 4; ++click) {
        io.labLEDClick(5);
    }
    io.labLEDClick(14);

    EXPECT_EQ(sentHex(),
              (std::vector<std::string>{"F50100", "F5020A", "F50000", "F50100", "FE0100"}));
    EXPECT_EQ(io.ledStep(5), Light::On);
    EXPECT_EQ(io.ledStep(14), Light::On);
    EXPECT_EQ(io.ledStep(1), Light::Off);
}

// A frame sent while the box is clear leaves no line. Once ticked, each frame is logged as the
// clock time followed by its hex.
TEST_F(IoControllerTest, SentFramesShowInTheDebugViewOnlyWhileTheBoxIsTicked) {
    io.relay(1, true);
    EXPECT_TRUE(debug().empty());

    tickDebugBox(true);
    io.relay(1, false);

    EXPECT_EQ(debug(), std::vector<std::string>{"07:08:09.010 D00000"});
}

// Only a report from sensor 1 sets the link, and the status label's flag drops from true to false
// once the link is up.
TEST_F(IoControllerTest, ASensorReportSetsItsSensorAndSensor1AlsoTheLink) {
    EXPECT_FALSE(io.linkUp());
    EXPECT_EQ(io.statusLabel(), (StatusLabel{gbk("效果控制器--末连接"), true}));

    // Slot kind 8 with E2 01 00 turns sensor 2 on.
    io.receive(8, "\xE2\x01\x00"sv);
    EXPECT_TRUE(io.sensor(2));
    EXPECT_FALSE(io.linkUp()) << "only sensor 1 tells that the board is there";

    io.receive(8, "\xE1\x01\x00"sv);
    EXPECT_TRUE(io.sensor(1));
    EXPECT_TRUE(io.linkUp());
    EXPECT_EQ(io.statusLabel(), (StatusLabel{gbk("效果控制器--连接"), false}));

    // Sensor 1 going off clears the sensor but leaves the link set.
    io.receive(8, "\xE1\x00\x00"sv);
    EXPECT_FALSE(io.sensor(1));
    EXPECT_TRUE(io.linkUp()) << "the link flag never returns to false";
    EXPECT_TRUE(runLog().empty());
}

// Two reports in one chunk do not parse as a single report, so no sensor changes. The whole chunk
// goes to the run log as hex after a month-day time stamp.
TEST_F(IoControllerTest, ATwoFrameChunkChangesNothingAndIsLogged) {
    io.receive(8, "\xE1\x01\x00\xE2\x00\x00"sv);

    for (int n = 1; n <= kSensors; ++n) {
        EXPECT_FALSE(io.sensor(n));
    }
    EXPECT_FALSE(io.linkUp());
    EXPECT_EQ(runLog(), std::vector<std::string>{"05-06 07:08:09  IOCtrl ignored E10100E20000"});
}

// With the box ticked, each chunk gives a "Rece IOCtrl:" line with its hex. A word is added only
// when a sensor's state changes, so the repeated E10100 adds none, and a byte that is no report
// gets only the hex line.
TEST_F(IoControllerTest, WhileTheBoxIsTickedEveryChunkAndEachChangedSensorIsShown) {
    tickDebugBox(true);
    const struct {
        std::string chunk;
        std::vector<std::string> lines;
    } cases[] = {
        {"\xE1\x01\x00"s, {"Rece IOCtrl:E10100", "有人"}},
        {"\xE1\x01\x00"s, {"Rece IOCtrl:E10100"}}, // no change, no word
        {"\xE1\x00\x00"s, {"Rece IOCtrl:E10000", "无人"}},
        {"\xE2\x01\x00"s, {"Rece IOCtrl:E20100", "光线不够"}},
        {"\xE2\x00\x00"s, {"Rece IOCtrl:E20000", "光线明亮"}},
        {"\xE3\x01\x00"s, {"Rece IOCtrl:E30100", "回收箱已满"}},
        {"\xE3\x00\x00"s, {"Rece IOCtrl:E30000", "回收箱空闲"}},
        {"\xE4\x01\x00"s, {"Rece IOCtrl:E40100", "传感器4-ON"}},
        {"\xE4\x00\x00"s, {"Rece IOCtrl:E40000", "传感器4-OFF"}},
        {"\x01", {"Rece IOCtrl:01"}},
    };
    for (const auto& c : cases) {
        debug().clear();
        io.receive(8, c.chunk);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            // Expected words are passed through gbk before the comparison.
            expected.push_back(gbk(line));
        }
        EXPECT_EQ(debug(), expected) << toHex(c.chunk);
    }
}

// 1500 bytes are cut to 1024, so the logged hex is 2048 characters after the prefix.
TEST_F(IoControllerTest, ALongChunkIsTakenAsItsFirst1024Bytes) {
    tickDebugBox(true);

    io.receive(8, std::string(1500, '\xE1'));

    ASSERT_FALSE(debug().empty());
    EXPECT_EQ(debug()[0].size(), std::string("Rece IOCtrl:").size() + 2048);
}

} // namespace
} // namespace devctl::io
