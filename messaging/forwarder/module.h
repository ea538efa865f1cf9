#pragma once

// The ticket-machine forwarder and the network device servers as one module: it starts them
// with the devices and again on Apply, counts the slots down and offers the GPRS connections to
// the V2 frame replies. Its page (qt/) brings the sockets.

#include "core/module.h"
#include "messaging/forwarder/device_servers.h"
#include "messaging/forwarder/relay.h"

namespace devctl::forwarder {

inline constexpr const char* kGprsDelivery = "gprsSendToDevice";

class ForwarderModule final : public Module {
  public:
    explicit ForwarderModule(ModuleEnv& env);

    std::string_view name() const override { return "ticketer"; }
    void loadSettings(const IniFile& ini) override;
    void saveSettings(IniFile& ini) const override;

    // The sockets, once: the machines' server, the three links of A, B and C, and the two
    // device servers.
    void attachSockets(ServerPort& machines, const std::array<ClientPort*, kSlots>& links,
                       ServerPort& gprs, ServerPort& seller);
    ServerEvents machineEvents();
    ClientEvents linkEvents(int slot);
    ServerEvents deviceServerEvents() { return servers_.events(); }

    // Stops and restarts the forwarder's server and links (btnStartTicket, Apply).
    void startForwarding();

    const Relay& relay() const { return relay_; }
    Logger& log() { return env_.log; }
    const DeviceServerPorts& serverPorts() const { return ports_; }

  private:
    ModuleEnv& env_;
    Relay relay_;
    DeviceServers servers_;
    DeviceServerPorts ports_;
    bool started_ = false; // the devices were started once: Apply restarts the forwarding
    // The slot numbers as the settings last gave them: a number learned from a machine stays
    // until the settings bring a different one.
    std::array<std::string, kSlots> settingsSN_;
};

} // namespace devctl::forwarder
