#pragma once

// The deposit link: the controller between the ticket eater on its serial slot and the deposit
// service on a TCP connection. The service runs each deposit; the controller enables, disables
// and clears the eater on its commands, tells it every count and fault of the eater and every
// scanned code, answers its messages and prints the deposit receipt when it asks.

#include "core/clock.h"
#include "core/journal.h"
#include "core/logger.h"
#include "core/message.h"
#include "core/module.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/eater/protocol.h"
#include "frontend/receive_buffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devctl::eater {

// The TCP client socket to the deposit service, as the link sees it. The socket reports its
// events to the link: DepositLink::onConnected, onDisconnected and onData.
class DepositLink;

class DepositSocket {
  public:
    virtual ~DepositSocket() = default;
    // The link its events go to; nullptr once the link is gone.
    virtual void attach(DepositLink* link) = 0;
    // Looking up, connecting or connected.
    virtual bool isActive() const = 0;
    virtual bool isConnected() const = 0;
    // Starts a connection attempt; false while the socket is busy with an earlier one.
    virtual bool connectTo(const std::string& host, int port) = 0;
    // Hands bytes to the connected socket.
    virtual void write(std::string bytes) = 0;
};

// What the receipt shows, as the service sent it ("init" and "print").
struct ReceiptData {
    std::string shopName;
    std::string deviceName;
    std::string receiptNote; // empty: the default note
    std::string receiptNumber;
    std::string ticketCount;
    std::string receiptTime;
    std::string receiptValid;
};

// The service's messages show in the debug view while the front-end's box is ticked.
inline constexpr const char* kDebugSwitch = "chkPOS";
// Every message the controller originates says it comes from this device.
inline constexpr const char* kDeviceId = "6660CCCC";
// The first message after start carries this sequence number plus one.
inline constexpr std::int64_t kFirstSequence = 1000;

class DepositLink {
  public:
    // An unfinished object that sees no further byte for this long is dropped (checked on the
    // next read and at every connect check): the service writes each message at once.
    static constexpr std::int64_t kUnfinishedMs = 2000;

    DepositLink(Clock& clock, Logger& log, Journal& journal, LoopCounters& counters,
                const Settings& settings);

    // The socket of the program (none in a program without the Qt shell: nothing connects).
    void setSocket(DepositSocket* socket) { socket_ = socket; }
    // The writer of the eater's slot.
    void attachEater(SlotWriter writer) { eater_ = std::move(writer); }
    // Prints the deposit receipt from receipt(); run after the answer to "print".
    void setPrint(std::function<void()> print) { print_ = std::move(print); }

    // The link runs exactly while the eater's slot is enabled.
    bool enabled() const { return settings_.saveTicketEnable; }
    bool connected() const { return socket_ != nullptr && socket_->isConnected(); }

    // The front-end's connect schedule: a connection attempt while the link is enabled and its
    // socket idle.
    void connect();

    // Builds {"cmd","dev","msg","sn","sign"} and sends it on the link; nothing while the link is
    // disabled or not connected. `cmd` names the debug line's prefix.
    void LinkSend(const std::string& cmd, const std::string& msg);
    // A scanned code (upper-case hex text): "loadcard" with the code, without the scanner's
    // "AACC" ... "0D0A" wrapping.
    void ForwardScan(std::string_view hex);

    // The receive routine of the eater's slot.
    void EaterReceive(std::string_view bytes);
    void EaterEnable() { writeEater(Command::Enable); }
    void EaterDisable() { writeEater(Command::Disable); }
    void EaterClear() { writeEater(Command::Clear); }

    // Socket events; `peer` is "address/port" of the service.
    void onConnected(const std::string& peer);
    void onDisconnected(const std::string& peer);
    void onData(std::string_view bytes);

    ReceiptData& receipt() { return receipt_; }
    const ReceiptData& receipt() const { return receipt_; }
    // The number of the last message originated.
    std::int64_t sequence() const { return sequence_; }
    std::size_t pendingBytes() const { return received_.pending(); }

  private:
    void handle(const std::string& text);
    void reply(frontend::Message m);
    // Sends one text while the link is enabled and connected, with its debug line.
    bool write(const char* prefix, const std::string& wire);
    void writeEater(Command c);
    void debugLine(std::string_view text);
    void dropUnfinished();
    void logDrop(frontend::Drop why, std::size_t bytes);
    // The journal's records of a ticket deposit: its start, the eater's counts and its end.
    void journalDeposit(const std::string& cmd);
    void journalCount(const LinkNotice& notice);

    Clock& clock_;
    Logger& log_;
    Journal& journal_;
    LoopCounters& counters_;
    const Settings& settings_;
    const bool& debug_;
    const bool& showHex_;
    DepositSocket* socket_ = nullptr;
    SlotWriter eater_;
    std::function<void()> print_;
    std::int64_t sequence_ = kFirstSequence;
    ReceiptData receipt_;
    frontend::ReceiveBuffer received_;
    std::int64_t lastDataMs_ = 0;
    EaterFramer framer_;
    MovementId deposit_ = 0;   // the ticket deposit in the journal; 0 when none is open
    std::int64_t tickets_ = 0; // the eater's last count of the open deposit
};

} // namespace devctl::eater
