#pragma once

#include "app/core/clock.h"
#include "app/core/logger.h"
#include "app/core/settings.h"
#include "app/core/status_loop.h"
#include "devices/serial/port_names.h"
#include "devices/serial/serial_port.h"
#include "frontend/port.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace devctl::serial {

// Frame kinds of Comm<n>Type: the receive routine a slot is bound to when it opens.
enum FrameKind : int {
    kKindDispenser = 1,   // card dispenser replies
    kKindScanner = 2,     // barcode scanner / serial card reader
    kKindSeller = 3,      // token seller: driven open-loop, its bytes are discarded
    kKindDeposit = 4,     // coin deposit machine
    kKindV2 = 5,          // 64-byte V2 device frames
    kKindBill = 6,        // bill acceptor: its bytes are discarded
    kKindTicketEater = 7, // ticket eater
};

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
// path with its debug dumps and the dispatch by frame kind, the scanner input line, and the one
// primitive the device modules send with.
class SlotTable final : public SerialPortEvents {
  public:
    SlotTable(const Settings& settings, Logger& log, const Clock& clock, LoopCounters& counters,
              frontend::FrontendPort& frontend, SerialPortFactory& factory);
    ~SlotTable() override;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Opens every enabled slot of 1..8 in order, logging each to the run log; a slot that fails
    // is logged and the others still open. Port names become device files through the
    // settings' [SerialPorts] entries (resolvePortName).
    void openAll();
    // Closes the enabled slots of 1..7 in order; slot 8 stays open. A failing close ends the
    // loop.
    void closeAll();
    // Writes to the first of slots 1..6 whose port name equals `portName` exactly. With `hex`
    // the data is hexadecimal text (see hexTextToBytes, which may throw). Nothing is sent when
    // no slot carries the name or the data is empty.
    void sendToPort(std::string_view portName, std::string_view data, bool hex);
    // Writes raw bytes to one slot's port (the ticket eater and the IO controller address their
    // slots directly). Dropped while the port is closed.
    void writeSlot(int slot, std::string_view bytes);
    bool isOpen(int slot) const;

    // SerialPortEvents, called by the ports.
    void onReceive(int slot, std::string_view bytes) override;
    void onPortError(int slot, const std::string& text) override;
    void onWriteError(int slot, const std::string& text) override;

    // The device modules join here. Kinds 1, 4, 5 and 7 start without a routine; kind 2 is the
    // scanner input line; kinds 3 and 6 discard. An empty handler restores the start state.
    void setKindHandler(int kind, ReceiveHandler handler);
    // Slot 8 always runs the IO controller's routine, whatever its kind.
    void setIoCtrlHandler(ReceiveHandler handler);
    // Runs right after slot 8 opened, before its success line (the IO controller's start-up
    // pattern).
    void setIoCtrlStartup(std::function<void()> startup);
    // True while a token sale waits for its end: scanned codes are then not reported to the
    // front-end.
    void setTokenSaleWait(std::function<bool()> running);
    // Receives every scanned code as upper-case hexadecimal text (the ticket eater's link).
    void setTicketEaterScan(std::function<void(const std::string&)> forward);

    // The card dispenser's status check is answered by a chunk that is not dumped.
    void suppressNextDump() { suppressDump_ = true; }
    // Any scanner data has arrived since the program started.
    bool scannerSeen() const { return scannerSeen_; }
    std::size_t lastReceivedLength() const { return lastReceivedLength_; }
    ReceiveAssembly& assembly(int slot);

  private:
    struct Slot {
        std::unique_ptr<SerialPort> port;
        int routine = 0; // 0 none, 1..7 the frame kinds, 8 the IO controller
        ReceiveAssembly assembly;
        bool errorReported = false;
        bool writeErrorLogged = false;
    };

    void openSlot(int n);
    void openFailed(int n, const std::string& text);
    std::string openLine(int n) const;
    void memoLine(const std::string& line);
    void commonPath(int n, std::string_view bytes);
    void dump(int kind, int n, std::string_view chunk);
    void dumpFromLine(int n, std::size_t length);
    void scannerInput(int slot, std::string_view bytes);
    const ReceiveHandler& routine(int index) const;
    static bool validSlot(int n) { return n >= kFirstSlot && n <= kLastOpenedSlot; }

    const Settings& settings_;
    Logger& log_;
    const Clock& clock_;
    LoopCounters& counters_;
    frontend::FrontendPort& frontend_;
    std::array<Slot, kLastOpenedSlot + 1> slots_;
    // Receive routines by index: 1..7 the frame kinds, 8 the IO controller.
    std::array<ReceiveHandler, kLastOpenedSlot + 1> routines_;
    std::array<ReceiveHandler, kLastOpenedSlot + 1> defaults_;
    std::function<void()> ioCtrlStartup_;
    std::function<bool()> tokenSaleWait_;
    std::function<void(const std::string&)> ticketEaterScan_;
    bool suppressDump_ = false;
    bool scannerSeen_ = false;
    std::size_t lastReceivedLength_ = 0;
};

} // namespace devctl::serial
