#pragma once

// The status endpoint's HTTP server (Qt's HTTP server module) on a thread of its own: the
// window thread hands it the kiosk's state now and then (publish) and never waits for a
// request; a slow or garbled client ties up only the server's thread.

#include "core/logger.h"
#include "status/report.h"

#include <QThread>
#include <memory>

namespace devctl::status {

class StatusHttpServer;

class StatusEndpoint {
  public:
    explicit StatusEndpoint(Logger& log);
    ~StatusEndpoint();
    StatusEndpoint(const StatusEndpoint&) = delete;
    StatusEndpoint& operator=(const StatusEndpoint&) = delete;

    // Listens as the settings say; false, with an error-log line, when they forbid it or the
    // address cannot be had. The run log names the address (never the token).
    bool start(const StatusSettings& settings);
    // The state requests are answered from from now on.
    void publish(Snapshot snapshot);
    // The port it listens on (the settings' port, or the one the system chose for 0).
    quint16 port() const { return port_; }

  private:
    Logger& log_;
    QObject logContext_; // on the window thread: the server's log lines are run there
    QThread thread_;
    StatusHttpServer* server_ = nullptr; // lives on thread_
    quint16 port_ = 0;
};

} // namespace devctl::status
