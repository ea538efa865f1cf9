#pragma once

#include "core/clock.h"
#include "core/logger.h"
#include "core/module.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/serial/port_names.h"
#include "devices/serial/serial_port.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace devctl::serial {

// Frame kinds of Comm<n>Type are the device modules' business; the layer only knows their range
// and which of them take the raw chunks. Slot 8 always runs the routine bound to kind 8 (the IO
// controller's), whatever its type.
inline constexpr int kFirstKind = 1;
inline constexpr int kRawKind = 7; // kinds from here on skip the common receive path
inline constexpr int kIoCtrlKind = 8;

// Receive assembly state of one slot. The counters belong to the V2 frame assembly; the
// receive path sets them back to 0 whenever the line paused between two chunks.
struct ReceiveAssembly {
    bool seen = false;
    std::int64_t lastEventMs = 0;
    int syncCount = 0;
    int byteCount = 0;
};

// A receive routine: the slot and the bytes of one chunk (at most kReceiveBufferSize).
using ReceiveHandler = std::function<void(int slot, std::string_view bytes)>;

// The nine device slots: opening and closing their ports from the settings, the common receive
// path and the dispatch by frame kind. A device module binds its kind and gets the writer of its
// slot; the layer knows no device.
class SlotTable final : public SerialPortEvents {
  public:
    SlotTable(const Settings& settings, Logger& log, const Clock& clock, LoopCounters& counters,
              SerialPortFactory& factory);
    ~SlotTable() override;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Opens every enabled slot of 1..8 in order, logging each to the run log; a slot that fails
    // is logged and the others still open. Port names become device files through the
    // settings' [SerialPorts] entries (resolvePortName).
    void openAll();
    // Closes the enabled slots of 1..7 in order; slot 8 stays open. A failing close ends the
    // loop. Slots 1..7 are no longer looked for when they vanished.
    void closeAll();
    // Opens again, with its settings, every enabled slot whose port vanished while open (an
    // unplugged USB serial adapter) or could not be opened at the start: each that opens gets
    // one run-log line and its kind's opening action. One still missing stays quiet; its loss
    // was logged once.
    void reopenVanished();
    // The operator's send box: writes to the first of slots 1..6 whose port name equals
    // `portName` exactly. With `hex` the data is hexadecimal text (see hexTextToBytes, which may
    // throw). Nothing is sent when no slot carries the name or the data is empty.
    void sendToPort(std::string_view portName, std::string_view data, bool hex);
    // Writes raw bytes to one slot's port. Dropped while the port is closed.
    void writeSlot(int slot, std::string_view bytes);
    bool isOpen(int slot) const;

    // SerialPortEvents, called by the ports. A port error closes the port and the slot is
    // looked for again by reopenVanished().
    void onReceive(int slot, std::string_view bytes) override;
    void onPortError(int slot, const std::string& text) override;
    void onWriteError(int slot, const std::string& text) override;

    // A device module joins here: its routine receives the chunks of every slot of `kind`, and
    // the returned writer writes to the first open slot of that kind, whatever its port is
    // called. Kinds 1..6 pass the common receive path first; kind 7 and the IO controller's
    // routine (kind 8, always slot 8) take the raw chunks. Unbound kinds drop their input.
    // `note`, when given, is asked at every open for the words that end the open line of a slot
    // of that kind; `opened`, when given, is called once such a slot has opened, before its
    // success line.
    SlotWriter bind(int kind, ReceiveHandler handler, std::function<std::string()> note = {},
                    std::function<void(int slot)> opened = {});

    std::size_t lastReceivedLength() const { return lastReceivedLength_; }
    ReceiveAssembly& assembly(int slot);

  private:
    struct Slot {
        std::unique_ptr<SerialPort> port;
        int routine = 0; // 0 none, 1..7 the frame kinds, 8 the IO controller
        ReceiveAssembly assembly;
        bool errorReported = false;
        bool writeErrorLogged = false;
        bool vanished = false; // closed by a port error or not opened; reopenVanished() opens it
    };

    void openSlot(int n);
    // Resolves the slot's port name and opens its port: empty, or the error text.
    std::string openPort(int n);
    // The slot's port has just opened: its routine, fresh state and its kind's opening action.
    void portOpened(int n);
    void openFailed(int n, const std::string& text);
    std::string openLine(int n) const;
    void memoLine(const std::string& line);
    void commonPath(int n, std::string_view bytes);
    void writeKind(int kind, std::string_view bytes);
    const ReceiveHandler& routine(int index) const;
    static bool validSlot(int n) { return n >= kFirstSlot && n <= kLastOpenedSlot; }

    const Settings& settings_;
    Logger& log_;
    const Clock& clock_;
    LoopCounters& counters_;
    std::array<Slot, kLastOpenedSlot + 1> slots_;
    // Receive routines by index: 1..7 the frame kinds, 8 the IO controller.
    std::array<ReceiveHandler, kLastOpenedSlot + 1> routines_;
    // Open-line notes and opening actions of the bound kinds, by the same index.
    std::array<std::function<std::string()>, kLastOpenedSlot + 1> notes_;
    std::array<std::function<void(int)>, kLastOpenedSlot + 1> openedActions_;
    std::size_t lastReceivedLength_ = 0;
};

} // namespace devctl::serial
