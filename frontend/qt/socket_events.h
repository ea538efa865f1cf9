#pragma once

#include "core/logger.h"

#include <QTcpSocket>
#include <functional>
#include <string_view>

namespace devctl::frontend {

// What a link hears of its client socket.
struct SocketEvents {
    std::function<void()> connected;
    std::function<void()> disconnected;
    std::function<void(std::string_view bytes)> data; // all that arrived with one read event
};

// Delivers the socket's events on the GUI thread. Socket errors go to the error log as the
// application's exception sink would write them; the peer closing the connection is the
// disconnect event, not an error.
void connectSocketEvents(QTcpSocket& socket, Logger& logger, SocketEvents events);

} // namespace devctl::frontend
