/*
 * Runs ServerPort and ClientPort on Qt sockets. QtServerPort keeps each accepted QTcpSocket in
 * connections_, whose index is the position callers use, and forget removes a socket and defers
 * its deletion. QtClientPort wraps one socket with a single-shot timer that abandons a connect
 * that is not established within kConnectLimitMs. Both destructors cut their signals first.
 */
#include "qt_ports.h"

#include <QHostInfo>
#include <algorithm>

namespace devctl::forwarder {

namespace {

// A dual-stack server sees IPv4 peers as mapped IPv6 addresses; the log shows them as IPv4.
std::string addressOf(const QTcpSocket& s) {
    const QHostAddress a = s.peerAddress();
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip) : a).toString().toStdString();
}

} // namespace

QtServerPort::QtServerPort(ServerEvents events) : events_(std::move(events)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

QtServerPort::~QtServerPort() {
    // Signals are cut before the abort so the disconnected handler cannot erase from connections_
    // while it is being walked.
    server_.disconnect();
    for (QTcpSocket* s : connections_) {
        s->disconnect();
        s->abort();
        delete s;
    }
}

void QtServerPort::close() {
    server_.close();
    // A copy is iterated because abort can run the disconnected handler, which erases from
    // connections_.
    const std::vector<QTcpSocket*> open = connections_;
    for (QTcpSocket* s : open) {
        s->abort(); // reports the disconnect and leaves the list
    }
    for (QTcpSocket* s : std::vector<QTcpSocket*>(connections_)) {
        forget(s); // never connected far enough to report a disconnect
    }
}

bool QtServerPort::listen(int port, std::string& error) {
    if (!server_.listen(QHostAddress::Any, static_cast<quint16>(port))) {
        error = server_.errorString().toStdString();
        return false;
    }
    if (events_.listening) {
        events_.listening(QHostInfo::localHostName().toStdString(),
                          server_.serverAddress().toString().toStdString(), server_.serverPort());
    }
    return true;
}

void QtServerPort::accept() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        // Detached from the server so that only forget and the destructor decide when the socket
        // is deleted.
        s->setParent(nullptr);
        connections_.push_back(s);
        const std::string address = addressOf(*s);
        const int port = s->peerPort();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
            const QByteArray bytes = s->readAll();
            // The position is looked up at read time, because earlier connections that closed move
            // this one up the list.
            const auto it = std::find(connections_.begin(), connections_.end(), s);
            if (events_.received && it != connections_.end()) {
                events_.received(static_cast<int>(it - connections_.begin()),
                                 std::string_view(bytes.constData(), bytes.size()));
            }
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s,
                         [this, address](QAbstractSocket::SocketError e) {
                             // A normal close by the peer also emits disconnected, so it is
                             // reported once, as a disconnect.
                             if (e != QAbstractSocket::RemoteHostClosedError) {
                                 events_.error(address, static_cast<int>(e));
                             }
                         });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, address, port] {
            // The socket is removed before the event so handlers already see the new count and
            // positions.
            forget(s);
            events_.disconnected(address, port);
        });
        events_.accepted(address, port);
    }
}

void QtServerPort::forget(QTcpSocket* socket) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), socket),
                       connections_.end());
    socket->disconnect();
    socket->deleteLater();
}

std::uint32_t QtServerPort::handleAt(int position) const {
    return static_cast<std::uint32_t>(
        connections_[static_cast<std::size_t>(position)]->socketDescriptor());
}

void QtServerPort::writeTo(int position, std::string_view bytes) {
    connections_[static_cast<std::size_t>(position)]->write(bytes.data(),
                                                            static_cast<qint64>(bytes.size()));
}

QtClientPort::QtClientPort(ClientEvents events) : events_(std::move(events)) {
    connectLimit_.setSingleShot(true);
    connectLimit_.setInterval(kConnectLimitMs);
    // If the socket is still not connected when the timer fires, the attempt is aborted and
    // reported with the requested host, since there is no peer address yet.
    QObject::connect(&connectLimit_, &QTimer::timeout, &socket_, [this] {
        if (socket_.state() != QAbstractSocket::ConnectedState) {
            socket_.abort();
            events_.error(host_, static_cast<int>(QAbstractSocket::SocketTimeoutError));
        }
    });
    QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] {
        connectLimit_.stop();
        events_.connected(peer(), socket_.peerPort());
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_,
                     [this] { events_.disconnected(peer(), socket_.peerPort()); });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_,
                     [this](QAbstractSocket::SocketError e) {
                         if (e != QAbstractSocket::RemoteHostClosedError) {
                             // Stopping the timer keeps a failed attempt from being reported a
                             // second time as a timeout.
                             connectLimit_.stop();
                             events_.error(peer(), static_cast<int>(e));
                         }
                     });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
        const QByteArray bytes = socket_.readAll();
        events_.received(std::string_view(bytes.constData(), bytes.size()));
    });
}

QtClientPort::~QtClientPort() {
    // Members are destroyed before the socket's own teardown finishes, so no handler may run
    // against them.
    connectLimit_.disconnect();
    socket_.disconnect();
}

std::string QtClientPort::peer() const {
    const QHostAddress a = socket_.peerAddress();
    // Before a connection exists the peer address is null, so the host given to connectTo is
    // reported.
    return a.isNull() ? host_ : a.toString().toStdString();
}

ClientPort::State QtClientPort::state() const {
    switch (socket_.state()) {
    case QAbstractSocket::ConnectedState:
        return State::Connected;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return State::Connecting;
    default:
        return State::Closed;
    }
}

void QtClientPort::connectTo(const std::string& host, int port) {
    host_ = host;
    socket_.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    connectLimit_.start();
}

void QtClientPort::close() {
    connectLimit_.stop();
    socket_.abort();
}

void QtClientPort::write(std::string_view bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

} // namespace devctl::forwarder
