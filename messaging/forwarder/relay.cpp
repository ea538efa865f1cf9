/*
 * Routes blocks between ticket machines and the forwarding server. A machine block is matched to a
 * slot by device number, which records the machine's position and renews the countdown, and goes
 * out on that slot's link. A connecting link holds blocks until linkConnected, and a closed link
 * is reconnected and holds them. Answers go back to the slot's recorded position. start skips the
 * links on a self-relay.
 */
#include "relay.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"

namespace devctl::forwarder {

namespace {

constexpr std::string_view kSyncHex = "ECEC";
constexpr std::size_t kNumberAt = 16; // hex digit 17: byte 8
constexpr std::size_t kNumberDigits = 8;

const char* const kSlotNames[kSlots] = {"Ticketer A", "Ticketer B", "Ticketer C"};

// A forwarding server at the forwarder's own port on this machine would take every block back
// in as a machine's and send it out again, without end.
bool relaysToItself(const RelaySettings& s) {
    const std::string& h = s.remoteHost;
    return s.remotePort == s.localPort &&
           (h == "localhost" || h.starts_with("127.") || h == "::1" || h == "0.0.0.0");
}

} // namespace

std::optional<std::string> deviceNumber(std::string_view block) {
    // Only the first 12 bytes are converted. A 10-byte block gives 20 digits, too few for a
    // number.
    const std::string hex = toHex(block.substr(0, (kNumberAt + kNumberDigits) / 2));
    if (!hex.starts_with(kSyncHex) || hex.size() < kNumberAt + kNumberDigits) {
        return std::nullopt;
    }
    return hex.substr(kNumberAt, kNumberDigits);
}

Relay::Relay(Logger& log, const Clock& clock) : log_(log), clock_(clock) {}

void Relay::attach(ServerPort& server, const std::array<ClientPort*, kSlots>& links) {
    server_ = &server;
    links_ = links;
}

std::string Relay::stamp() const {
    // " mm-dd hh:nn:ss": the log prefix without its two trailing blanks, after one blank.
    std::string s = formatLogStamp(toLocalTime(clock_.localMs()));
    s.resize(s.size() - 2);
    s.insert(s.begin(), ' ');
    return s;
}

void Relay::start(const RelaySettings& settings) {
    settings_ = settings;
    if (server_ == nullptr) {
        return;
    }
    server_->close();
    if (std::string error; !server_->listen(settings.localPort, error)) {
        log_.writeLog(kLogError, "ServerSocket1SetActive " + error);
    }
    selfRelay_ = relaysToItself(settings);
    for (int i = 0; i < kSlots; ++i) {
        // Keeping the links closed stops them from dialling this forwarder's own server. Any
        // waiting blocks are reported and dropped.
        if (selfRelay_) {
            links_[static_cast<std::size_t>(i)]->close();
            dropHeld(i, "the connection was restarted");
        } else {
            connect(i);
        }
    }
    if (selfRelay_) {
        log_.writeLog(kLogError, "Forward the forwarding server " + settings.remoteHost + ":" +
                                     std::to_string(settings.remotePort) +
                                     " is this forwarder itself: nothing is relayed");
    }
}

void Relay::connect(int slot) {
    ClientPort& link = *links_[static_cast<std::size_t>(slot)];
    link.close();
    // Blocks held for the previous attempt are reported and dropped before the new attempt starts.
    dropHeld(slot, "the connection was restarted");
    link.connectTo(settings_.remoteHost, settings_.remotePort);
}

// The first slot from A to C that is free or already holds n is chosen. With A free and B holding
// n, A is chosen. Every slot holding n is renewed, and -1 means all three hold other numbers.
int Relay::chooseSlot(const std::string& n) {
    int chosen = -1;
    for (int i = 0; i < kSlots && chosen < 0; ++i) {
        const std::string& sn = slots_[static_cast<std::size_t>(i)].sn;
        if (sn.empty() || sn == n) {
            chosen = i;
        }
    }
    for (TicketSlot& slot : slots_) {
        if (slot.sn == n) {
            slot.countdown = kActiveSteps;
        }
    }
    return chosen;
}

void Relay::fromMachine(int position, std::string_view block) {
    const std::string hex = toHex(block);
    const std::optional<std::string> n = deviceNumber(block);
    // Blocks with no number, or with every slot taken, do not change A's recorded position.
    int slot = 0; // blocks of no slot go out through A's connection
    if (n) {
        if (const int chosen = chooseSlot(*n); chosen >= 0) {
            TicketSlot& s = slots_[static_cast<std::size_t>(chosen)];
            s.sn = *n;
            s.position = position;
            s.countdown = kActiveSteps;
            slot = chosen;
        }
    }
    if (server_ != nullptr) {
        send(slot, block);
    }
    // The block is logged even when no server is attached and nothing is sent.
    log_.addDebug("  --Hex, DevSN=" + n.value_or("") + "  " + hex);
}

void Relay::send(int slot, std::string_view block) {
    if (selfRelay_) {
        log_.writeLog(kLogError, std::string("Forward a block of ") + kSlotNames[slot] +
                                     " not sent: no forwarding server");
        return;
    }
    ClientPort& link = *links_[static_cast<std::size_t>(slot)];
    auto& held = held_[static_cast<std::size_t>(slot)];
    switch (link.state()) {
    case ClientPort::State::Connected:
        link.write(block);
        return;
    case ClientPort::State::Connecting:
        held.emplace_back(block);
        return;
    // connect clears the held blocks first, so this block is the only one waiting for the new
    // attempt.
    case ClientPort::State::Closed:
        log_.writeLog(kLogRun, gbk("  转发的服务器没连接!"));
        connect(slot);
        held.emplace_back(block);
        return;
    }
}

void Relay::fromServer(int slot, std::string_view block) {
    log_.addDebug("  --Hex  " + toHex(block));
    // The position is -1 until the slot's machine has sent; the bounds check also catches a list
    // that shrank since then.
    const int position = slots_[static_cast<std::size_t>(slot)].position;
    if (server_ != nullptr && position >= 0 && position < server_->connectionCount()) {
        server_->writeTo(position, block);
    } else {
        log_.addDebug(gbk("--没有设备连接！"));
    }
}

void Relay::countdownStep() {
    for (TicketSlot& slot : slots_) {
        if (slot.countdown > 0) {
            --slot.countdown;
        }
    }
}

void Relay::linkConnected(int slot, const std::string& address, int port) {
    log_.addDebug("Connect to " + address + " " + std::to_string(port) + stamp());
    auto& held = held_[static_cast<std::size_t>(slot)];
    // Held blocks go out in arrival order, then the list empties.
    for (const std::string& block : held) {
        links_[static_cast<std::size_t>(slot)]->write(block);
    }
    held.clear();
}

void Relay::linkDisconnected(int slot, const std::string& address, int port) {
    log_.addDebug("Disconnect from " + address + " " + std::to_string(port) + stamp());
    dropHeld(slot, "the connection closed");
}

void Relay::linkError(int slot, const std::string& address, int code) {
    log_.addDebug("error " + address + " " + std::to_string(code) + stamp());
    dropHeld(slot, "error " + std::to_string(code));
}

void Relay::dropHeld(int slot, const std::string& why) {
    auto& held = held_[static_cast<std::size_t>(slot)];
    // With nothing waiting, a restart or close writes no error line.
    if (held.empty()) {
        return;
    }
    log_.writeLog(kLogError, "Forward " + std::to_string(held.size()) + " block(s) of " +
                                 kSlotNames[slot] + " not sent, no connection (" + why + ")");
    held.clear();
}

void Relay::machineAccepted(const std::string& address, int port) {
    log_.addDebug("Accept " + address + " " + std::to_string(port) + stamp());
    log_.addDebug("Connect to " + address + " " + std::to_string(port) + stamp());
}

void Relay::machineDisconnected(const std::string& address, int port) {
    log_.addDebug("Disconnect from " + address + " " + std::to_string(port) + stamp());
}

void Relay::machineError(const std::string& address, int code) {
    log_.addDebug("error " + address + " " + std::to_string(code) + stamp());
}

} // namespace devctl::forwarder
