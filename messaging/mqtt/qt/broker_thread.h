#pragma once

// The broker on a thread of its own: its sockets, its keep-alive timer and the broker logic all
// live there, so the window thread's fixed waits never hold up MQTT traffic. What the window
// shows (log lines, the client count, the last packet) is handed to it through `events`, which
// run on the thread that created the service.

#include "messaging/mqtt/ports.h"

#include <QObject>
#include <QThread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTcpServer;

namespace devctl::mqtt {

class BrokerThread final : public QObject, public BrokerHost {
  public:
    explicit BrokerThread(BrokerView view);
    ~BrokerThread() override;
    BrokerThread(const BrokerThread&) = delete;
    BrokerThread& operator=(const BrokerThread&) = delete;

    // Listens on 127.0.0.1 and every other address on `port`; false with the reason in `error`.
    bool start(int port, const BrokerSettings& settings, std::string& error) override;
    void stop() override;
    bool running() const;
    int port() const;
    void setDetailedLog(bool on) override;
    void setAllowAnonymous(bool on) override;

    // Snapshots taken on the broker thread.
    std::vector<std::string> clientListing() const override;
    std::vector<WirelessDevice> registry() const override;
    std::size_t sessionCount() const;
    // The broker's clock, which the registry's times are read on.
    std::int64_t nowMs() const;

  private:
    class Worker;
    // Runs `job` on the broker thread and waits for it.
    void onThread(const std::function<void()>& job) const;

    BrokerView view_;
    QThread thread_;
    Worker* worker_;
};

} // namespace devctl::mqtt
