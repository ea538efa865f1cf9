#pragma once

#include "core/logger.h"
#include "devices/eater/link.h"

#include <QTcpSocket>
#include <string>

namespace devctl::eater {

// The deposit link's TCP client on a QTcpSocket of the GUI thread. Its events go to the attached
// link; socket errors go to the error log (frontend::connectSocketEvents).
class QtDepositSocket final : public DepositSocket {
  public:
    explicit QtDepositSocket(Logger& logger);
    ~QtDepositSocket() override;
    QtDepositSocket(const QtDepositSocket&) = delete;
    QtDepositSocket& operator=(const QtDepositSocket&) = delete;

    void attach(DepositLink* link) override { link_ = link; }
    bool isActive() const override;
    bool isConnected() const override;
    bool connectTo(const std::string& host, int port) override;
    void write(std::string bytes) override;

  private:
    DepositLink* link_ = nullptr;
    std::string peer_; // "address/port" of the service, kept for the disconnect line
    QTcpSocket socket_;
};

} // namespace devctl::eater
