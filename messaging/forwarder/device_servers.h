#pragma once

// The two servers for networked devices: the GPRS device server, whose connections V2 replies of
// channel 11 go to by socket handle, and the token-seller server. Both accept connections and log
// them; neither reads.

#include "messaging/forwarder/transport.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace devctl {
class Logger;
} // namespace devctl

namespace devctl::forwarder {

struct DeviceServerPorts {
    int gprs = 48002;
    int seller = 48003;
};

class DeviceServers {
  public:
    explicit DeviceServers(Logger& log) : log_(log) {}

    void attach(ServerPort& gprs, ServerPort& seller) {
        gprs_ = &gprs;
        seller_ = &seller;
    }
    // (Re)starts both; equal ports put the seller server one higher.
    void start(DeviceServerPorts ports);
    void stop();
    // Writes to the first GPRS connection with that socket handle; false when there is none.
    bool sendToGprs(std::uint32_t handle, std::string_view bytes);

    // Run-log lines of both servers' events.
    ServerEvents events();

  private:
    void startOne(ServerPort& server, int port, const char* operation);

    Logger& log_;
    ServerPort* gprs_ = nullptr;
    ServerPort* seller_ = nullptr;
};

} // namespace devctl::forwarder
