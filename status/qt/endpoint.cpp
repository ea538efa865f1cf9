/*
 * Runs a Qt HTTP server on a thread of its own and answers status requests from the latest
 * published snapshot. The window thread calls start once; it checks the settings, creates the
 * server, moves it onto the thread and has it listen there, waiting for the result. publish swaps
 * in an immutable snapshot under a mutex, and each request takes its own reference to one. Refusal
 * log lines are queued back to the window thread, and the destructor deletes the server on its own
 * thread before stopping that thread.
 */
#include "endpoint.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <mutex>

namespace devctl::status {

// Answers every request from the latest snapshot; what it answers is status::answer's.
class StatusHttpServer final : public QAbstractHttpServer {
  public:
    // Log lines go to `log` on the thread of `logContext`; none once that is gone.
    StatusHttpServer(StatusSettings settings, Logger& log, QObject* logContext)
        : settings_(std::move(settings)), log_(log), logContext_(logContext) {}

    // The snapshot is built before the lock is taken, so the lock covers only the pointer swap. A
    // request already being answered keeps the old snapshot alive through its own copy of the
    // pointer.
    void publish(Snapshot snapshot) {
        auto next = std::make_shared<const Snapshot>(std::move(snapshot));
        const std::lock_guard lock(mutex_);
        snapshot_ = std::move(next);
    }

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        std::shared_ptr<const Snapshot> snapshot;
        {
            const std::lock_guard lock(mutex_);
            snapshot = snapshot_;
        }
        const QByteArray method = methodName(request.method());
        const QByteArray path = request.url().path().toUtf8();
        const QByteArray authorization = request.value("Authorization");
        // Before the first publish, snapshot_ is null and the request is answered from a default
        // Snapshot.
        const Answer a =
            answer(snapshot ? *snapshot : Snapshot{},
                   Request{std::string_view(method.constData(), method.size()),
                           std::string_view(path.constData(), path.size()),
                           std::string_view(authorization.constData(), authorization.size())},
                   settings_);
        // Only status 401 counts as a refusal for the log throttle in refused.
        if (a.status == 401) {
            refused(request.remoteAddress().toString().toStdString());
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        const QByteArray body = QByteArray::fromStdString(a.body);
        const QByteArray type = QByteArray::fromStdString(a.contentType);
        const auto status = static_cast<QHttpServerResponder::StatusCode>(a.status);
        if (a.challenge) {
            responder.write(body, {{"Content-Type", type}, {"WWW-Authenticate", "Bearer"}}, status);
        } else {
            responder.write(body, {{"Content-Type", type}}, status);
        }
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

  private:
    // Only GET and HEAD are told apart; every other method reaches answer as "OTHER", and answer
    // decides what to reply.
    static QByteArray methodName(QHttpServerRequest::Method m) {
        switch (m) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        default:
            return "OTHER";
        }
    }
    // The error log hears of the first refused request and of every hundredth after it, so
    // that a client knocking without the token cannot fill the log.
    void refused(const std::string& peer) {
        constexpr int kLogEvery = 100;
        // Post-increment: the first refusal sees 0, logs and reports "1 refused"; the next line
        // comes on the 101st refusal, which sees 100.
        if (refusals_++ % kLogEvery != 0) {
            return;
        }
        const std::string line = "Status request from " + peer + " refused: no valid token (" +
                                 std::to_string(refusals_) + " refused since start)";
        Logger* log = &log_;
        // writeLog runs on logContext_'s thread, not on the server's.
        QMetaObject::invokeMethod(
            logContext_, [log, line] { log->writeLog(kLogError, line); }, Qt::QueuedConnection);
    }

    const StatusSettings settings_;
    Logger& log_;
    QObject* logContext_;
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    long refusals_ = 0;
};

StatusEndpoint::StatusEndpoint(Logger& log) : log_(log) {}

StatusEndpoint::~StatusEndpoint() {
    // The server lives on thread_, so it is deleted there, and the call blocks until that is done.
    // This must happen before quit, while the thread's event loop still runs.
    if (server_ != nullptr) {
        StatusHttpServer* server = server_;
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    }
    thread_.quit();
    thread_.wait();
}

bool StatusEndpoint::start(const StatusSettings& settings) {
    if (const std::string why = refusal(settings); !why.empty()) {
        log_.writeLog(kLogError, why);
        return false;
    }
    const QHostAddress address(QString::fromStdString(settings.address));
    if (address.isNull()) {
        log_.writeLog(kLogError, "Status endpoint not started: Address " + settings.address +
                                     " is no IP address");
        return false;
    }
    thread_.setObjectName("status endpoint");
    // The thread must be running before the blocking queued listen below, or that call would never
    // return. The lambda may capture locals by reference because the call waits for it.
    thread_.start();
    server_ = new StatusHttpServer(settings, log_, &logContext_);
    server_->moveToThread(&thread_);
    quint16 port = 0;
    StatusHttpServer* server = server_;
    QMetaObject::invokeMethod(
        server,
        [server, &port, &address, &settings] {
            port = server->listen(address, static_cast<quint16>(settings.port));
        },
        Qt::BlockingQueuedConnection);
    const std::string where = settings.address + ":" + std::to_string(settings.port);
    // listen returns 0 on failure; with settings port 0 it returns the port the system chose.
    if (port == 0) {
        log_.writeLog(kLogError, "Status endpoint " + where + " not started: cannot listen");
        return false;
    }
    port_ = port;
    log_.writeLog(kLogRun, "Status endpoint on " + settings.address + ":" + std::to_string(port) +
                               (isLoopback(settings.address) ? "" : ", with token"));
    return true;
}

void StatusEndpoint::publish(Snapshot snapshot) {
    // server_ is null when start has not created a server, and then a publish is dropped.
    if (server_ != nullptr) {
        server_->publish(std::move(snapshot));
    }
}

} // namespace devctl::status
