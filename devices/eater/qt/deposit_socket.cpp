#include "deposit_socket.h"

#include "core/codec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <string_view>

namespace devctl::eater {

QtDepositSocket::QtDepositSocket(Logger& logger) : logger_(logger) {
    QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] {
        peer_ = socket_.peerAddress().toString().toStdString() + "/" +
                std::to_string(socket_.peerPort());
        if (link_ != nullptr) {
            link_->onConnected(peer_);
        }
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] {
        if (link_ != nullptr) {
            link_->onDisconnected(peer_);
        }
    });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
        const QByteArray bytes = socket_.readAll();
        if (link_ != nullptr) {
            link_->onData(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        }
    });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_,
                     [this](QAbstractSocket::SocketError error) { onError(error); });
}

QtDepositSocket::~QtDepositSocket() {
    // Closing on destruction emits signals; the link may already be gone by then.
    socket_.disconnect();
    socket_.abort();
}

bool QtDepositSocket::isActive() const {
    return socket_.state() != QAbstractSocket::UnconnectedState;
}

bool QtDepositSocket::isConnected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

bool QtDepositSocket::connectTo(const std::string& host, int port) {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        return false;
    }
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    return true;
}

void QtDepositSocket::write(std::string bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void QtDepositSocket::onError(QAbstractSocket::SocketError error) {
    // The service closing the connection is the disconnect event, not an error; a service that
    // is not there yet is tried again on the connect schedule.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        return;
    }
    logger_.writeLog(kLogError, "AppEventException " + gbk(socket_.errorString().toStdString()));
}

} // namespace devctl::eater
