#pragma once

// The MQTT 3.1.1 broker as plain logic: connections come in as identifiers with their bytes, and
// the broker answers through its events. QoS 0, 1 and 2, retained messages, clean and persistent
// sessions, last wills, keep-alive and the login check. No sockets, no threads, no real time: the
// caller hands in the monotonic time of every event.

#include "messaging/mqtt/codec.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devctl::mqtt {

using ConnectionId = std::uint64_t;

struct BrokerSettings {
    std::string user = "admin";
    std::string password = "qzeb5871";
    bool allowAnonymous = false;
    // Subscriptions, sessions, obituaries and the monitor texts reach the log, and a published
    // last will names its client and the time it failed.
    bool detailedLog = false;
    // A client that subscribed to its own topic gets its own messages back.
    bool localBounce = true;
    // Shown in the client listing; a QoS 1 or 2 message waiting for its acknowledgement is sent
    // again when its client reconnects.
    int retryTimeS = 60;
    int maxRetries = 4;
    std::size_t maxPacket = 256 * 1024;
    // Messages one session holds for its client (in flight and waiting); beyond it new messages
    // for that session are dropped with a log line.
    std::size_t maxQueued = 1000;
    // Devices the registry keeps; beyond it the one offline longest is forgotten.
    std::size_t maxRegistry = 1000;
    // A connection that has not sent CONNECT after this long is closed.
    std::int64_t connectLimitMs = 10000;
};

// A device known from its connects, wills and messages.
struct WirelessDevice {
    std::string id;
    std::string address;
    std::int64_t lastSeenMs = 0; // on the caller's monotonic clock
    bool online = false;
    bool operator==(const WirelessDevice&) const = default;
};

struct BrokerEvents {
    std::function<void(ConnectionId, std::string_view bytes)> send;
    std::function<void(ConnectionId)> close;
    // One line of the broker log, without time.
    std::function<void(const std::string&)> log;
    std::function<void(int clients)> clientsChanged;
    std::function<void(PacketType, int qos)> packetSeen;
    // "yyyy-MM-dd HH:mm:ss" of now, for the obituary text.
    std::function<std::string()> dateTime;
};

class Broker {
  public:
    Broker(BrokerSettings settings, BrokerEvents events);
    ~Broker();

    BrokerSettings& settings() { return settings_; }

    void opened(ConnectionId id, std::string address, std::int64_t nowMs);
    void received(ConnectionId id, std::string_view bytes, std::int64_t nowMs);
    // The socket closed under the broker (not after a DISCONNECT): the last will goes out.
    void closed(ConnectionId id, std::int64_t nowMs);
    // Keep-alive and connect time limits.
    void tick(std::int64_t nowMs);
    // The broker stops: every connection closes; sessions and retained messages go.
    void stop(std::int64_t nowMs);

    int clientCount() const;
    std::size_t sessionCount() const { return sessions_.size(); }
    std::size_t connectionCount() const { return connections_.size(); }
    std::size_t retainedCount() const { return retained_.size(); }
    // The listing of every connected client, line by line.
    std::vector<std::string> clientListing() const;
    const std::map<std::string, WirelessDevice>& registry() const { return registry_; }

  private:
    // A QoS 1 or 2 message sent to a client and not yet completed.
    struct InFlight {
        Publish message;
        bool released = false; // QoS 2: PUBREC came, PUBREL sent, PUBCOMP awaited
    };
    struct Session {
        std::string clientId;
        bool clean = true;
        std::optional<ConnectionId> connection;
        std::map<std::string, int> subscriptions; // filter and granted QoS
        std::vector<InFlight> inFlight;           // in the order they were sent
        std::deque<Publish> waiting;              // for a client that is away
        std::set<std::uint16_t> receivedQos2;     // inbound QoS 2 awaiting PUBREL
        std::uint16_t lastId = 0;
        std::string user;
        std::string password;
        int keepAlive = 0;
        std::optional<Will> will;
    };
    struct Connection {
        Connection(ConnectionId ident, std::string peer, std::size_t maxPacket, std::int64_t nowMs)
            : id(ident), address(std::move(peer)), reader(maxPacket), openedMs(nowMs),
              lastMs(nowMs) {}
        ConnectionId id;
        std::string address;
        PacketReader reader;
        std::int64_t openedMs;
        std::int64_t lastMs;
        Session* session = nullptr; // set by an accepted CONNECT
        std::optional<Will> will;
        int keepAlive = 0;
    };

    void handle(Connection& c, Packet&& packet, std::int64_t nowMs);
    void onConnect(Connection& c, Connect&& connect, std::int64_t nowMs);
    void onPublish(Connection& c, Publish&& publish);
    void onSubscribe(Connection& c, const Subscribe& subscribe);
    void onAck(Connection& c, const Ack& ack);
    void distribute(const Publish& message, const Session* from);
    void deliver(Session& s, Publish message);
    void sendTo(const Connection& c, const Packet& packet);
    // Ends a connection; with `publishWill` its last will goes out first.
    void drop(ConnectionId id, bool publishWill, std::int64_t nowMs);
    void remember(WirelessDevice device);
    void logLine(const std::string& line);
    void detail(const std::string& line);

    BrokerSettings settings_;
    BrokerEvents events_;
    std::map<ConnectionId, Connection> connections_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    std::map<std::string, Publish> retained_;
    std::map<std::string, WirelessDevice> registry_;
    std::uint64_t generatedIds_ = 0;
};

} // namespace devctl::mqtt
