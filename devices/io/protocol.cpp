#include "protocol.h"

#include <stdexcept>

namespace devctl::io {

namespace {

// An address byte of the form "<head><digit>" and its two data bytes.
std::string frame(char head, int digit, std::string_view data) {
    std::string text;
    text += head;
    text += static_cast<char>('0' + digit);
    text += data;
    return text;
}

constexpr std::array<std::string_view, 4> kLightCodes{"0100", "020A", "022A", "0000"};

constexpr std::array<PairInfo, kPairs.size()> kPairTable{{
    {1, 2, "OutCard"},
    {3, 4, "Scanner"},
    {5, 6, "OutCoin"},
    {7, 8, "Printer"},
    {9, 10, ""},
    {10, 11, ""},
}};

// The two outputs' lights of a mode; pair B also sets relay 1 in modes 2 and 3.
struct Mode {
    Light first;
    Light second;
    std::optional<bool> pairBRelay;
};
constexpr std::array<Mode, 5> kModes{{
    {Light::On, Light::Off, std::nullopt},
    {Light::Blink0A, Light::Off, std::nullopt},
    {Light::Off, Light::On, false},
    {Light::Blink2A, Light::Blink2A, true},
    {Light::Off, Light::Off, std::nullopt}, // pair F only
}};

std::optional<Mode> modeOf(Pair pair, int mode) {
    const bool known = mode >= 0 && mode < static_cast<int>(kModes.size()) &&
                       (mode != kPairFOffMode || pair == Pair::F);
    if (!known) {
        return std::nullopt;
    }
    return kModes[static_cast<std::size_t>(mode)];
}

// The sensor reports the board sends: "E<n>0100" on, "E<n>0000" off.
constexpr std::array<std::string_view, 2> kReportData{"0000", "0100"};

} // namespace

std::string_view lightCode(Light light) {
    return kLightCodes[static_cast<std::size_t>(light)];
}

std::string outputAddress(int output) {
    if (output < 1 || output > kOutputs) {
        throw std::out_of_range("no output " + std::to_string(output));
    }
    return std::string("F") + "0123456789ABCDEF"[output];
}

std::string outputFrame(int output, Light light) {
    return outputAddress(output) + std::string(lightCode(light));
}

std::string relayFrame(int relay, bool on) {
    if (relay < 1 || relay > kRelays) {
        throw std::out_of_range("no relay " + std::to_string(relay));
    }
    return frame('D', relay - 1, on ? "0001" : "0000");
}

std::string sensorQueryFrame(int sensor) {
    if (sensor < 1 || sensor > kSensors) {
        throw std::out_of_range("no sensor " + std::to_string(sensor));
    }
    return frame('E', sensor, "0101");
}

const PairInfo& pairInfo(Pair pair) {
    return kPairTable[static_cast<std::size_t>(pair)];
}

std::vector<std::string> pairFrames(Pair pair, int mode) {
    const PairInfo& info = pairInfo(pair);
    const std::optional<Mode> m = modeOf(pair, mode);
    if (!m) {
        return {outputAddress(info.first), outputAddress(info.second)};
    }
    std::vector<std::string> frames;
    if (pair == Pair::B && m->pairBRelay) {
        frames.push_back(relayFrame(1, *m->pairBRelay));
    }
    frames.push_back(outputFrame(info.first, m->first));
    frames.push_back(outputFrame(info.second, m->second));
    return frames;
}

std::string sensorReportFrame(int sensor, bool on) {
    if (sensor < 1 || sensor > kSensors) {
        throw std::out_of_range("no sensor " + std::to_string(sensor));
    }
    return frame('E', sensor, kReportData[on ? 1 : 0]);
}

std::optional<SensorReport> parseSensorReport(std::string_view hexText) {
    if (hexText.size() != 6 || hexText[0] != 'E') {
        return std::nullopt;
    }
    const int sensor = hexText[1] - '0';
    if (sensor < 1 || sensor > kSensors) {
        return std::nullopt;
    }
    const std::string_view data = hexText.substr(2);
    for (std::size_t on = 0; on < kReportData.size(); ++on) {
        if (data == kReportData[on]) {
            return SensorReport{sensor, on == 1};
        }
    }
    return std::nullopt;
}

} // namespace devctl::io
