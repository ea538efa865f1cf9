// Input: one byte selecting the dispenser's current command code, one byte of chunk boundaries,
// then the received bytes. The dispenser takes every chunk as a reply to that code (a chunk may
// hold several replies); the frame scanner walks the same bytes as a stream.

#include "devices/dispenser/operations.h"
#include "devices/dispenser/protocol.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace devctl;

void scanStream(std::string_view bytes) {
    while (!bytes.empty()) {
        const dispenser::FrameScan scan = dispenser::scanFrame(bytes);
        if (scan.kind == dispenser::FrameScan::Kind::NeedMore) {
            return;
        }
        if (scan.kind == dispenser::FrameScan::Kind::Frame) {
            (void)dispenser::frameText(bytes.substr(0, scan.length));
        }
        bytes.remove_prefix(scan.length);
    }
}

void inspect(std::string_view chunk) {
    const auto reply = dispenser::Reply::fromChunk(chunk);
    if (!reply) {
        return;
    }
    (void)reply->cardNumber();
    (void)reply->keyAccepted();
    (void)reply->activateSerial();
    for (int code = 0; code < dispenser::kCodeCount; ++code) {
        (void)dispenser::statusLines(code, *reply);
        (void)dispenser::Reply::fromChunk(dispenser::replyPart(chunk, code));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    static VirtualClock clock;
    static Logger log("/nonexistent/devctl-fuzz", clock);
    static Settings settings;
    static dispenser::CardKeys keys{"C4A1D6C4A1D6"};
    test::RecordingFrontend frontend;
    test::RecordingJournal journal;
    LoopCounters counters;
    DeviceStatuses statuses;
    dispenser::CardDispenser d(dispenser::DispenserContext{
        [](std::string_view) {}, frontend, journal, log, clock, counters, statuses, settings, keys,
        [] {
        }});
    d.send(data[0] % dispenser::kCodeCount);
    const std::size_t piece = 1 + data[1] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    scanStream(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        inspect(chunk);
        d.CardMachine_Cmd(chunk);
        d.duty33();
        d.timeoutDuty();
    }
    return 0;
}
