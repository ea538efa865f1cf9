/*
 * Checks the IO protocol's frame builders and its parser without a board. Outputs 1 to 14 use
 * addresses F1 to FE with two-byte light codes, relays use D0 and D1, and sensors 1 to 4 use E1 to
 * E4 queries and reports. pairFrames turns a pair and mode into a list of frames, and
 * parseSensorReport accepts only text that is exactly one report. The single-frame builders throw
 * std::out_of_range for numbers outside their range, while pairFrames falls back to bare address
 * bytes for modes outside its table.
 */
#include "devices/io/protocol.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace devctl::io {
namespace {

TEST(IoProtocolTest, OutputsAreAddressedF1ToFEWithTheirLightCodes) {
    const char* addresses[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7",
                               "F8", "F9", "FA", "FB", "FC", "FD", "FE"};
    // The address table lists 14 entries, so kOutputs is checked against all of them, and the
    // keyboard output's frame starts with FE, the 14th address.
    for (int output = 1; output <= kOutputs; ++output) {
        EXPECT_EQ(outputAddress(output), addresses[output - 1]);
    }
    EXPECT_EQ(outputFrame(1, Light::On), "F10100");
    EXPECT_EQ(outputFrame(12, Light::Blink0A), "FC020A");
    EXPECT_EQ(outputFrame(13, Light::Blink2A), "FD022A");
    EXPECT_EQ(outputFrame(kKeyboardOutput, Light::Off), "FE0000");
    // 0 and 15 are one step outside 1 to kOutputs on each side.
    EXPECT_THROW(outputAddress(0), std::out_of_range);
    EXPECT_THROW(outputAddress(15), std::out_of_range);
}

// Relay n uses address D(n-1) with 01 for on and 00 for off. A query for sensor n is E, then n,
// then 0101.
TEST(IoProtocolTest, RelayAndSensorQueryFrames) {
    EXPECT_EQ(relayFrame(1, true), "D00001");
    EXPECT_EQ(relayFrame(1, false), "D00000");
    EXPECT_EQ(relayFrame(2, true), "D10001");
    EXPECT_EQ(relayFrame(2, false), "D10000");
    EXPECT_THROW(relayFrame(3, true), std::out_of_range);
    for (int n = 1; n <= kSensors; ++n) {
        EXPECT_EQ(sensorQueryFrame(n), "E" + std::to_string(n) + "0101");
    }
    EXPECT_THROW(sensorQueryFrame(5), std::out_of_range);
}

// Each pair's outputs are two consecutive addresses, except pair F, which uses FA and FB and so
// shares FA with pair E. Mode 0 lights the first output, 1 blinks it with 0A, 2 lights the second,
// and 3 blinks both with 2A. Only pair B adds a relay 1 frame before its outputs.
TEST(IoProtocolTest, PairOperationsSendTheirFramesInOrder) {
    const struct {
        Pair pair;
        int mode;
        std::vector<std::string> frames;
    } cases[] = {
        {Pair::A, 0, {"F10100", "F20000"}},
        {Pair::A, 1, {"F1020A", "F20000"}},
        {Pair::A, 2, {"F10000", "F20100"}},
        {Pair::A, 3, {"F1022A", "F2022A"}},
        {Pair::B, 0, {"F30100", "F40000"}},
        {Pair::B, 1, {"F3020A", "F40000"}},
        {Pair::B, 2, {"D00000", "F30000", "F40100"}}, // relay 1 off first
        {Pair::B, 3, {"D00001", "F3022A", "F4022A"}}, // relay 1 on first
        {Pair::C, 3, {"F5022A", "F6022A"}},           // only pair B has the relay
        {Pair::D, 1, {"F7020A", "F80000"}},
        {Pair::E, 1, {"F9020A", "FA0000"}},
        {Pair::F, 0, {"FA0100", "FB0000"}},
        {Pair::F, 4, {"FA0000", "FB0000"}},
        // Outside the table: each output's address byte alone, and no relay.
        {Pair::A, 4, {"F1", "F2"}}, // mode 4 is pair F's alone
        {Pair::B, 4, {"F3", "F4"}},
        {Pair::E, 4, {"F9", "FA"}},
        {Pair::B, 5, {"F3", "F4"}},
        {Pair::F, -1, {"FA", "FB"}},
    };
    for (const auto& c : cases) {
        // The pair's letter is worked out from its position in the enum, so Pair::A prints as A.
        EXPECT_EQ(pairFrames(c.pair, c.mode), c.frames)
            << "pair " << static_cast<char>('A' + static_cast<int>(c.pair)) << " mode " << c.mode;
    }
}

// Pair E carries an empty device name.
TEST(IoProtocolTest, DevicePairsCarryTheirDeviceNames) {
    EXPECT_STREQ(pairInfo(Pair::A).device, "OutCard");
    EXPECT_STREQ(pairInfo(Pair::B).device, "Scanner");
    EXPECT_STREQ(pairInfo(Pair::C).device, "OutCoin");
    EXPECT_STREQ(pairInfo(Pair::D).device, "Printer");
    EXPECT_STREQ(pairInfo(Pair::E).device, "");
}

// For every sensor and both states, a built report parses back to the same sensor and state.
TEST(IoProtocolTest, TheBoardsReportsReadBackAsThemselves) {
    EXPECT_EQ(sensorReportFrame(1, true), "E10100");
    EXPECT_EQ(sensorReportFrame(4, false), "E40000");
    for (int n = 1; n <= kSensors; ++n) {
        for (const bool on : {false, true}) {
            const auto report = parseSensorReport(sensorReportFrame(n, on));
            ASSERT_TRUE(report);
            EXPECT_EQ(report->sensor, n);
            EXPECT_EQ(report->on, on);
        }
    }
    EXPECT_THROW(sensorReportFrame(0, true), std::out_of_range);
}

// Rejected inputs cover wrong lengths, the 0101 code that marks a query, sensors 0 and 5, relay
// and output frames, and empty text.
TEST(IoProtocolTest, OnlyAWholeTextThatIsOneSensorReportCounts) {
    const struct {
        const char* hex;
        std::optional<SensorReport> report;
    } cases[] = {
        {"E10100", SensorReport{1, true}},
        {"E10000", SensorReport{1, false}},
        {"E20100", SensorReport{2, true}},
        {"E30000", SensorReport{3, false}},
        {"E40100", SensorReport{4, true}},
        {"E40000", SensorReport{4, false}},
        {"E10100E20000", std::nullopt}, // two reports in one chunk
        {"E1010", std::nullopt},
        {"E101000", std::nullopt},
        {"E10101", std::nullopt}, // a query, not a report
        {"E50100", std::nullopt},
        {"E00100", std::nullopt},
        {"D00001", std::nullopt},
        {"F10100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parseSensorReport(c.hex);
        ASSERT_EQ(got.has_value(), c.report.has_value()) << c.hex;
        if (got) {
            EXPECT_EQ(got->sensor, c.report->sensor) << c.hex;
            EXPECT_EQ(got->on, c.report->on) << c.hex;
        }
    }
}

} // namespace
} // namespace devctl::io
