#pragma once

// The forwarder's sockets on QTcpServer and QTcpSocket of the GUI thread. Their events go to the
// handlers given at construction, never after the port is destroyed.

#include "messaging/forwarder/transport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

namespace devctl::forwarder {

class QtServerPort final : public ServerPort {
  public:
    explicit QtServerPort(ServerEvents events);
    ~QtServerPort() override;
    QtServerPort(const QtServerPort&) = delete;
    QtServerPort& operator=(const QtServerPort&) = delete;

    void close() override;
    bool listen(int port, std::string& error) override;
    int connectionCount() const override { return static_cast<int>(connections_.size()); }
    std::uint32_t handleAt(int position) const override;
    void writeTo(int position, std::string_view bytes) override;

  private:
    void accept();
    void forget(QTcpSocket* socket);

    ServerEvents events_;
    QTcpServer server_;
    std::vector<QTcpSocket*> connections_; // in the order they were accepted
};

class QtClientPort final : public ClientPort {
  public:
    // A connection that is not established this long after connectTo is given up.
    static constexpr int kConnectLimitMs = 3000;

    explicit QtClientPort(ClientEvents events);
    ~QtClientPort() override;
    QtClientPort(const QtClientPort&) = delete;
    QtClientPort& operator=(const QtClientPort&) = delete;

    State state() const override;
    void connectTo(const std::string& host, int port) override;
    void close() override;
    void write(std::string_view bytes) override;

  private:
    std::string peer() const;

    ClientEvents events_;
    QTcpSocket socket_;
    QTimer connectLimit_;
    std::string host_;
};

} // namespace devctl::forwarder
