/*
 * Starts, stops and writes through the two device server ports handed over by attach. start closes
 * each port before listening again, so it can be called repeatedly, and a failed listen is only
 * logged under the operation name. events() builds one handler set that both ports share, and its
 * handlers only write run-log lines.
 */
#include "device_servers.h"

#include "core/logger.h"

namespace devctl::forwarder {

void DeviceServers::start(DeviceServerPorts ports) {
    if (gprs_ == nullptr) {
        return;
    }
    // Two servers cannot listen on one port. With gprs and seller both set to 48002, the seller
    // listens on 48003.
    if (ports.gprs == ports.seller) {
        ++ports.seller;
    }
    startOne(*gprs_, ports.gprs, "SocketServerGPRSSetActive ");
    startOne(*seller_, ports.seller, "SocketServerSellerSetActive ");
}

void DeviceServers::startOne(ServerPort& server, int port, const char* operation) {
    server.close();
    if (std::string error; !server.listen(port, error)) {
        log_.writeLog(kLogRun, operation + error);
    }
}

void DeviceServers::stop() {
    if (gprs_ != nullptr) {
        gprs_->close();
        seller_->close();
    }
}

bool DeviceServers::sendToGprs(std::uint32_t handle, std::string_view bytes) {
    if (gprs_ == nullptr) {
        return false;
    }
    // Positions shift as connections close, so the handle is searched on every send instead of
    // being kept.
    for (int i = 0; i < gprs_->connectionCount(); ++i) {
        if (gprs_->handleAt(i) == handle) {
            gprs_->writeTo(i, bytes);
            return true;
        }
    }
    return false;
}

ServerEvents DeviceServers::events() {
    ServerEvents e;
    e.listening = [this](const std::string& host, const std::string& address, int port) {
        log_.writeLog(kLogRun, "Listen:" + host + "(" + address + ")/" + std::to_string(port));
    };
    // Accepted connections are deliberately left out of the run log.
    e.accepted = [](const std::string&, int) {
    };
    e.disconnected = [this](const std::string& address, int port) {
        log_.writeLog(kLogRun, "Disonnect:" + address + "/" + std::to_string(port));
    };
    e.error = [this](const std::string& address, int code) {
        log_.writeLog(kLogRun, "Error:" + address + " Code: " + std::to_string(code));
    };
    return e;
}

} // namespace devctl::forwarder
