#pragma once

#include "core/message.h"
#include "core/statuses.h"

#include <functional>
#include <string>
#include <string_view>

namespace devctl::frontend {

// How one message goes out.
struct SendOptions {
    bool awaitAnswer = false;           // the message waits for an answer (re-sent until then)
    bool restartSinceSend = false;      // restarts the re-send clock
    bool restartSinceHeartbeat = false; // restarts the heartbeat clock
    bool unchecked = false;             // handed to the socket even when it is not active
    bool signMessage = true;            // false only for the reply to cmd 6
    bool keepAwaiting = false;          // leaves the awaited answer as it was (awaiting or not)
};

// The sending and routing side of the front-end link, as the command handlers and the device
// modules see it.
class FrontendPort {
  public:
    virtual ~FrontendPort() = default;
    // Signs (unless told not to), remembers as the last message, sends while the socket is
    // active, logs under the POS switch, and returns the wire text.
    virtual std::string send(Message m, const SendOptions& options = {}) = 0;
    virtual bool socketActive() const = 0;
    // Installs the handler of one received "cmd" code.
    virtual void route(int cmd, std::function<void(const Message&)> handler) = 0;
    // Parses one JSON text and routes it by "cmd" as if the front-end had sent it (staff test
    // buttons that stand in for the front-end).
    virtual void dispatch(std::string_view text) = 0;
    // Sends the periodic status message (the heartbeat, cmd 7) now.
    virtual void heartbeat() = 0;
};

// The four device statuses under their keys.
inline Message& withStatuses(Message& m, const DeviceStatuses& s) {
    return m.set("SaiLCardStauts", s.card)
        .set("PrintStauts", s.printer)
        .set("SailCoinStauts", s.seller)
        .set("SaveCoinStauts", s.saver);
}

// "SaiLCardStauts" and "PrintStauts" only.
inline Message& withTwoStatuses(Message& m, const DeviceStatuses& s) {
    return m.set("SaiLCardStauts", s.card).set("PrintStauts", s.printer);
}

} // namespace devctl::frontend
