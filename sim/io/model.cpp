#include "model.h"

#include "core/codec.h"
#include "devices/io/protocol.h"
#include "devices/serial/hex.h"

#include <array>
#include <cstdint>
#include <utility>

namespace devctl::sim {

namespace {

constexpr std::size_t kFrameSize = 3;

bool isAddress(char byte) {
    return (static_cast<std::uint8_t>(byte) & 0xF0) >= 0xD0;
}

// "E1 01 00": the bytes as hex pairs between blanks.
std::string spaced(std::string_view bytes) {
    return hexDump(bytes, " ", "").substr(1);
}

constexpr std::array<std::pair<io::Light, const char*>, 4> kLightWords{{
    {io::Light::On, "on"},
    {io::Light::Blink0A, "blinking (0A)"},
    {io::Light::Blink2A, "blinking (2A)"},
    {io::Light::Off, "off"},
}};

std::string lightWords(std::string_view data) {
    for (const auto& [light, words] : kLightWords) {
        if (data == io::lightCode(light)) {
            return words;
        }
    }
    return "unknown data " + std::string(data);
}

} // namespace

SimOutput IoBoardModel::receive(std::string_view bytes) {
    SimOutput out;
    for (const char b : bytes) {
        if (!pending_.empty() && isAddress(b)) {
            frame(pending_, out); // cut short by the next frame's address
            pending_.clear();
        }
        if (pending_.empty() && !isAddress(b)) {
            out.say("RX " + spaced(std::string_view(&b, 1)) + "  skipped: no frame starts here");
            continue;
        }
        pending_ += b;
        if (pending_.size() == kFrameSize) {
            frame(pending_, out);
            pending_.clear();
        }
    }
    return out;
}

void IoBoardModel::frame(std::string_view f, SimOutput& out) {
    const std::string hex = toHex(f);
    const std::string head = "RX " + spaced(f) + "  ";
    const auto address = static_cast<std::uint8_t>(f[0]);
    const int low = address & 0x0F;
    if (f.size() < kFrameSize) {
        out.say(head + "address alone, nothing changes");
        return;
    }
    const std::string data = hex.substr(2);
    switch (address & 0xF0) {
    case 0xD0:
        if (low < 2 && (data == "0001" || data == "0000")) {
            relays_[static_cast<std::size_t>(low)] = data == "0001";
            out.say(head + "relay " + std::to_string(low + 1) + (data == "0001" ? " on" : " off"));
            return;
        }
        break;
    case 0xE0:
        if (low >= 1 && low <= io::kSensors && data == "0101") {
            out.say(head + "query sensor " + std::to_string(low));
            report(low, out);
            return;
        }
        break;
    default: // 0xF0
        if (low >= 1 && low <= io::kOutputs) {
            outputs_[static_cast<std::size_t>(low - 1)] = data;
            std::string words = "output " + std::to_string(low) + " " + lightWords(data);
            if (low == io::kKeyboardOutput) {
                const bool high = data == io::lightCode(io::Light::On);
                if (keyboardHigh_ && !high) {
                    ++keyboardPulses_;
                    words += ": keyboard switch pulse " + std::to_string(keyboardPulses_);
                }
                keyboardHigh_ = high;
            }
            out.say(head + words);
            return;
        }
        break;
    }
    out.say(head + "unknown frame, nothing changes");
}

void IoBoardModel::report(int sensor, SimOutput& out) {
    const bool on = this->sensor(sensor);
    const std::string bytes = serial::hexTextToBytes(io::sensorReportFrame(sensor, on));
    out.bytes += bytes;
    out.say("TX " + spaced(bytes) + "  sensor " + std::to_string(sensor) + (on ? " on" : " off"));
}

SimOutput IoBoardModel::setSensor(int sensor, bool on) {
    SimOutput out;
    bool& s = sensors_.at(static_cast<std::size_t>(sensor - 1));
    if (s == on) {
        out.say("OK sensor " + std::to_string(sensor) + " already " + (on ? "on" : "off"));
        return out;
    }
    s = on;
    report(sensor, out);
    return out;
}

SimOutput IoBoardModel::toggle(int sensor) {
    return setSensor(sensor, !this->sensor(sensor));
}

SimOutput IoBoardModel::reportTwo(int first, int second) {
    SimOutput out;
    report(first, out);
    report(second, out);
    return out;
}

std::string IoBoardModel::statusText() const {
    std::string text = "sensors";
    for (int n = 1; n <= io::kSensors; ++n) {
        text += std::string(" ") + (sensor(n) ? "1" : "0");
    }
    text += " relays " + std::string(relay(1) ? "1" : "0") + " " + (relay(2) ? "1" : "0");
    text += " outputs";
    for (const std::string& o : outputs_) {
        text += " " + (o.empty() ? std::string("-") : o);
    }
    text += " keyboard pulses " + std::to_string(keyboardPulses_);
    return text;
}

} // namespace devctl::sim
