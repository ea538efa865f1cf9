/*
 * Runs the client side of MQTT over a byte stream that the caller opens, feeds and closes.
 * connected creates a fresh reader and sends CONNECT built from the settings. received decodes
 * packets and handle dispatches them, accepting only CONNACK until the session is accepted.
 * outgoing_ holds QoS 1 and 2 publishes by id until they complete and is resent after every
 * accepted CONNACK. tick sends keep-alive pings after outgoing silence, and goOffline is the
 * shared teardown. nowMs_ keeps the latest time given to connected, received or tick, and the
 * public calls use it when they send.
 */
#include "client.h"

namespace devctl::mqtt {

void Client::send(const Packet& packet, std::int64_t nowMs) {
    // Every send resets the idle time that tick measures before pinging.
    lastSentMs_ = nowMs;
    events_.send(encode(packet));
}

std::uint16_t Client::nextId() {
    do {
        // Wraps from 65535 to 1, skipping 0, and passes over ids still in outgoing_.
        lastId_ = static_cast<std::uint16_t>(lastId_ == 0xFFFF ? 1 : lastId_ + 1);
    } while (outgoing_.contains(lastId_));
    return lastId_;
}

void Client::connected(std::int64_t nowMs) {
    nowMs_ = nowMs;
    // A new reader discards partial bytes from an earlier stream. Its presence marks the stream as
    // up.
    reader_.emplace(settings_.maxPacket);
    connecting_ = true;
    pingSentMs_.reset();
    Connect c;
    c.clientId = settings_.clientId;
    c.cleanSession = settings_.cleanSession;
    c.keepAlive = settings_.keepAlive;
    c.will = settings_.will;
    // The password is sent only together with a non-empty user name.
    if (!settings_.user.empty()) {
        c.user = settings_.user;
        c.password = settings_.password;
    }
    send(c, nowMs);
}

void Client::received(std::string_view bytes, std::int64_t nowMs) {
    nowMs_ = nowMs;
    if (!reader_) {
        return;
    }
    try {
        reader_->feed(bytes);
        // A callback run from handle, such as message or online, may call disconnect, which resets
        // reader_, so it is checked before each next().
        while (reader_) {
            auto packet = reader_->next();
            if (!packet) {
                break;
            }
            handle(std::move(*packet));
        }
    } catch (const ProtocolError& e) {
        if (events_.failure) {
            events_.failure(e.what());
        }
        // A protocol fault or a refused CONNACK ends the session ungracefully, and close asks the
        // caller to shut the stream.
        goOffline(false);
        events_.close();
    }
}

void Client::handle(Packet&& packet) {
    const PacketType type = typeOf(packet);
    if (events_.packetSeen) {
        const auto* publish = std::get_if<Publish>(&packet);
        events_.packetSeen(type, publish != nullptr ? publish->qos : 0);
    }
    if (connecting_) {
        const auto* ack = std::get_if<Connack>(&packet);
        if (ack == nullptr) {
            throw ProtocolError(std::string(packetName(type)) + " before CONNACK");
        }
        connecting_ = false;
        // A refusal is thrown and handled in received, like any other protocol fault.
        if (ack->returnCode != kAccepted) {
            throw ProtocolError("connection refused, return code " +
                                std::to_string(ack->returnCode));
        }
        online_ = true;
        // A clean session starts without subscriptions; messages sent and not completed go
        // again on a session the broker kept.
        if (!ack->sessionPresent) {
            // Without a session on the broker, its subscriptions are gone, so the local list is
            // cleared.
            subscriptions_.clear();
        }
        // Every pending entry is published again with dup set, including QoS 2 messages whose
        // PUBREC already came.
        for (auto& [id, m] : outgoing_) {
            m.dup = true;
            send(m, nowMs_);
        }
        if (events_.online) {
            events_.online();
        }
        return;
    }
    switch (type) {
    case PacketType::Publish: {
        const auto& m = std::get<Publish>(packet);
        if (m.qos == 1) {
            send(Ack{PacketType::Puback, m.packetId}, nowMs_);
        } else if (m.qos == 2) {
            send(Ack{PacketType::Pubrec, m.packetId}, nowMs_);
            // PUBREC is sent every time, but the message is passed on only once until its PUBREL
            // clears the id.
            if (!receivedQos2_.insert(m.packetId).second) {
                return;
            }
        }
        if (events_.message) {
            events_.message(m);
        }
        return;
    }
    case PacketType::Pubrel:
        receivedQos2_.erase(std::get<Ack>(packet).packetId);
        send(Ack{PacketType::Pubcomp, std::get<Ack>(packet).packetId}, nowMs_);
        return;
    case PacketType::Puback:
    case PacketType::Pubcomp:
        outgoing_.erase(std::get<Ack>(packet).packetId);
        return;
    case PacketType::Pubrec: {
        const std::uint16_t id = std::get<Ack>(packet).packetId;
        // The entry stays in outgoing_ until PUBCOMP.
        send(Ack{PacketType::Pubrel, id}, nowMs_);
        return;
    }
    case PacketType::Suback: {
        const auto& ack = std::get<Suback>(packet);
        // Marks every subscription sent under this id as acked; the return codes are not read.
        for (auto& [topic, s] : subscriptions_) {
            if (s.packetId == ack.packetId) {
                s.acked = true;
            }
        }
        return;
    }
    case PacketType::Unsuback:
        return;
    case PacketType::Pingresp:
        pingSentMs_.reset();
        return;
    default:
        throw ProtocolError(std::string(packetName(type)) + " sent to a client");
    }
}

void Client::closed() {
    // Ignored once the client has already gone offline.
    if (reader_) {
        goOffline(false);
    }
}

void Client::disconnect() {
    // DISCONNECT is sent only after CONNACK, not while still connecting.
    if (online_) {
        send(Bare{PacketType::Disconnect}, nowMs_);
    }
    if (reader_) {
        goOffline(true);
    }
}

void Client::goOffline(bool graceful) {
    const bool wasOnline = online_;
    // For a persistent session, outgoing_ and receivedQos2_ are kept for the next connection.
    // Subscriptions are always kept here, and cleared only by a CONNACK without a session.
    reader_.reset();
    connecting_ = false;
    online_ = false;
    if (settings_.cleanSession) {
        outgoing_.clear();
        receivedQos2_.clear();
    }
    // offline fires only when a CONNACK had been accepted.
    if (wasOnline && events_.offline) {
        events_.offline(graceful);
    }
}

void Client::tick(std::int64_t nowMs) {
    nowMs_ = nowMs;
    if (!online_ || settings_.keepAlive <= 0) {
        return;
    }
    // keepAlive is in seconds: 10 gives 10000 ms.
    const std::int64_t keepAliveMs = settings_.keepAlive * 1000LL;
    // A ping still unanswered after a full keep-alive period ends the connection.
    if (pingSentMs_ && nowMs - *pingSentMs_ >= keepAliveMs) {
        if (events_.failure) {
            events_.failure("no answer to the keep-alive ping");
        }
        goOffline(false);
        events_.close();
        return;
    }
    // A ping goes out only after keepAlive ms with nothing sent and none pending, so any other
    // traffic postpones it.
    if (!pingSentMs_ && nowMs - lastSentMs_ >= keepAliveMs) {
        pingSentMs_ = nowMs;
        send(Bare{PacketType::Pingreq}, nowMs);
    }
}

void Client::subscribe(const std::vector<std::string>& topics, int qos) {
    if (!online_) {
        return;
    }
    // All topics in one call share a packet id and QoS. The id is used up even if every topic is
    // empty and nothing is sent.
    Subscribe s{nextId(), {}};
    for (const auto& topic : topics) {
        if (topic.empty()) {
            continue;
        }
        s.topics.emplace_back(topic, qos);
        // Recorded as not acked until a SUBACK with this id arrives.
        subscriptions_[topic] = Subscription{qos, false, s.packetId};
    }
    if (!s.topics.empty()) {
        send(s, nowMs_);
    }
}

void Client::unsubscribe(const std::vector<std::string>& topics) {
    if (!online_) {
        return;
    }
    Unsubscribe u{nextId(), {}};
    for (const auto& topic : topics) {
        if (!topic.empty()) {
            u.topics.push_back(topic);
            // Removed locally at once, without waiting for UNSUBACK.
            subscriptions_.erase(topic);
        }
    }
    if (!u.topics.empty()) {
        send(u, nowMs_);
    }
}

bool Client::publish(const std::string& topic, std::string payload, int qos, bool retain) {
    if (!online_) {
        return false;
    }
    Publish m{topic, std::move(payload), qos, retain, false, 0};
    if (qos > 0) {
        m.packetId = nextId();
        // A copy is kept before sending, so it can be resent on reconnect until completed.
        outgoing_[m.packetId] = m;
    }
    send(m, nowMs_);
    return true;
}

std::vector<std::string> Client::sessionListing() const {
    std::vector<std::string> lines;
    lines.emplace_back();
    lines.push_back("------ Client " + settings_.clientId + " -------");
    lines.push_back(credentialsLine(settings_.user, settings_.password));
    lines.push_back("Keep Alive " + quoted(std::to_string(settings_.keepAlive)) + " Retry Time " +
                    quoted(std::to_string(settings_.retryTimeS)) + " Max Retries " +
                    quoted(std::to_string(settings_.maxRetries)));
    const Will none;
    // Without a will, the fields of a default Will are shown.
    const Will& will = settings_.will ? *settings_.will : none;
    lines.push_back("Will Topic " + quoted(will.topic) + " Message " + quoted(will.message) +
                    " @ " + qosName(will.qos));
    lines.emplace_back("Subscriptions ----");
    for (const auto& [topic, s] : subscriptions_) {
        lines.push_back("  " + quoted(topic) + " @ " + qosName(s.qos) + (s.acked ? " Acked." : ""));
    }
    return lines;
}

} // namespace devctl::mqtt
