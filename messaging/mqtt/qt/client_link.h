#pragma once

// The client's connection on a QTcpSocket of the window's thread, and the installed broker
// services through systemctl.

#include "messaging/mqtt/module.h"

#include <QTcpSocket>

namespace devctl::mqtt {

class QtClientLink final : public ClientLink {
  public:
    explicit QtClientLink(MqttModule& module);
    // The socket's last events (its disconnect) no longer reach the module.
    ~QtClientLink() override;
    QtClientLink(const QtClientLink&) = delete;
    QtClientLink& operator=(const QtClientLink&) = delete;
    void connectTo(const std::string& host, int port) override;
    void close() override;
    void write(std::string_view bytes) override;

  private:
    MqttModule& module_;
    QTcpSocket socket_;
};

// systemd units by name: "systemctl cat" says whether one exists, "is-active" whether it runs.
// Each call waits for systemctl (at most a few seconds when systemd does not answer).
class SystemctlServices final : public ServiceControl {
  public:
    bool exists(const std::string& name) override;
    bool running(const std::string& name) override;
    bool start(const std::string& name, std::string& error) override;
    bool stop(const std::string& name, std::string& error) override;
};

} // namespace devctl::mqtt
