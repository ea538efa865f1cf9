#pragma once

// What the end-to-end tests of the controller share: the event loop pumped on real time, a
// window that records, the Qt transports, and the front-end's end of the link.

#include "app/controller.h"
#include "devices/serial/qt/qt_serial_port.h"
#include "frontend/qt/frontend_socket.h"
#include "frontend/receive_buffer.h"
#include "support/null_view.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace devctl::test {

using frontend::Message;

inline constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Runs the event loop until `done` holds or `ms` of real time passed (by default a limit for a
// loaded machine, not a measurement).
template <class F> bool pumpUntil(F done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// The devctl.ini sections that switch the given serial slots off.
inline std::string slotsOff(std::initializer_list<int> slots) {
    std::string ini;
    for (const int n : slots) {
        ini += "[ConfigComm" + std::to_string(n) + "]\nComm" + std::to_string(n) + "Use=0\n";
    }
    return ini;
}

// A loopback port nobody listens on right now.
inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class QtPlatform : public Platform {
  public:
    std::unique_ptr<frontend::FrontendSocket> makeFrontendSocket(Logger& log) override {
        return std::make_unique<frontend::QtFrontendSocket>(log);
    }
    void attachFrontend(frontend::FrontendSocket& s, frontend::FrontendLink& link) override {
        static_cast<frontend::QtFrontendSocket&>(s).attach(link);
    }
    serial::SerialPortFactory& serialPorts() override { return ports; }
    serial::QtSerialPortFactory ports;
};

// The front-end's side of the link: one accepted connection, objects framed as they come.
class FrontEnd {
  public:
    FrontEnd() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] {
                buffer.append(peer->readAll().toStdString());
                while (auto text = buffer.nextObject()) {
                    received.push_back(*Message::parse(*text));
                }
            });
        });
    }
    void send(const std::string& json) {
        peer->write(json.data(), static_cast<qint64>(json.size()));
        peer->flush();
    }
    // The first received message with this "cmd" after `from`, or nullptr.
    const Message* find(int cmd, std::size_t from = 0) const {
        for (std::size_t i = from; i < received.size(); ++i) {
            if (received[i].getInt("cmd") == cmd) {
                return &received[i];
            }
        }
        return nullptr;
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    frontend::ReceiveBuffer buffer;
    std::vector<Message> received;
};

} // namespace devctl::test
