// Input: one byte choosing the slot and its frame kind, one byte of chunk length, one byte of
// debug switches (bit 3: the routines answer every chunk through their writers), one byte of
// pause between chunks, then the received bytes. The scanner module takes kind 2; the other
// kinds get routines that count what reaches them. Every chunk also goes through the operator's
// hex send path and the port-name rules.

#include "core/module.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/scanner/scanner.h"
#include "devices/serial/port_names.h"
#include "devices/serial/slot_table.h"
#include "tests/support/recording_frontend.h"
#include "tests/support/recording_journal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace devctl;
using namespace devctl::serial;

class NullPort : public SerialPort {
  public:
    bool open(const std::string&, int, int) override { return opened_ = true; }
    std::string errorString() const override { return {}; }
    bool close() override {
        opened_ = false;
        return true;
    }
    bool isOpen() const override { return opened_; }
    void write(std::string) override {}

  private:
    bool opened_ = false;
};

class NullFactory : public SerialPortFactory {
  public:
    std::unique_ptr<SerialPort> create(int, SerialPortEvents&) override {
        return std::make_unique<NullPort>();
    }
};

// The debug view's lines are built and counted, so the dumps run in full.
class CountingMemo : public MemoSink {
  public:
    void appendLine(Memo, const std::string& line) override { bytes += line.size(); }
    int lineCount(Memo) const override { return 0; }
    void clear(Memo) override {}
    std::size_t bytes = 0;
};

void noStatus(const std::string&) {}

void sendAndResolve(SlotTable& table, std::string_view chunk) {
    try {
        table.sendToPort("COM1", chunk, true);
    } catch (const std::invalid_argument&) {
        // Not hexadecimal: the send stops here, as it does in the program.
    }
    const std::string name(chunk);
    (void)resolvePortName(name, {{name, name}});
    (void)resolvePortName(name, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    static VirtualClock clock;
    static Logger log("/nonexistent/devctl-fuzz", clock);
    static CountingMemo memo;
    log.setMemoSink(&memo);
    Settings settings;
    const int slot = 1 + data[0] % kLastOpenedSlot;
    settings.slots[static_cast<std::size_t>(slot)].type = data[0] / kLastOpenedSlot % 10;
    log.debugSwitch("chkShowOutCard") = (data[2] & 1) != 0;
    log.debugSwitch("chkReadCard") = (data[2] & 2) != 0;
    log.debugSwitch(kShowHexSwitch) = (data[2] & 4) != 0;
    const bool answer = (data[2] & 8) != 0;

    test::RecordingFrontend frontend;

    test::RecordingJournal journal;
    NullFactory factory;
    LoopCounters counters;
    DeviceStatuses statuses;
    StatusLoop loop(statuses);
    ModuleEnv env{clock, log, loop, counters, statuses, settings, frontend, journal, noStatus, {}};
    scanner::Scanner scanner(env);
    SlotTable table(settings, log, clock, counters, factory);

    std::size_t handled = 0;
    std::array<SlotWriter, kIoCtrlKind + 1> writers;
    for (int kind = kFirstKind; kind <= kIoCtrlKind; ++kind) {
        if (kind == scanner::kSlotKind) {
            continue;
        }
        writers[static_cast<std::size_t>(kind)] =
            table.bind(kind, [&, kind](int, std::string_view bytes) {
                handled += bytes.size();
                if (answer) {
                    writers[static_cast<std::size_t>(kind)](bytes);
                }
            });
    }
    table.bind(scanner::kSlotKind,
               [&](int s, std::string_view bytes) { scanner.receive(s, bytes); });
    table.openAll();

    // The routine the slot runs: slot 8 always the IO controller's, other slots their kind.
    const int type = settings.slots[static_cast<std::size_t>(slot)].type;
    const int routine =
        slot == kIoCtrlSlot ? kIoCtrlKind : (type >= kFirstKind && type <= kRawKind ? type : 0);
    const std::size_t piece = 1 + data[1] * 20u; // up to past the receive buffer
    const std::string_view bytes(reinterpret_cast<const char*>(data + 4), size - 4);
    std::size_t expectedHandled = 0;
    std::size_t expectedScans = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        clock.advance(data[3] % 8);
        const bool open = table.isOpen(slot);
        table.onReceive(slot, chunk);
        if (open && routine == scanner::kSlotKind) {
            ++expectedScans;
        } else if (open && routine >= kRawKind) {
            expectedHandled += chunk.size();
        } else if (open && routine != 0) {
            expectedHandled += std::min(chunk.size(), kReceiveBufferSize);
        }
        sendAndResolve(table, chunk);
    }
    // Each chunk of a scanner slot is one code for the front-end; the other routines get the
    // whole chunk, cut to the receive buffer on the common path.
    if (frontend.sent.size() != expectedScans || handled != expectedHandled) {
        std::abort();
    }
    if (expectedScans != 0 && !scanner.seen()) {
        std::abort();
    }
    return 0;
}
