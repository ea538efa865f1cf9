#pragma once

#include "core/logger.h"
#include "frontend/link.h"

#include <QTcpSocket>
#include <string>

namespace devctl::frontend {

// The front-end link's TCP client on a QTcpSocket of the GUI thread. Socket events go to the
// attached link; socket errors go to the error log (connectSocketEvents).
class QtFrontendSocket final : public FrontendSocket {
  public:
    explicit QtFrontendSocket(Logger& logger);
    ~QtFrontendSocket() override;
    QtFrontendSocket(const QtFrontendSocket&) = delete;
    QtFrontendSocket& operator=(const QtFrontendSocket&) = delete;

    // The link that receives the socket's events; set once, before the first connect.
    void attach(FrontendLink& link) { link_ = &link; }

    bool isActive() const override;
    bool connectTo(const std::string& host, int port) override;
    void write(std::string bytes) override;
    void disconnect() override;

  private:
    FrontendLink* link_ = nullptr;
    QTcpSocket socket_;
};

} // namespace devctl::frontend
