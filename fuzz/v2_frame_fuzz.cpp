// Input: one byte of chunk boundaries, one byte choosing how the pieces are taken in, then bytes.
// The bytes go to the V2 module as chunks of a kind-5 slot (with pauses between some of them, as
// the line would have), or straight into its queue as frames of the network channels with the
// CRC checked; the queue is answered every few pieces and at the end.

#include "core/clock.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/v2/module.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace devctl;
    if (size < 2) {
        return 0;
    }
    static VirtualClock clock;
    static Logger log("/nonexistent/devctl-fuzz", clock);
    Settings settings;
    DeviceStatuses statuses;
    StatusLoop loop(statuses);
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    ModuleEnv env{clock,   log, loop, loop.counters(), statuses, settings, frontend,
                  journal, {},  "."};
    env.calls.offerDelivery(v2::kGprsDelivery, [](std::uint32_t, std::string_view b) {
        return b.size() == v2::kFrameSize;
    });
    v2::V2Module module(env);
    std::size_t written = 0;
    module.attachSlot([&written](std::string_view b) {
        if (b.size() > v2::kFrameSize) {
            std::abort(); // a reply is never longer than a frame
        }
        ++written;
    });
    const std::size_t piece = 1 + data[0] % 80;
    const std::uint8_t mode = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    int n = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece, ++n) {
        const std::string_view chunk = bytes.substr(at, piece);
        if ((mode & 1U) != 0 && (n & 1) != 0) {
            module.enqueue(chunk,
                           v2::Source{8 + n % 5, static_cast<std::uint32_t>(n), true, n % 8});
        } else {
            module.receive(1 + (mode >> 1) % 7, chunk);
        }
        clock.advance((mode & 4U) != 0 ? n % 9 : 1);
        if ((mode & 8U) != 0 && n % 5 == 4) {
            module.processQueue();
        }
    }
    module.processQueue();
    if (module.pending() != 0) {
        std::abort();
    }
    return 0;
}
