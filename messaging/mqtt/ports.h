#pragma once

// What the MQTT module drives, as the Qt-free logic sees it: the broker (run on a thread of its
// own by qt/broker_thread), the client's connection, and the installed broker services. The
// program brings them from qt/, the tests bring fakes.

#include "messaging/mqtt/broker.h"

#include <string>
#include <string_view>
#include <vector>

namespace devctl::mqtt {

// What the broker shows the window, delivered on the window's thread.
struct BrokerView {
    std::function<void(const std::string&)> log;
    std::function<void(int clients)> clientsChanged;
    std::function<void(PacketType, int qos)> packetSeen;
};

class BrokerHost {
  public:
    virtual ~BrokerHost() = default;
    // False with the reason in `error` when the port cannot be listened on.
    virtual bool start(int port, const BrokerSettings& settings, std::string& error) = 0;
    virtual void stop() = 0;
    virtual void setDetailedLog(bool on) = 0;
    virtual void setAllowAnonymous(bool on) = 0;
    virtual std::vector<std::string> clientListing() const = 0;
    virtual std::vector<WirelessDevice> registry() const = 0;
};

// The client's byte stream to a broker. Its events go to the module's link handlers.
class ClientLink {
  public:
    virtual ~ClientLink() = default;
    virtual void connectTo(const std::string& host, int port) = 0;
    virtual void close() = 0;
    virtual void write(std::string_view bytes) = 0;
};

// Installed services by name (systemd units).
class ServiceControl {
  public:
    virtual ~ServiceControl() = default;
    virtual bool exists(const std::string& name) = 0;
    virtual bool running(const std::string& name) = 0;
    // False with the reason in `error`.
    virtual bool start(const std::string& name, std::string& error) = 0;
    virtual bool stop(const std::string& name, std::string& error) = 0;
};

} // namespace devctl::mqtt
