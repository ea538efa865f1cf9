#include "frontend_socket.h"

#include "frontend/qt/socket_events.h"

#include <QString>
#include <string_view>

namespace devctl::frontend {

QtFrontendSocket::QtFrontendSocket(Logger& logger) {
    connectSocketEvents(socket_, logger,
                        {[this] {
                             if (link_ != nullptr) {
                                 link_->onConnected();
                             }
                         },
                         [this] {
                             if (link_ != nullptr) {
                                 link_->onDisconnected();
                             }
                         },
                         [this](std::string_view bytes) {
                             if (link_ != nullptr) {
                                 link_->onData(bytes);
                             }
                         }});
}

QtFrontendSocket::~QtFrontendSocket() {
    // Closing on destruction emits signals; the link may already be gone by then.
    socket_.disconnect();
    socket_.abort();
}

bool QtFrontendSocket::isActive() const {
    const auto state = socket_.state();
    return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState ||
           state == QAbstractSocket::ConnectedState;
}

bool QtFrontendSocket::connectTo(const std::string& host, int port) {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        return false;
    }
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    return true;
}

void QtFrontendSocket::write(std::string bytes) {
    // Bytes written while connecting wait in the socket's buffer; without a connection they are
    // lost, as a message handed to a closed socket is.
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        return;
    }
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void QtFrontendSocket::disconnect() {
    // What was just written (the last re-send) still goes out before the connection drops.
    socket_.flush();
    socket_.abort();
}

} // namespace devctl::frontend
