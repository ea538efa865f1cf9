// Input: one byte choosing the slot and its frame kind, one byte of chunk length, one byte of
// debug switches, one byte of pause between chunks, then the received bytes. Every chunk also
// goes through the hex send path and the port-name rules.

#include "devices/serial/port_names.h"
#include "devices/serial/slot_table.h"
#include "tests/support/recording_frontend.h"

#include <cstddef>
#include <cstdint>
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
    Settings settings;
    const int slot = 1 + data[0] % kLastOpenedSlot;
    settings.slots[static_cast<std::size_t>(slot)].type = data[0] / kLastOpenedSlot % 10;
    log.switches.outCard = (data[2] & 1) != 0;
    log.switches.readCard = (data[2] & 2) != 0;
    log.switches.showHex = (data[2] & 4) != 0;
    test::RecordingFrontend frontend;
    NullFactory factory;
    LoopCounters counters;
    SlotTable table(settings, log, clock, counters, frontend, factory);
    table.openAll();
    if ((data[2] & 8) != 0) {
        table.suppressNextDump();
    }
    const std::size_t piece = 1 + data[1] * 20u; // up to past the receive buffer
    const std::string_view bytes(reinterpret_cast<const char*>(data + 4), size - 4);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        clock.advance(data[3] % 8);
        table.onReceive(slot, chunk);
        sendAndResolve(table, chunk);
    }
    return 0;
}
