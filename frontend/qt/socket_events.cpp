#include "socket_events.h"

#include "core/codec.h"

#include <QByteArray>

namespace devctl::frontend {

void connectSocketEvents(QTcpSocket& socket, Logger& logger, SocketEvents events) {
    QObject::connect(&socket, &QTcpSocket::connected, &socket, events.connected);
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, events.disconnected);
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&socket, data = events.data] {
        const QByteArray bytes = socket.readAll();
        data(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                     [&socket, &logger](QAbstractSocket::SocketError error) {
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             return;
                         }
                         logger.writeLog(kLogError, "AppEventException " +
                                                        gbk(socket.errorString().toStdString()));
                     });
}

} // namespace devctl::frontend
