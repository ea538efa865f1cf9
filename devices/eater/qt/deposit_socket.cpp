/*
 * Adapts a QTcpSocket to the link's socket interface. State queries and connection starts go
 * straight to Qt. The socket's connected, disconnected and data events are passed to whichever
 * link is attached at that moment. Each event checks for a detached link, because the module
 * detaches itself when it goes while the page may still hold the socket.
 */
#include "deposit_socket.h"

#include "frontend/qt/socket_events.h"

#include <QHostAddress>
#include <QString>
#include <string_view>

namespace devctl::eater {

QtDepositSocket::QtDepositSocket(Logger& logger) {
    frontend::connectSocketEvents(socket_, logger,
                                  {[this] {
                                       // The peer text is built on connect and kept, since the
                                       // disconnect event reports this stored text.
                                       peer_ = socket_.peerAddress().toString().toStdString() +
                                               "/" + std::to_string(socket_.peerPort());
                                       if (link_ != nullptr) {
                                           link_->onConnected(peer_);
                                       }
                                   },
                                   [this] {
                                       if (link_ != nullptr) {
                                           link_->onDisconnected(peer_);
                                       }
                                   },
                                   [this](std::string_view bytes) {
                                       if (link_ != nullptr) {
                                           link_->onData(bytes);
                                       }
                                   }});
}

QtDepositSocket::~QtDepositSocket() {
    // Closing on destruction emits signals; the link may already be gone by then.
    socket_.disconnect();
    // abort closes at once and drops unsent bytes; with the signals cut first, no event from it
    // reaches a link.
    socket_.abort();
}

bool QtDepositSocket::isActive() const {
    return socket_.state() != QAbstractSocket::UnconnectedState;
}

bool QtDepositSocket::isConnected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

bool QtDepositSocket::connectTo(const std::string& host, int port) {
    // Any state but unconnected refuses a new attempt, host lookup and connecting included, which
    // matches isActive.
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        return false;
    }
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    return true;
}

void QtDepositSocket::write(std::string bytes) {
    // Hands the bytes to Qt's write buffer without checking the socket's state.
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace devctl::eater
