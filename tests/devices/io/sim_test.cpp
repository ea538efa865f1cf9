// The simulated IO board's model: how it reads the controller's frames off a line that splits
// and merges them, and what it reports.

#include "core/codec.h"
#include "devices/io/protocol.h"
#include "devices/serial/hex.h"
#include "sim/io/model.h"

#include <gtest/gtest.h>

namespace devctl::sim {
namespace {

// Turns readable hex into the raw bytes the board model receives.
std::string bytes(std::string_view hex) {
    return serial::hexTextToBytes(hex);
}

// Each case starts a fresh board and feeds its chunks in order. A frame split across chunks, like
// F3 then 02, is joined, bytes that cannot start a frame are skipped one at a time, and an address
// followed straight by another address is reported alone.
TEST(IoBoardModelTest, ReadsFramesSplitAndMergedAndSaysWhatEachSwitches) {
    const struct {
        std::vector<std::string> chunks; // hex
        std::vector<std::string> lines;
    } cases[] = {
        {{"F1020AF20000"}, {"RX F1 02 0A  output 1 blinking (0A)", "RX F2 00 00  output 2 off"}},
        {{"F3", "02", "2AF4022A"},
         {"RX F3 02 2A  output 3 blinking (2A)", "RX F4 02 2A  output 4 blinking (2A)"}},
        {{"D00001D10000"}, {"RX D0 00 01  relay 1 on", "RX D1 00 00  relay 2 off"}},
        {{"F5F6", "F70100"},
         {"RX F5  address alone, nothing changes", "RX F6  address alone, nothing changes",
          "RX F7 01 00  output 7 on"}},
        {{"0A00F80000"},
         {"RX 0A  skipped: no frame starts here", "RX 00  skipped: no frame starts here",
          "RX F8 00 00  output 8 off"}},
        {{"D20001F00100E50101"},
         {"RX D2 00 01  unknown frame, nothing changes",
          "RX F0 01 00  unknown frame, nothing changes",
          "RX E5 01 01  unknown frame, nothing changes"}},
        {{"FE0100FE0000"},
         {"RX FE 01 00  output 14 on", "RX FE 00 00  output 14 off: keyboard switch pulse 1"}},
    };
    for (const auto& c : cases) {
        IoBoardModel board;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) {
            const SimOutput out = board.receive(bytes(chunk));
            // None of these frames is a query, so the board sends nothing back.
            EXPECT_TRUE(out.bytes.empty());
            lines.insert(lines.end(), out.lines.begin(), out.lines.end());
        }
        EXPECT_EQ(lines, c.lines) << c.chunks[0];
    }
}

// Each query is answered with the sensor's current state, and every TX line follows its RX line.
// Sensor 3 was set on, so it reports 01 and sensor 4 reports 00.
TEST(IoBoardModelTest, AnswersAQueryWithTheSensorsReport) {
    IoBoardModel board;
    board.setSensor(3, true);

    const SimOutput out = board.receive(bytes("E30101E40101"));

    EXPECT_EQ(toHex(out.bytes), "E30100E40000");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "RX E3 01 01  query sensor 3", "TX E3 01 00  sensor 3 on",
                             "RX E4 01 01  query sensor 4", "TX E4 00 00  sensor 4 off"}));
}

// setSensor reports only a change, so repeating it returns nothing. toggle flips the state and
// reports it, and reportTwo sends both sensors' current states in one output.
TEST(IoBoardModelTest, ReportsAChangeOfASensorAndNothingWithoutOne) {
    IoBoardModel board;
    EXPECT_EQ(toHex(board.setSensor(1, true).bytes), "E10100");
    EXPECT_EQ(board.setSensor(1, true).bytes, "");
    EXPECT_EQ(toHex(board.toggle(1).bytes), "E10000");
    EXPECT_EQ(toHex(board.toggle(2).bytes), "E20100");
    EXPECT_EQ(toHex(board.reportTwo(1, 2).bytes), "E10000E20100");
    EXPECT_TRUE(board.sensor(2));
    EXPECT_FALSE(board.sensor(1));
}

// Each output keeps its last two code bytes, and an untouched output is empty, shown as "-" in
// statusText.
TEST(IoBoardModelTest, KeepsTheLastStateOfEachOutputAndRelay) {
    IoBoardModel board;
    board.receive(bytes("D00001F3022AF4022AFA0000FB0000"));

    EXPECT_TRUE(board.relay(1));
    EXPECT_FALSE(board.relay(2));
    EXPECT_EQ(board.output(3), "022A");
    EXPECT_EQ(board.output(11), "0000");
    EXPECT_EQ(board.output(1), "");
    EXPECT_EQ(board.statusText(),
              "sensors 0 0 0 0 relays 1 0 outputs - - 022A 022A - - - - - 0000 0000 - - - "
              "keyboard pulses 0");
}

} // namespace
} // namespace devctl::sim
