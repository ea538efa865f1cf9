/*
 * Runs the MQTT broker logic on a dedicated Qt thread. A Worker living on that thread owns the
 * listening socket, the accepted sockets keyed by connection id, a 250 ms tick timer and the
 * Broker. It turns socket events into the Broker's opened, received and closed calls, while the
 * Broker's send and close events write to or shut those sockets. BrokerThread's public methods run
 * their jobs on the worker's thread through a blocking queued call, so the caller waits and the
 * Broker's state is only touched on its own thread. Log, client-count and packet reports go back
 * as queued calls; without a started broker the queries return empty or zero.
 */
#include "broker_thread.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>

namespace devctl::mqtt {

namespace {

// Keep-alive and the connect limit are checked this often.
constexpr int kTickMs = 250;

} // namespace

// Lives on the broker thread: the listening socket, the connections and the broker logic.
class BrokerThread::Worker final : public QObject {
  public:
    Worker(BrokerView& view, QObject* window) : view_(view), window_(window) { clock_.start(); }

    bool start(int port, const BrokerSettings& settings, std::string& error) {
        // Starting again first tears down any previous server, sockets and broker, so a second
        // start replaces them instead of leaving them behind.
        stop();
        // On a failed listen the broker is reset as well, so broker() is null and running()
        // reports false.
        broker_ = std::make_unique<Broker>(settings, events());
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::Any, static_cast<quint16>(port))) {
            error = server_->errorString().toStdString();
            delete server_;
            server_ = nullptr;
            broker_.reset();
            return false;
        }
        connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
        timer_ = new QTimer(this);
        // The tick gets clock_'s elapsed milliseconds, the same clock as opened, received and
        // closed, so the Broker's keep-alive times share one origin.
        connect(timer_, &QTimer::timeout, this, [this] { broker_->tick(clock_.elapsed()); });
        timer_->start(kTickMs);
        return true;
    }

    void stop() {
        if (broker_) {
            broker_->stop(clock_.elapsed());
        }
        for (auto& [id, socket] : sockets_) {
            socket->deleteLater();
        }
        // Clearing the map makes later send or close events for the old ids find nothing.
        sockets_.clear();
        delete timer_;
        timer_ = nullptr;
        delete server_;
        server_ = nullptr;
        broker_.reset();
    }

    Broker* broker() const { return broker_.get(); }
    int port() const { return server_ != nullptr ? server_->serverPort() : 0; }
    std::int64_t nowMs() const { return clock_.elapsed(); }

  private:
    // Hands a call to the window thread.
    void toWindow(std::function<void()> call) {
        // Queued, so the call runs later on the thread of window_, after this method has returned.
        QMetaObject::invokeMethod(window_, std::move(call), Qt::QueuedConnection);
    }

    BrokerEvents events() {
        BrokerEvents e;
        e.send = [this](ConnectionId id, std::string_view bytes) {
            if (auto it = sockets_.find(id); it != sockets_.end()) {
                it->second->write(bytes.data(), static_cast<qint64>(bytes.size()));
            }
        };
        e.close = [this](ConnectionId id) {
            if (auto it = sockets_.find(id); it != sockets_.end()) {
                QTcpSocket* socket = it->second;
                // Erased first, so further send events for this id are dropped and the accept
                // handlers, now disconnected, do not report a close the Broker already made.
                sockets_.erase(it);
                socket->disconnect(this);
                if (socket->state() == QAbstractSocket::UnconnectedState) {
                    socket->deleteLater();
                    return;
                }
                // What was written still goes out (a refusing CONNACK, say) before it closes.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
            }
        };
        // The window's handlers are copied into each call: they stay valid after the broker goes.
        e.log = [this, log = view_.log](const std::string& line) {
            if (log) {
                toWindow([log, line] { log(line); });
            }
        };
        e.clientsChanged = [this, changed = view_.clientsChanged](int clients) {
            if (changed) {
                toWindow([changed, clients] { changed(clients); });
            }
        };
        e.packetSeen = [this, seen = view_.packetSeen](PacketType type, int qos) {
            if (seen) {
                toWindow([seen, type, qos] { seen(type, qos); });
            }
        };
        e.dateTime = [] {
            return QDateTime::currentDateTime()
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toStdString();
        };
        return e;
    }

    void accept() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // Ids start at 1 and grow by one per accepted connection; none is reused while this
            // Worker lives.
            const ConnectionId id = ++lastId_;
            sockets_[id] = socket;
            // Parented to the worker, so sockets still open are deleted with it.
            socket->setParent(this);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(socket, &QTcpSocket::readyRead, this, [this, id, socket] {
                const QByteArray bytes = socket->readAll();
                broker_->received(id, std::string_view(bytes.constData(), bytes.size()),
                                  clock_.elapsed());
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, id] {
                // The lookup skips sockets the Broker's close event has already removed.
                if (auto it = sockets_.find(id); it != sockets_.end()) {
                    it->second->deleteLater();
                    sockets_.erase(it);
                    broker_->closed(id, clock_.elapsed());
                }
            });
            // An IPv4 peer on the dual-stack socket shows as its IPv4 address.
            QHostAddress peer = socket->peerAddress();
            bool v4 = false;
            if (const quint32 ip = peer.toIPv4Address(&v4); v4) {
                peer = QHostAddress(ip);
            }
            const std::string address =
                peer.toString().toStdString() + ":" + std::to_string(socket->peerPort());
            broker_->opened(id, address, clock_.elapsed());
        }
    }

    BrokerView& view_;
    QPointer<QObject> window_;
    QElapsedTimer clock_;
    std::unique_ptr<Broker> broker_;
    QTcpServer* server_ = nullptr;
    QTimer* timer_ = nullptr;
    std::map<ConnectionId, QTcpSocket*> sockets_;
    ConnectionId lastId_ = 0;
};

BrokerThread::BrokerThread(BrokerView view)
    : view_(std::move(view)), worker_(new Worker(view_, this)) {
    thread_.setObjectName(QStringLiteral("mqtt-broker"));
    worker_->moveToThread(&thread_);
    // The worker is deleted once the thread's event loop has finished.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

BrokerThread::~BrokerThread() {
    // The worker stops on its own thread before the loop quits, since its sockets and timer belong
    // to that thread.
    onThread([this] { worker_->stop(); });
    thread_.quit();
    thread_.wait();
}

void BrokerThread::onThread(const std::function<void()>& job) const {
    // Waits until the job has run on the broker thread; it must not be called from that thread,
    // where a blocking queued call would wait on itself.
    QMetaObject::invokeMethod(worker_, job, Qt::BlockingQueuedConnection);
}

bool BrokerThread::start(int port, const BrokerSettings& settings, std::string& error) {
    bool ok = false;
    // Capturing locals by reference works because the call returns only after the job has
    // finished.
    onThread([&] { ok = worker_->start(port, settings, error); });
    return ok;
}

void BrokerThread::stop() {
    onThread([this] { worker_->stop(); });
}

bool BrokerThread::running() const {
    bool on = false;
    onThread([&] { on = worker_->broker() != nullptr; });
    return on;
}

int BrokerThread::port() const {
    int p = 0;
    onThread([&] { p = worker_->port(); });
    return p;
}

void BrokerThread::setDetailedLog(bool on) {
    onThread([&] {
        if (Broker* b = worker_->broker()) {
            b->settings().detailedLog = on;
        }
    });
}

void BrokerThread::setAllowAnonymous(bool on) {
    onThread([&] {
        if (Broker* b = worker_->broker()) {
            b->settings().allowAnonymous = on;
        }
    });
}

std::vector<std::string> BrokerThread::clientListing() const {
    std::vector<std::string> lines;
    onThread([&] {
        if (Broker* b = worker_->broker()) {
            lines = b->clientListing();
        }
    });
    return lines;
}

std::vector<WirelessDevice> BrokerThread::registry() const {
    std::vector<WirelessDevice> devices;
    onThread([&] {
        if (Broker* b = worker_->broker()) {
            // The registry's values are copied out and its keys dropped.
            for (const auto& [id, d] : b->registry()) {
                devices.push_back(d);
            }
        }
    });
    return devices;
}

std::int64_t BrokerThread::nowMs() const {
    std::int64_t now = 0;
    onThread([&] { now = worker_->nowMs(); });
    return now;
}

std::size_t BrokerThread::sessionCount() const {
    std::size_t n = 0;
    onThread([&] {
        if (Broker* b = worker_->broker()) {
            // Counts stored sessions plus open connections together.
            n = b->sessionCount() + b->connectionCount();
        }
    });
    return n;
}

} // namespace devctl::mqtt
