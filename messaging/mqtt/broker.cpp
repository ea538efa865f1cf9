/*
 * Runs the broker side of MQTT over connections that the caller identifies by number, answering
 * only through the event callbacks. opened creates a Connection with its own PacketReader.
 * received decodes packets and handle dispatches them; the first packet must be a CONNECT, which
 * binds a Session owned by sessions_ and keyed by client id, while the Connection holds only a raw
 * pointer to it. Published messages pass through distribute, which updates retained_ and calls
 * deliver for every matching session, and deliver either queues the message or sends it and tracks
 * it. drop is the one way a connection ends, and tick applies the time limits using the caller's
 * clock.
 */
#include "broker.h"

#include <algorithm>

namespace devctl::mqtt {

Broker::Broker(BrokerSettings settings, BrokerEvents events)
    : settings_(std::move(settings)), events_(std::move(events)) {}

Broker::~Broker() = default;

// Does nothing when no log callback is set.
void Broker::logLine(const std::string& line) {
    if (events_.log) {
        events_.log(line);
    }
}

void Broker::detail(const std::string& line) {
    if (settings_.detailedLog) {
        logLine(line);
    }
}

// The send callback is called without the emptiness check that log gets, so the caller must always
// provide it.
void Broker::sendTo(const Connection& c, const Packet& packet) {
    events_.send(c.id, encode(packet));
}

// Counts only connections whose CONNECT was accepted, not raw sockets still waiting for one.
int Broker::clientCount() const {
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& e) { return e.second.session; }));
}

void Broker::opened(ConnectionId id, std::string address, std::int64_t nowMs) {
    // try_emplace leaves an existing entry untouched if the id is reused. Both openedMs and lastMs
    // start at now, so connectLimitMs is counted from this call.
    connections_.try_emplace(id, id, std::move(address), settings_.maxPacket, nowMs);
    detail("Connection from " + connections_.at(id).address);
}

void Broker::received(ConnectionId id, std::string_view bytes, std::int64_t nowMs) {
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    // Any bytes count as activity, so keep-alive is measured from the last bytes received, not the
    // last whole packet.
    it->second.lastMs = nowMs;
    if (it->second.session != nullptr) {
        // The registry's last-seen time is refreshed only once a CONNECT has bound a session.
        if (auto d = registry_.find(it->second.session->clientId); d != registry_.end()) {
            d->second.lastSeenMs = nowMs;
        }
    }
    try {
        it->second.reader.feed(bytes);
        while (auto packet = it->second.reader.next()) {
            // The reader may hold a partial packet between calls; next() yields packets only while
            // a complete one is buffered.
            handle(it->second, std::move(*packet), nowMs);
            // handle can erase this connection (DISCONNECT, a refused CONNECT) through drop, which
            // leaves the old iterator dangling, so the connection is looked up again before the
            // next packet.
            it = connections_.find(id);
            if (it == connections_.end()) {
                return; // the packet ended the connection
            }
        }
    } catch (const ProtocolError& e) {
        logLine(std::string("---- Failure Reported ") + e.what() + " from " + it->second.address +
                "; connection closed");
        // A protocol fault ends the connection as an unexpected loss, so a bound session's last
        // will is published.
        drop(id, true, nowMs);
    }
}

void Broker::closed(ConnectionId id, std::int64_t nowMs) {
    // Ids that are unknown or already dropped are ignored, so a socket close that follows a drop
    // does nothing.
    if (connections_.contains(id)) {
        drop(id, true, nowMs);
    }
}

void Broker::tick(std::int64_t nowMs) {
    // Expired ids are collected first and dropped afterwards, because drop erases from
    // connections_ and would invalidate the loop.
    std::vector<std::pair<ConnectionId, std::string>> expired;
    for (const auto& [id, c] : connections_) {
        if (c.session == nullptr) {
            if (nowMs - c.openedMs > settings_.connectLimitMs) {
                expired.emplace_back(id, "no CONNECT from " + c.address);
            }
        } else if (c.keepAlive > 0 && nowMs - c.lastMs > c.keepAlive * 1500LL) {
            expired.emplace_back(id, "keep-alive expired for " + quoted(c.session->clientId));
        }
    }
    for (const auto& [id, why] : expired) {
        logLine("---- Failure Reported " + why + "; connection closed");
        drop(id, true, nowMs);
    }
}

void Broker::stop(std::int64_t nowMs) {
    while (!connections_.empty()) {
        // drop erases the entry, so begin() moves on each time. No wills are published on
        // shutdown.
        drop(connections_.begin()->first, false, nowMs);
    }
    // Persistent sessions and retained messages are discarded too; the device registry is kept.
    sessions_.clear();
    retained_.clear();
}

void Broker::drop(ConnectionId id, bool publishWill, std::int64_t nowMs) {
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    // The connection is moved out before it is erased, because the rest of the method still reads
    // its session and will.
    Connection c = std::move(it->second);
    connections_.erase(it);
    events_.close(id);
    // A connection that never sent an accepted CONNECT has no session or will, so nothing more
    // happens.
    if (c.session == nullptr) {
        return;
    }
    Session& s = *c.session;
    // With the link cleared, deliver queues to the session's waiting list instead of looking up
    // the erased connection.
    s.connection.reset();
    if (auto d = registry_.find(s.clientId); d != registry_.end()) {
        d->second.online = false;
        d->second.lastSeenMs = nowMs;
    }
    // The will comes from the connection's copy, set by onConnect. A DISCONNECT or a refusal
    // passes false.
    if (publishWill && c.will) {
        Publish will{c.will->topic, c.will->message, c.will->qos, c.will->retain, false, 0};
        if (settings_.detailedLog) {
            logLine("Obituary Approval " + quoted(will.topic) + " with message " +
                    quoted(will.payload));
            // Only with detailedLog is the payload rewritten to name the client and the time;
            // dateTime gives an empty string when it is not set.
            will.payload = s.clientId + " failed at " +
                           (events_.dateTime ? events_.dateTime() : std::string()) + " - " +
                           will.payload;
        }
        // from is null, so no session is skipped. This session is still in sessions_ and now
        // offline, so a will matching its own subscriptions is queued in its waiting list.
        distribute(will, nullptr);
    }
    // Copied because erase destroys the Session that s refers to.
    const std::string clientId = s.clientId;
    // A clean session is erased with its subscriptions and queues; a persistent one keeps them for
    // the next CONNECT with the same client id.
    if (s.clean) {
        detail("Delete Session for " + quoted(clientId) + ".");
        sessions_.erase(clientId);
    } else {
        detail("Store Session for " + quoted(clientId) + ".");
    }
    if (events_.clientsChanged) {
        // Counted after the session was detached, so this client is no longer included.
        events_.clientsChanged(clientCount());
    }
}

void Broker::handle(Connection& c, Packet&& packet, std::int64_t nowMs) {
    const PacketType type = typeOf(packet);
    // Every decoded packet is reported, including ones rejected just below.
    if (events_.packetSeen) {
        const auto* publish = std::get_if<Publish>(&packet);
        events_.packetSeen(type, publish != nullptr ? publish->qos : 0);
    }
    if (c.session == nullptr) {
        // Anything but CONNECT first is a protocol error. received then drops the connection, and
        // there is no will to publish yet.
        if (type != PacketType::Connect) {
            throw ProtocolError(std::string(packetName(type)) + " before CONNECT");
        }
        onConnect(c, std::get<Connect>(std::move(packet)), nowMs);
        return;
    }
    switch (type) {
    case PacketType::Connect:
        throw ProtocolError("second CONNECT");
    case PacketType::Publish:
        onPublish(c, std::get<Publish>(std::move(packet)));
        return;
    case PacketType::Subscribe:
        onSubscribe(c, std::get<Subscribe>(packet));
        return;
    case PacketType::Unsubscribe: {
        const auto& u = std::get<Unsubscribe>(packet);
        // Removes exact filter strings only; filters that are not held are ignored, and UNSUBACK
        // is always sent.
        for (const auto& filter : u.topics) {
            c.session->subscriptions.erase(filter);
        }
        sendTo(c, Ack{PacketType::Unsuback, u.packetId});
        return;
    }
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubrel:
    case PacketType::Pubcomp:
        // PUBREL arrives here as well, for the client's own QoS 2 publishes.
        onAck(c, std::get<Ack>(packet));
        return;
    case PacketType::Pingreq:
        sendTo(c, Bare{PacketType::Pingresp});
        return;
    case PacketType::Disconnect: {
        // A clean goodbye: the will is discarded.
        drop(c.id, false, nowMs);
        return;
    }
    default:
        // Packets that only a broker sends, such as CONNACK or SUBACK, end the connection.
        throw ProtocolError(std::string(packetName(type)) + " sent to the broker");
    }
}

void Broker::onConnect(Connection& c, Connect&& connect, std::int64_t nowMs) {
    // Only the pairs MQTT level 4 (3.1.1) and MQIsdp level 3 (3.1) are accepted.
    const bool v311 = connect.protocolName == "MQTT" && connect.protocolLevel == 4;
    const bool v31 = connect.protocolName == "MQIsdp" && connect.protocolLevel == 3;
    if (!v311 && !v31) {
        // An unknown protocol name gets no CONNACK and becomes a protocol error. A known name at
        // the wrong level is refused with a return code, then dropped.
        if (connect.protocolName != "MQTT" && connect.protocolName != "MQIsdp") {
            throw ProtocolError("CONNECT of protocol " + quoted(connect.protocolName));
        }
        logLine("---- Failure Reported protocol level " + std::to_string(connect.protocolLevel) +
                " refused from " + c.address);
        sendTo(c, Connack{false, kBadProtocolVersion});
        drop(c.id, false, nowMs);
        return;
    }
    if (connect.clientId.empty()) {
        // An empty client id is allowed only with a clean session, because there would be no key
        // to find a persistent session again.
        if (!connect.cleanSession) {
            logLine("---- Failure Reported empty client id with a persistent session from " +
                    c.address);
            sendTo(c, Connack{false, kIdentifierRejected});
            drop(c.id, false, nowMs);
            return;
        }
        // Generated ids count up from "auto-1" and are not reused while this broker lives.
        connect.clientId = "auto-" + std::to_string(++generatedIds_);
    }
    const std::string user = connect.user.value_or("");
    const std::string password = connect.password.value_or("");
    // Credentials match only when a user field was sent and both strings equal the settings; a
    // missing password compares as empty.
    const bool known = connect.user && user == settings_.user && password == settings_.password;
    // With allowAnonymous every client is accepted, even one with wrong credentials; the log line
    // still says success.
    const bool accepted = known || settings_.allowAnonymous;
    logLine(std::string(accepted ? "Login success! " : "Login fail! ") +
            credentialsLine(user, password) + ".");
    if (!accepted) {
        // A client that sent a user name is told the user or password is bad; one that sent none
        // is told it is not authorised.
        sendTo(c, Connack{false, connect.user ? kBadUserOrPassword : kNotAuthorised});
        drop(c.id, false, nowMs);
        return;
    }

    // A client id already connected: the older connection goes (MQTT 3.1.1 section 3.1.4).
    if (auto old = sessions_.find(connect.clientId);
        old != sessions_.end() && old->second->connection) {
        logLine("---- Failure Reported client " + quoted(connect.clientId) +
                " connected again; the older connection closed");
        // The takeover publishes the older connection's will. drop also erases that session if it
        // was clean, which is why the session is looked up again below.
        drop(*old->second->connection, true, nowMs);
    }
    auto existing = sessions_.find(connect.clientId);
    bool present = false;
    // A clean session throws away any state kept for this client id, even when it was persistent
    // before.
    if (existing != sessions_.end() && connect.cleanSession) {
        detail("Delete Session for " + quoted(connect.clientId) + ".");
        sessions_.erase(existing);
        existing = sessions_.end();
    }
    if (existing == sessions_.end()) {
        auto session = std::make_unique<Session>();
        session->clientId = connect.clientId;
        existing = sessions_.emplace(connect.clientId, std::move(session)).first;
    } else {
        // sessionPresent in the CONNACK is true only when a stored session is reused.
        present = true;
        detail("Restore Session for " + quoted(connect.clientId) + ".");
    }
    Session& s = *existing->second;
    // The flag from the latest CONNECT decides whether drop later keeps the session.
    s.clean = connect.cleanSession;
    s.connection = c.id;
    s.user = user;
    s.password = password;
    s.keepAlive = connect.keepAlive;
    s.will = connect.will;
    c.session = &s;
    // drop reads the will from the connection; the session's copy is kept alongside it.
    c.will = std::move(connect.will);
    c.keepAlive = connect.keepAlive;
    remember(WirelessDevice{s.clientId, c.address, nowMs, true});

    // CONNACK goes out before any resends, since a client rejects every other packet before
    // CONNACK.
    sendTo(c, Connack{present, kAccepted});
    if (events_.clientsChanged) {
        events_.clientsChanged(clientCount());
    }
    // What the client had not completed goes again, then what waited for it.
    for (InFlight& f : s.inFlight) {
        // A QoS 2 message whose PUBREC already came is resumed with PUBREL; the others are
        // published again with dup set.
        if (f.released) {
            sendTo(c, Ack{PacketType::Pubrel, f.message.packetId});
        } else {
            f.message.dup = true;
            sendTo(c, f.message);
        }
    }
    std::deque<Publish> waiting;
    // The queue is emptied first, so the capacity check in deliver counts only the messages in
    // flight. Each waiting message then gets a fresh packet id when it is QoS 1 or 2, or is
    // dropped with a log line if the limit is reached.
    waiting.swap(s.waiting);
    for (Publish& m : waiting) {
        deliver(s, std::move(m));
    }
}

void Broker::onPublish(Connection& c, Publish&& publish) {
    Session& s = *c.session;
    switch (publish.qos) {
    case 1:
        // The acknowledgement is sent before distribution.
        sendTo(c, Ack{PacketType::Puback, publish.packetId});
        break;
    case 2:
        sendTo(c, Ack{PacketType::Pubrec, publish.packetId});
        // PUBREC is answered every time, but the id set lets a repeated QoS 2 message through only
        // once until its PUBREL clears the id.
        if (!s.receivedQos2.insert(publish.packetId).second) {
            return; // sent again before our PUBREC arrived: delivered once already
        }
        break;
    default:
        break;
    }
    // Topics under "DVES/" are logged even without detailedLog.
    if (publish.topic.starts_with("DVES/")) {
        logLine("Publish " + quoted(publish.topic) + " from " + quoted(s.clientId));
    }
    distribute(publish, &s);
}

void Broker::onSubscribe(Connection& c, const Subscribe& subscribe) {
    Session& s = *c.session;
    // SUBACK carries one code per requested filter, in request order.
    Suback ack{subscribe.packetId, {}};
    std::vector<std::pair<std::string, int>> granted;
    for (const auto& [filter, qos] : subscribe.topics) {
        const std::string line = "Subscription Approval " + quoted(filter) + " @ " + qosName(qos);
        if (filter.starts_with("DVES/")) {
            logLine(line);
        } else {
            detail(line);
        }
        // A bad filter gets the failure code while the rest of the request is still granted.
        if (!validTopicFilter(filter)) {
            logLine("---- Failure Reported topic filter " + quoted(filter) + " of " +
                    quoted(s.clientId) + " refused");
            ack.codes.push_back(kSubscribeFailure);
            continue;
        }
        // Subscribing to the same filter again replaces its QoS; the requested QoS is granted
        // unchanged.
        s.subscriptions[filter] = qos;
        ack.codes.push_back(qos);
        granted.emplace_back(filter, qos);
    }
    // SUBACK is sent before any retained message for the new filters.
    sendTo(c, ack);
    for (const auto& [filter, qos] : granted) {
        for (const auto& [topic, message] : retained_) {
            if (topicMatches(filter, topic)) {
                Publish copy = message;
                // Sent at the lower of the stored and granted QoS, so a QoS 2 retained message on
                // a QoS 1 filter goes out at QoS 1. The retain flag marks it as stored, unlike
                // live forwards.
                copy.qos = std::min(copy.qos, qos);
                copy.retain = true;
                deliver(s, std::move(copy));
            }
        }
    }
}

void Broker::onAck(Connection& c, const Ack& ack) {
    Session& s = *c.session;
    // PUBREL ends an inbound QoS 2 exchange. PUBCOMP is sent even for an id that is not held.
    if (ack.type == PacketType::Pubrel) {
        s.receivedQos2.erase(ack.packetId);
        sendTo(c, Ack{PacketType::Pubcomp, ack.packetId});
        return;
    }
    const auto it = std::find_if(s.inFlight.begin(), s.inFlight.end(), [&](const InFlight& f) {
        return f.message.packetId == ack.packetId;
    });
    if (it == s.inFlight.end()) {
        detail("Acknowledgement " + std::string(packetName(ack.type)) + " of unknown packet " +
               std::to_string(ack.packetId) + " from " + quoted(s.clientId));
        return;
    }
    // For QoS 2, PUBREC keeps the entry, now released, until PUBCOMP. A PUBACK, a PUBCOMP, or a
    // PUBREC for a QoS 1 message removes it.
    if (ack.type == PacketType::Pubrec && it->message.qos == 2) {
        it->released = true;
        sendTo(c, Ack{PacketType::Pubrel, ack.packetId});
        return;
    }
    s.inFlight.erase(it);
}

void Broker::distribute(const Publish& message, const Session* from) {
    // One retained message per topic, the latest; a retained message with an empty payload removes
    // the stored one.
    if (message.retain) {
        if (message.payload.empty()) {
            retained_.erase(message.topic);
        } else {
            retained_[message.topic] = message;
        }
    }
    for (auto& [id, session] : sessions_) {
        // The sender is skipped only when localBounce is off. Wills pass a null sender and reach
        // every matching session.
        if (session.get() == from && !settings_.localBounce) {
            continue;
        }
        // Overlapping filters give one copy at the highest granted QoS. With a/# at 0 and a/b at
        // 2, a QoS 1 message on a/b goes out once at min(1, 2) = 1.
        int best = -1;
        for (const auto& [filter, qos] : session->subscriptions) {
            if (topicMatches(filter, message.topic)) {
                best = std::max(best, qos);
            }
        }
        if (best >= 0) {
            Publish copy = message;
            copy.qos = std::min(copy.qos, best);
            copy.retain = false;
            copy.dup = false;
            deliver(*session, std::move(copy));
        }
    }
}

void Broker::deliver(Session& s, Publish message) {
    // Messages in flight and waiting share the cap, and the check applies to QoS 0 too: with
    // maxQueued 1000 and 1000 held, the next message is dropped.
    if (s.inFlight.size() + s.waiting.size() >= settings_.maxQueued) {
        logLine("---- Failure Reported message on " + quoted(message.topic) + " for " +
                quoted(s.clientId) + " dropped: " + std::to_string(settings_.maxQueued) +
                " messages wait already");
        return;
    }
    if (!s.connection) {
        // A client that is away gets every QoS queued, including QoS 0.
        s.waiting.push_back(std::move(message));
        return;
    }
    const Connection& c = connections_.at(*s.connection);
    if (message.qos == 0) {
        // QoS 0 carries no id and is not tracked.
        message.packetId = 0;
        sendTo(c, message);
        return;
    }
    // The next identifier no message in flight uses.
    do {
        // Wraps from 65535 to 1, skipping 0, and passes over ids still in flight.
        s.lastId = static_cast<std::uint16_t>(s.lastId == 0xFFFF ? 1 : s.lastId + 1);
    } while (std::any_of(s.inFlight.begin(), s.inFlight.end(),
                         [&](const InFlight& f) { return f.message.packetId == s.lastId; }));
    message.packetId = s.lastId;
    sendTo(c, message);
    // Kept until acknowledged, and resent by onConnect after a reconnect.
    s.inFlight.push_back(InFlight{std::move(message), false});
}

void Broker::remember(WirelessDevice device) {
    // Replaces any entry with the same id.
    registry_[device.id] = std::move(device);
    if (registry_.size() <= settings_.maxRegistry) {
        return;
    }
    // The device offline longest makes room.
    auto oldest = registry_.end();
    for (auto it = registry_.begin(); it != registry_.end(); ++it) {
        // Only offline devices can be evicted, so a registry full of online devices grows past
        // maxRegistry. The device just added by onConnect is online and stays.
        if (!it->second.online &&
            (oldest == registry_.end() || it->second.lastSeenMs < oldest->second.lastSeenMs)) {
            oldest = it;
        }
    }
    if (oldest != registry_.end()) {
        registry_.erase(oldest);
    }
}

std::vector<std::string> Broker::clientListing() const {
    std::vector<std::string> lines;
    for (const auto& [id, c] : connections_) {
        // Connections without an accepted CONNECT are left out.
        if (c.session == nullptr) {
            continue;
        }
        const Session& s = *c.session;
        lines.push_back("--Client=" + s.clientId + ", " + credentialsLine(s.user, s.password));
        // Retry time and retry count come from the settings, not from the session.
        lines.push_back("Keep Alive " + quoted(std::to_string(s.keepAlive)) + " Retry Time " +
                        quoted(std::to_string(settings_.retryTimeS)) + " Max Retries " +
                        quoted(std::to_string(settings_.maxRetries)));
        lines.emplace_back("Subscriptions ----");
        for (const auto& [filter, qos] : s.subscriptions) {
            // Every held subscription is shown as acked, since the broker grants it when it is
            // stored.
            lines.push_back("  " + quoted(filter) + " @ " + qosName(qos) + " Acked.");
        }
        // A blank line separates clients.
        lines.emplace_back();
    }
    return lines;
}

} // namespace devctl::mqtt
