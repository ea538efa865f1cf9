#pragma once

#include "core/clock.h"
#include "core/frontend_port.h"
#include "core/logger.h"
#include "core/message.h"
#include "core/module.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "frontend/receive_buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace devctl::frontend {

// The TCP client socket to the front-end, as the link sees it. The socket reports its events to
// the link: FrontendLink::onConnected, onDisconnected and onData.
class FrontendSocket {
  public:
    virtual ~FrontendSocket() = default;
    // Connecting or connected.
    virtual bool isActive() const = 0;
    // Starts a connection attempt; false while the socket is still busy with an earlier one.
    virtual bool connectTo(const std::string& host, int port) = 0;
    // Hands bytes to the socket; they are lost when it is not connected.
    virtual void write(std::string bytes) = 0;
    // Drops the connection at once.
    virtual void disconnect() = 0;
};

// The front-end traffic shows in the debug view while this box is ticked.
inline constexpr const char* kDebugSwitch = "chkPOS";

// The front-end link: connection, heartbeat, re-sends, receiving and routing of commands.
class FrontendLink final : public FrontendPort {
  public:
    // Re-sends of one unanswered message before the link is taken down and connected anew.
    static constexpr int kMaxResends = 10;
    // An unfinished object that sees no further byte for this long is dropped (checked on the
    // next read and by resendCheck): the front-end writes each object at once, so the rest of it
    // is not coming.
    static constexpr std::int64_t kUnfinishedMs = 2000;

    FrontendLink(Clock& clock, Logger& logger, LoopCounters& counters,
                 const DeviceStatuses& statuses, const Settings& settings, FrontendSocket& socket);

    // FrontendPort
    std::string send(Message m, const SendOptions& options = {}) override;
    bool socketActive() const override { return socket_.isActive(); }
    void route(int cmd, std::function<void(const Message&)> handler) override;

    // Joins the status loop: heartbeat, re-send check and connect.
    void attachDuties(StatusLoop& loop);
    // labIPAddr: the front-end's address, "OK!" while the link is up.
    StatusLabel statusLabel() const;

    // Status loop duties.
    void connect();            // while posLinkUp is false, at the 33-tick schedule
    void resendCheck();        // at the 33-tick schedule, before connect
    void heartbeat() override; // when sinceHeartbeat exceeds 199

    // Parses one JSON text and routes it by "cmd", as if it had been received.
    void dispatch(std::string_view text) override;

    // Socket events.
    void onConnected();
    void onDisconnected();
    void onData(std::string_view bytes);

    bool posLinkUp() const { return posLinkUp_; }
    int awaitingAck() const { return awaitingAck_; }
    int resendCount() const { return resendCount_; }
    const Message& lastMessage() const { return lastMessage_; }
    const std::string& lastWireText() const { return lastWire_; }
    std::size_t pendingBytes() const { return received_.pending(); }

  private:
    void debugLine(std::string_view text);
    void dropUnfinished();
    void logDrop(Drop why, std::size_t bytes);

    Clock& clock_;
    Logger& logger_;
    LoopCounters& counters_;
    const DeviceStatuses& statuses_;
    const Settings& settings_;
    FrontendSocket& socket_;
    const bool& debug_;

    bool posLinkUp_ = false;
    int awaitingAck_ = 0;
    int resendCount_ = 0;
    Message lastMessage_;
    std::string lastWire_;
    ReceiveBuffer received_;
    std::int64_t lastDataMs_ = 0; // monotonic time of the last read
    std::map<std::int64_t, std::function<void(const Message&)>> routes_;
};

} // namespace devctl::frontend
