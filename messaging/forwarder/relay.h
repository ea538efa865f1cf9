#pragma once

// The ticket-machine forwarder: up to three networked ticket machines connect to its server;
// each machine's blocks go unchanged to a forwarding server over an outgoing connection of its
// own (slots A, B, C), and what the forwarding server answers on a slot's connection goes back
// to the machine connection the slot last heard from. Machines are told apart by the device
// number of their V2 frames.

#include "messaging/forwarder/transport.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl {
class Clock;
class Logger;
} // namespace devctl

namespace devctl::forwarder {

inline constexpr int kSlots = 3;
// Countdown steps (one per about 10 s) a slot stays active after its last frame.
inline constexpr int kActiveSteps = 180;

struct RelaySettings {
    int localPort = 23460;
    std::string remoteHost;
    int remotePort = 23460;
};

struct TicketSlot {
    std::string sn;    // 8 hex digits, empty while free
    int position = -1; // of its machine's connection in the server's list; -1: none yet
    int countdown = 0;
};

// The device number of a block: hex digits 17..24 (bytes 8..11, the frame's second device
// address) when the block starts with a V2 frame's sync bytes; none otherwise.
std::optional<std::string> deviceNumber(std::string_view block);

class Relay {
  public:
    Relay(Logger& log, const Clock& clock);

    // The sockets; until attached, nothing is started or sent.
    void attach(ServerPort& server, const std::array<ClientPort*, kSlots>& links);
    bool attached() const { return server_ != nullptr; }

    // Stops and restarts the server and the three outgoing connections with `settings`. The
    // slots keep their numbers.
    void start(const RelaySettings& settings);
    // Gives a slot a device number (empty: free); its machine is unknown until it sends.
    void setNumber(int slot, const std::string& sn) {
        slots_[static_cast<std::size_t>(slot)] = TicketSlot{sn};
    }

    // A block from the machine connection at `position` of the server's list.
    void fromMachine(int position, std::string_view block);
    // A block from the forwarding server on slot `slot`'s connection.
    void fromServer(int slot, std::string_view block);
    // One step of the slot countdowns.
    void countdownStep();

    // Events of the outgoing connections.
    void linkConnected(int slot, const std::string& address, int port);
    void linkDisconnected(int slot, const std::string& address, int port);
    void linkError(int slot, const std::string& address, int code);
    // Events of the server's connections.
    void machineAccepted(const std::string& address, int port);
    void machineDisconnected(const std::string& address, int port);
    void machineError(const std::string& address, int code);

    const std::array<TicketSlot, kSlots>& slots() const { return slots_; }
    bool active(int slot) const { return slots_[static_cast<std::size_t>(slot)].countdown > 0; }
    // Blocks waiting for a slot's connection to be established.
    std::size_t held(int slot) const { return held_[static_cast<std::size_t>(slot)].size(); }

  private:
    int chooseSlot(const std::string& n);
    void send(int slot, std::string_view block);
    void connect(int slot);
    void dropHeld(int slot, const std::string& why);
    std::string stamp() const;

    Logger& log_;
    const Clock& clock_;
    ServerPort* server_ = nullptr;
    std::array<ClientPort*, kSlots> links_{};
    RelaySettings settings_;
    std::array<TicketSlot, kSlots> slots_{};
    // A connection still being set up holds the blocks meant for it and sends them, in order,
    // once it is established.
    std::array<std::vector<std::string>, kSlots> held_{};
    bool selfRelay_ = false; // the settings point the links at the forwarder's own server
};

} // namespace devctl::forwarder
