/*
 * Ties the relay and the device servers to the module environment. The constructor hooks the
 * status-loop duties and offers GPRS delivery, and attachSockets must follow before anything can
 * listen. The AutoStart duty starts forwarding and both device servers. machineEvents and
 * linkEvents turn socket events into relay calls, and each link's handlers carry their slot index.
 */
#include "module.h"

#include "core/inifile.h"
#include "core/settings.h"
#include "core/status_loop.h"

namespace devctl::forwarder {

namespace {

constexpr const char* kSection = "DeviceServers";

} // namespace

ForwarderModule::ForwarderModule(ModuleEnv& env)
    : env_(env), relay_(env.log, env.clock), servers_(env.log) {
    // Each run of this duty lowers every slot's countdown by one, so active() turns false after
    // kActiveSteps runs without a frame from that slot's machine.
    env_.loop.on(Duty::TicketMachineCountdown, [this] { relay_.countdownStep(); });
    env_.loop.on(Duty::AutoStart, [this] {
        started_ = true;
        startForwarding();
        servers_.start(ports_);
    });
    // Other modules reach the GPRS connections through this named delivery. It returns false when
    // the servers are unattached or no connection has that handle.
    env_.calls.offerDelivery(kGprsDelivery, [this](std::uint32_t handle, std::string_view b) {
        return servers_.sendToGprs(handle, b);
    });
}

void ForwarderModule::loadSettings(const IniFile& ini) {
    const DeviceServerPorts defaults;
    ports_.gprs = ini.readInt(kSection, "GprsPort", defaults.gprs);
    ports_.seller = ini.readInt(kSection, "SellerPort", defaults.seller);
    // Only a number that differs from the one the settings last gave is passed on. setNumber also
    // resets position and countdown, so this keeps a number learned from a machine through reloads
    // that leave the setting unchanged.
    for (int i = 0; i < kSlots; ++i) {
        const std::string& sn = env_.settings.ticketSN[static_cast<std::size_t>(i)];
        if (sn != settingsSN_[static_cast<std::size_t>(i)]) {
            relay_.setNumber(i, sn);
            settingsSN_[static_cast<std::size_t>(i)] = sn;
        }
    }
    // Before AutoStart, loading settings only stores them. After it, Apply restarts the relay with
    // the new host and ports.
    if (started_) {
        startForwarding();
    }
}

void ForwarderModule::saveSettings(IniFile& ini) const {
    ini.writeInt(kSection, "GprsPort", ports_.gprs);
    ini.writeInt(kSection, "SellerPort", ports_.seller);
}

void ForwarderModule::attachSockets(ServerPort& machines,
                                    const std::array<ClientPort*, kSlots>& links, ServerPort& gprs,
                                    ServerPort& seller) {
    relay_.attach(machines, links);
    servers_.attach(gprs, seller);
}

void ForwarderModule::startForwarding() {
    const Settings& s = env_.settings;
    relay_.start({s.localPort, s.remoteHost, s.remotePort});
}

ServerEvents ForwarderModule::machineEvents() {
    ServerEvents e;
    e.listening = [](const std::string&, const std::string&, int) {
    };
    e.accepted = [this](const std::string& a, int p) {
        relay_.machineAccepted(a, p);
    };
    e.disconnected = [this](const std::string& a, int p) {
        relay_.machineDisconnected(a, p);
    };
    e.error = [this](const std::string& a, int code) {
        relay_.machineError(a, code);
    };
    e.received = [this](int position, std::string_view b) {
        relay_.fromMachine(position, b);
    };
    return e;
}

ClientEvents ForwarderModule::linkEvents(int slot) {
    ClientEvents e;
    e.connected = [this, slot](const std::string& a, int p) {
        relay_.linkConnected(slot, a, p);
    };
    e.disconnected = [this, slot](const std::string& a, int p) {
        relay_.linkDisconnected(slot, a, p);
    };
    e.error = [this, slot](const std::string& a, int code) {
        relay_.linkError(slot, a, code);
    };
    e.received = [this, slot](std::string_view b) {
        relay_.fromServer(slot, b);
    };
    return e;
}

} // namespace devctl::forwarder
