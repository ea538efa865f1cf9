#pragma once

// The IO board on serial slot 8: its sensors, relays, LED pairs and the customer keyboard's
// switch. The light patterns go out when its slot opens (the devices run) and when the program
// closes (idle); the board answers nothing but sensor reports.

#include "core/module.h"
#include "devices/io/protocol.h"

#include <array>
#include <string>
#include <string_view>

namespace devctl::io {

// Slot 8 always carries the IO board; the serial layer binds it under this kind.
inline constexpr int kSlotKind = 8;
// Its traffic shows in the debug view while this box is ticked.
inline constexpr const char* kDebugSwitch = "chkIOCtrlLog";

// The keyboard pulse times of the test page's two fields, in milliseconds.
inline constexpr int kPulseMinMs = 100;
inline constexpr int kPulseMaxMs = 1000;
inline constexpr int kPulseStepMs = 100;

class IoController final : public Module {
  public:
    explicit IoController(ModuleEnv& env);

    std::string_view name() const override { return "ioController"; }
    int slotKind() const override { return kSlotKind; }
    void attachSlot(SlotWriter writer) override { writer_ = std::move(writer); }
    void slotOpened(int slot) override;
    void receive(int slot, std::string_view bytes) override;
    void shutdown(IniFile& ini) override;
    std::optional<StatusLabel> statusLabel() const override;

    void relay(int relay, bool on);
    void ledPair(Pair pair, int mode);
    void ledOutput(int output, Light light);
    // Asks for the four sensors, 50 ms apart; the board answers each with a report.
    void querySensors();
    void querySensor(int sensor);
    // One pulse of the keyboard switch (the on time); it blocks the thread for that time.
    void keyboardOn();
    // Two pulses of the off time with an off-time pause between them (three off times).
    void keyboardOff();

    // The test page's LED labels: each click moves its output off -> on -> blinking -> off.
    void labLEDClick(int output);
    Light ledStep(int output) const { return ledSteps_.at(static_cast<std::size_t>(output - 1)); }

    void setPulseTimes(int onMs, int offMs);
    int timeOnMs() const { return timeOnMs_; }
    int timeOffMs() const { return timeOffMs_; }

    // Sensor n (1..4) as last reported; all off until the board reports.
    bool sensor(int n) const { return sensors_.at(static_cast<std::size_t>(n - 1)); }
    // True from the first report of sensor 1; it stays true.
    bool linkUp() const { return linkUp_; }

  private:
    void send(const std::string& hexFrame);
    // Pairs A..E in `mode` with a short pause after each (after E `pauseAfterLastMs`), then
    // pair F off.
    void pattern(int mode, int pauseAfterLastMs);
    void pulse(int onMs);
    void reportChanges(const std::array<bool, kSensors>& before);

    ModuleEnv& env_;
    const bool& debug_;
    SlotWriter writer_ = [](std::string_view) {
    };
    std::array<bool, kSensors> sensors_{};
    bool linkUp_ = false;
    std::array<Light, kOutputs> ledSteps_;
    int timeOnMs_ = kPulseMinMs;
    int timeOffMs_ = kPulseMinMs;
};

} // namespace devctl::io
