#pragma once

// The IO board's frames: three bytes each, an address byte and two data bytes, kept as six
// hexadecimal digits until they are sent. The board reports four sensors, switches two relays
// and drives fourteen outputs (LEDs beside the devices; output 14 switches the customer
// keyboard). Nothing the board receives is acknowledged.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::io {

inline constexpr int kSensors = 4;
inline constexpr int kRelays = 2;
inline constexpr int kOutputs = 14;
// The output that switches the customer keyboard; a pulse (on, then off) toggles it.
inline constexpr int kKeyboardOutput = 14;

// What an output does, as its two data bytes.
enum class Light { On, Blink0A, Blink2A, Off };
std::string_view lightCode(Light light); // "0100", "020A", "022A", "0000"

// "F1" ... "FE": the address byte of output 1..14.
std::string outputAddress(int output);
std::string outputFrame(int output, Light light);
// "D00001" / "D00000", "D10001" / "D10000".
std::string relayFrame(int relay, bool on);
// "E<n>0101": asks the board for sensor n (1..4).
std::string sensorQueryFrame(int sensor);

// The outputs are driven in pairs, one beside each device; E and F overlap on output 10.
enum class Pair { A, B, C, D, E, F };
inline constexpr std::array<Pair, 6> kPairs{Pair::A, Pair::B, Pair::C, Pair::D, Pair::E, Pair::F};
struct PairInfo {
    int first;
    int second;
    const char* device; // the device the pair stands beside; empty for none
};
const PairInfo& pairInfo(Pair pair);

// The frames of one pair operation, in the order they go out: pair B's relay first (modes 2 and
// 3), then the first output's frame and the second's. Modes 0..3 apply to every pair and mode 4
// to pair F only; any other mode sends each output's address byte alone.
std::vector<std::string> pairFrames(Pair pair, int mode);
// The pattern shown while the devices run: the first LED of each device pair blinks.
inline constexpr int kStartupMode = 1;
// The pattern after the program closed: the first LED of each device pair is on.
inline constexpr int kIdleMode = 0;
// Pair F's mode that switches outputs 10 and 11 off.
inline constexpr int kPairFOffMode = 4;

// A sensor report of the board. Only a received text that is exactly one report counts: a chunk
// holding anything else (two reports included) is not one.
struct SensorReport {
    int sensor; // 1..4
    bool on;
};
std::optional<SensorReport> parseSensorReport(std::string_view hexText);
// "E<n>0100" / "E<n>0000": the board's report of sensor n.
std::string sensorReportFrame(int sensor, bool on);

} // namespace devctl::io
