#include "controller.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "devices/serial/hex.h"

#include <algorithm>

namespace devctl::io {

namespace {

// A sensor report is three bytes; more than this in one chunk is line noise.
constexpr std::size_t kReceiveCopy = 1024;
// The board takes one frame at a time: pauses between the frames of a sequence.
constexpr int kPatternPauseMs = 10;
constexpr int kBeforePairFMs = 20;
constexpr int kQueryPauseMs = 50;

struct SensorWords {
    const char* onChinese;
    const char* onEnglish;
    const char* offChinese;
    const char* offEnglish;
};
constexpr std::array<SensorWords, kSensors> kSensorWords{{
    {"有人", "Person present", "无人", "Nobody"},
    {"光线不够", "Light too low", "光线明亮", "Light bright"},
    {"回收箱已满", "Recycle box full", "回收箱空闲", "Recycle box free"},
    {"传感器4-ON", "Sensor4-ON", "传感器4-OFF", "Sensor4-OFF"},
}};

Light nextStep(Light light) {
    switch (light) {
    case Light::Off:
        return Light::On;
    case Light::On:
        return Light::Blink0A;
    default:
        return Light::Off;
    }
}

} // namespace

IoController::IoController(ModuleEnv& env) : env_(env), debug_(env.log.debugSwitch(kDebugSwitch)) {
    ledSteps_.fill(Light::Off);
}

void IoController::send(const std::string& hexFrame) {
    writer_(serial::hexTextToBytes(hexFrame));
    if (debug_) {
        env_.log.addDebug(env_.log.debugStamp() + hexFrame);
    }
}

void IoController::slotOpened(int /*slot*/) {
    pattern(kStartupMode, kBeforePairFMs);
}

// Whatever the board shows once the program is gone: the idle pattern.
void IoController::shutdown(IniFile& /*ini*/) {
    pattern(kIdleMode, kPatternPauseMs);
}

void IoController::pattern(int mode, int pauseAfterLastMs) {
    for (const Pair pair : {Pair::A, Pair::B, Pair::C, Pair::D, Pair::E}) {
        ledPair(pair, mode);
        env_.clock.sleepMs(pair == Pair::E ? pauseAfterLastMs : kPatternPauseMs);
    }
    ledPair(Pair::F, kPairFOffMode);
}

void IoController::relay(int relay, bool on) {
    send(relayFrame(relay, on));
}

void IoController::ledPair(Pair pair, int mode) {
    for (const std::string& frame : pairFrames(pair, mode)) {
        send(frame);
    }
}

void IoController::ledOutput(int output, Light light) {
    send(outputFrame(output, light));
}

void IoController::querySensors() {
    for (int n = 1; n <= kSensors; ++n) {
        if (n > 1) {
            env_.clock.sleepMs(kQueryPauseMs);
        }
        querySensor(n);
    }
}

void IoController::querySensor(int sensor) {
    send(sensorQueryFrame(sensor));
}

void IoController::pulse(int onMs) {
    ledOutput(kKeyboardOutput, Light::On);
    env_.clock.sleepMs(onMs);
    ledOutput(kKeyboardOutput, Light::Off);
}

void IoController::keyboardOn() {
    env_.log.addDebug("Keyboard ON");
    pulse(timeOnMs_);
}

void IoController::keyboardOff() {
    env_.log.addDebug("Keyboard OFF");
    pulse(timeOffMs_);
    env_.clock.sleepMs(timeOffMs_);
    pulse(timeOffMs_);
}

void IoController::labLEDClick(int output) {
    Light& step = ledSteps_.at(static_cast<std::size_t>(output - 1));
    step = nextStep(step);
    ledOutput(output, step);
}

void IoController::setPulseTimes(int onMs, int offMs) {
    timeOnMs_ = std::clamp(onMs, kPulseMinMs, kPulseMaxMs);
    timeOffMs_ = std::clamp(offMs, kPulseMinMs, kPulseMaxMs);
}

void IoController::receive(int /*slot*/, std::string_view bytes) {
    const std::string hex = toHex(bytes.substr(0, kReceiveCopy));
    if (debug_) {
        env_.log.addDebug("Rece IOCtrl:" + hex);
    }
    const std::array<bool, kSensors> before = sensors_;
    const std::optional<SensorReport> report = parseSensorReport(hex);
    if (!report) {
        // The board's reports arrive one to a chunk; anything else (two reports run together
        // included) is not taken apart.
        env_.log.writeLog(kLogError, "IOCtrl ignored " + hex);
        return;
    }
    sensors_[static_cast<std::size_t>(report->sensor - 1)] = report->on;
    if (report->sensor == 1) {
        linkUp_ = true;
    }
    reportChanges(before);
}

void IoController::reportChanges(const std::array<bool, kSensors>& before) {
    if (!debug_) {
        return;
    }
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        if (sensors_[i] != before[i]) {
            const SensorWords& w = kSensorWords[i];
            env_.log.addDebug(sensors_[i] ? LangText(w.onChinese, w.onEnglish)
                                          : LangText(w.offChinese, w.offEnglish));
        }
    }
}

std::optional<StatusLabel> IoController::statusLabel() const {
    return linkUp_ ? StatusLabel{LangText("效果控制器--连接"), false}
                   : StatusLabel{LangText("效果控制器--末连接"), true};
}

} // namespace devctl::io
