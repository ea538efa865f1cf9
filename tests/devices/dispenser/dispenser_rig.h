#pragma once

// The card dispenser under test on a virtual clock, wired to the simulated dispenser's model and
// to a recording front-end port.

#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/dispenser/operations.h"
#include "devices/dispenser/protocol.h"
#include "sim/dispenser/model.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace devctl::test {

inline constexpr const char* kDefaultCardKey = "C4A1D6C4A1D6";

// One step seen from outside: "frame:<code>" for a dispenser command written to the port,
// "msg:<cmd>" for a message handed to the front-end port.
using Events = std::vector<std::string>;

struct SentFrame {
    int code;
    std::string hex; // the bytes written, as hex text
    std::int64_t atMs;
};

class DispenserRig {
  public:
    explicit DispenserRig(sim::DispenserModel::Options device = {})
        : log(dir.path(), clock), device(std::move(device)),
          dispenser(dispenser::DispenserContext{[this](std::string_view bytes) { write(bytes); },
                                                frontend, journal, log, clock, counters, statuses,
                                                settings, keys,
                                                [this] {
                                                    ++suppressCalls;
                                                }}) {
        log.setMemoSink(&memo);
        log.debugSwitch(dispenser::kDebugSwitch) = true;
        keys.cardKey = kDefaultCardKey;
        settings.deviceSN = "SIM0001";
        frontend.onSend = [this](const devctl::frontend::Message& m) {
            events.push_back("msg:" + std::to_string(m.getInt("cmd")));
        };
    }

    // Hands the replies on the line to the dispenser, one receive chunk per step, until the
    // line is quiet. The replies to commands written in one step arrive as one chunk.
    void settle() {
        for (int step = 0; step < 100 && !line.empty(); ++step) {
            std::string chunk;
            chunk.swap(line);
            dispenser.CardMachine_Cmd(chunk);
        }
        ASSERT_TRUE(line.empty()) << "the dispenser and the device never went quiet";
    }

    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& f : frames) {
            out.push_back(f.code);
        }
        return out;
    }
    int count(int code) const {
        return static_cast<int>(
            std::count(events.begin(), events.end(), "frame:" + std::to_string(code)));
    }
    // Frames written since the last call.
    std::vector<int> newCodes() {
        std::vector<int> out;
        for (std::size_t i = seen_; i < frames.size(); ++i) {
            out.push_back(frames[i].code);
        }
        seen_ = frames.size();
        return out;
    }

    const std::vector<std::string>& debugLines() { return memo.lines[Memo::Debug]; }
    bool debugHas(const std::string& line) {
        const auto& d = debugLines();
        return std::find(d.begin(), d.end(), line) != d.end();
    }
    // The lines stand one after the other in the debug view.
    bool debugHasLines(const std::vector<std::string>& lines) {
        const auto& d = debugLines();
        return std::search(d.begin(), d.end(), lines.begin(), lines.end()) != d.end();
    }

    TempDir dir;
    VirtualClock clock{1'700'000'000'000};
    Logger log;
    RecordingMemo memo;
    Settings settings;
    dispenser::CardKeys keys;
    DeviceStatuses statuses;
    LoopCounters counters;
    Events events;
    RecordingFrontend frontend; // messages also go to events as "msg:<cmd>"
    RecordingJournal journal;
    sim::DispenserModel device;
    std::vector<SentFrame> frames;
    std::string line; // device replies not yet received
    int suppressCalls = 0;
    bool failWrites = false; // the port write throws
    // When set, written bytes go here instead of to the device model (a real port).
    std::function<void(const std::string&)> wire;
    dispenser::CardDispenser dispenser;

  private:
    // The writer of the dispenser's slot.
    void write(std::string_view written) {
        if (failWrites) {
            throw std::runtime_error("write failed");
        }
        const std::string bytes(written);
        const int code = dispenser.currentCode();
        frames.push_back({code, toHex(bytes), clock.monotonicMs()});
        events.push_back("frame:" + std::to_string(code));
        if (wire) {
            wire(bytes);
            return;
        }
        for (const auto& e : device.receive(bytes)) {
            line += e.reply;
        }
    }

    std::size_t seen_ = 0;
};

} // namespace devctl::test
