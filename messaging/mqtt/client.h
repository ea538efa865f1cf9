#pragma once

// The MQTT client as plain logic: the caller connects a byte stream to the broker, hands in what
// arrives and sends what the client gives it. QoS 0, 1 and 2 both ways, keep-alive pings, the
// last will and the session listing.

#include "messaging/mqtt/codec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devctl::mqtt {

struct ClientSettings {
    std::string clientId;
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string user;
    std::string password;
    int keepAlive = 10; // seconds
    bool cleanSession = true;
    bool localBounce = false;
    int retryTimeS = 60;
    int maxRetries = 8;
    std::optional<Will> will;
    std::size_t maxPacket = 256 * 1024;
};

struct ClientEvents {
    std::function<void(std::string_view bytes)> send;
    // The client gives the connection up (protocol fault, no answer to a ping).
    std::function<void()> close;
    std::function<void()> online;
    std::function<void(bool graceful)> offline;
    std::function<void(const std::string& reason)> failure;
    std::function<void(PacketType, int qos)> packetSeen;
    std::function<void(const Publish&)> message;
};

class Client {
  public:
    explicit Client(ClientEvents events) : events_(std::move(events)) {}

    ClientSettings& settings() { return settings_; }
    const ClientSettings& settings() const { return settings_; }

    // The byte stream to the broker is up: CONNECT goes out.
    void connected(std::int64_t nowMs);
    void received(std::string_view bytes, std::int64_t nowMs);
    // The stream closed without our DISCONNECT.
    void closed();
    // DISCONNECT, then the caller closes the stream.
    void disconnect();
    // Pings while idle; a ping without answer within the keep-alive gives the connection up.
    void tick(std::int64_t nowMs);

    bool online() const { return online_; }
    void subscribe(const std::vector<std::string>& topics, int qos);
    void unsubscribe(const std::vector<std::string>& topics);
    // False (nothing sent) while offline.
    bool publish(const std::string& topic, std::string payload, int qos, bool retain);
    // QoS 1 and 2 messages sent and not yet completed.
    std::size_t inFlight() const { return outgoing_.size(); }

    // The session listing, line by line.
    std::vector<std::string> sessionListing() const;

  private:
    struct Subscription {
        int qos = 0;
        bool acked = false;
        std::uint16_t packetId = 0;
    };

    void handle(Packet&& packet);
    void send(const Packet& packet, std::int64_t nowMs);
    std::uint16_t nextId();
    void goOffline(bool graceful);

    ClientEvents events_;
    ClientSettings settings_;
    std::optional<PacketReader> reader_;
    bool connecting_ = false;
    bool online_ = false;
    std::int64_t lastSentMs_ = 0;
    std::optional<std::int64_t> pingSentMs_;
    std::int64_t nowMs_ = 0;
    std::uint16_t lastId_ = 0;
    std::map<std::string, Subscription> subscriptions_;
    std::map<std::uint16_t, Publish> outgoing_; // sent, awaiting PUBACK / PUBREC / PUBCOMP
    std::set<std::uint16_t> receivedQos2_;      // awaiting PUBREL
};

} // namespace devctl::mqtt
