// Input: one byte of chunk boundaries (its high bit ticks the debug box), then the bytes slot 8
// receives. Every chunk goes to the IO controller as the slot hands it over; a chunk that is
// exactly one sensor report must set that sensor, and any other chunk must change nothing. The
// simulated board reads the same bytes as a stream.

#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/io/controller.h"
#include "sim/io/model.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace devctl;

std::array<bool, io::kSensors> sensorsOf(const io::IoController& io) {
    std::array<bool, io::kSensors> s{};
    for (int n = 1; n <= io::kSensors; ++n) {
        s[static_cast<std::size_t>(n - 1)] = io.sensor(n);
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static VirtualClock clock;
    static Logger log("/nonexistent/devctl-fuzz", clock);
    DeviceStatuses statuses;
    StatusLoop loop(statuses);
    Settings settings;
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    ModuleEnv env{clock,    log,     loop, loop.counters(), statuses, settings,
                  frontend, journal, {},   "/nonexistent"};
    log.debugSwitch(io::kDebugSwitch) = (data[0] & 0x80) != 0;
    io::IoController io(env);
    io.attachSlot([](std::string_view) {});
    sim::IoBoardModel board;

    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        std::array<bool, io::kSensors> expected = sensorsOf(io);
        if (const auto report = io::parseSensorReport(toHex(chunk))) {
            expected[static_cast<std::size_t>(report->sensor - 1)] = report->on;
        }
        io.receive(io::kSlotKind, chunk);
        if (sensorsOf(io) != expected) {
            __builtin_trap();
        }
        (void)board.receive(chunk);
    }
    return 0;
}
