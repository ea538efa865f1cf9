// devctl-deposit-service: a demo deposit service on loopback, where devctl's ticket eater link
// connects (127.0.0.1:38000). It sends a heartbeat every few seconds, gives devctl its shop data
// when asked ("times"), and runs deposits on the operator's commands. One line per event on
// standard output. Commands on standard input:
//   start        a customer starts a deposit: devctl enables the eater
//   end          the deposit ends: devctl disables and clears the eater; then "print"
//   print        ask devctl for a receipt of the last count
//   init         send the shop data again
//   heartbeat    a heartbeat now
//   {...}        a JSON text sent as it is
//   bytes <hex>  these bytes as they are ("bytes 00 FF 7B")
#include "core/codec.h"
#include "frontend/receive_buffer.h"
#include "sim/common/operator_input.h"
#include "sim/deposit_service/service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using devctl::sim::DepositService;

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Demo {
  public:
    Demo(quint16 port, int heartbeatMs)
        : port_(port), service_([] {
              return QDateTime::currentDateTime()
                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                  .toStdString();
          }) {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
        QObject::connect(&heartbeat_, &QTimer::timeout, &heartbeat_,
                         [this] { sendAll(service_.command("heartbeat")); });
        heartbeat_.start(heartbeatMs);
    }

    bool listen() {
        if (!server_.listen(QHostAddress::LocalHost, port_)) {
            say("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                server_.errorString().toStdString());
            return false;
        }
        say("listening on 127.0.0.1:" + std::to_string(port_));
        return true;
    }

    void watchStdin() {
        stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdin_.get(), &QSocketNotifier::activated, stdin_.get(),
                         [this] { readStdin(); });
    }

  private:
    void accept() {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            if (client_ != nullptr) {
                say("a second connection refused");
                s->abort();
                s->deleteLater();
                continue;
            }
            client_ = s;
            buffer_.discard();
            say("connected");
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray bytes = s->readAll();
                buffer_.append(
                    std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
                while (const auto object = buffer_.nextObject()) {
                    const DepositService::Reaction r = service_.received(*object);
                    show(r);
                    sendAll(r);
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                say("disconnected");
                client_ = nullptr;
                s->deleteLater();
            });
        }
    }

    void show(const DepositService::Reaction& r) {
        for (const std::string& line : r.lines) {
            say(line);
        }
    }

    void sendAll(const DepositService::Reaction& r) {
        for (const std::string& text : r.send) {
            if (client_ == nullptr) {
                say("NOT SENT (no connection) " + devctl::gbkToUtf8(text));
                continue;
            }
            client_->write(text.data(), static_cast<qint64>(text.size()));
            client_->flush();
            say("SEND " + devctl::gbkToUtf8(text));
        }
    }

    void readStdin() {
        input_.read([this](const std::string& line) {
            const DepositService::Reaction r = service_.command(line);
            show(r);
            sendAll(r);
        });
        if (!input_.open()) {
            stdin_->setEnabled(false);
            say("standard input closed; serving on");
        }
    }

    quint16 port_;
    DepositService service_;
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    devctl::frontend::ReceiveBuffer buffer_;
    QTimer heartbeat_;
    std::unique_ptr<QSocketNotifier> stdin_;
    devctl::sim::OperatorInput input_;
};

} // namespace

int main(int argc, char** argv) {
    // With standard input closed, descriptor 0 would go to the next socket opened: keep it taken.
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != STDIN_FILENO) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    int port = 38000;
    int heartbeatMs = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (option == "--heartbeat-ms") {
            heartbeatMs = std::atoi(argv[i + 1]);
        } else {
            port = 0;
        }
    }
    if (argc % 2 == 0 || port <= 0 || port > 65535 || heartbeatMs <= 0) {
        std::fputs("usage: devctl-deposit-service [--port N] [--heartbeat-ms MS]\n", stderr);
        return 2;
    }
    Demo demo(static_cast<quint16>(port), heartbeatMs);
    if (!demo.listen()) {
        return 1;
    }
    demo.watchStdin();
    return QCoreApplication::exec();
}
