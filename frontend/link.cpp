#include "link.h"

#include <utility>

namespace devctl::frontend {

namespace {
constexpr int kHeartbeatCmd = 7;
constexpr int kAwaiting = 2;
// Fixed blocking pauses of the message thread, before received text is handled and after a
// heartbeat; the status loop and the window wait with it.
constexpr int kReceiveWaitMs = 200;
constexpr int kHeartbeatWaitMs = 100;

} // namespace

FrontendLink::FrontendLink(Clock& clock, Logger& logger, LoopCounters& counters,
                           const DeviceStatuses& statuses, const Settings& settings,
                           FrontendSocket& socket)
    : clock_(clock), logger_(logger), counters_(counters), statuses_(statuses), settings_(settings),
      socket_(socket), debug_(logger.debugSwitch(kDebugSwitch)),
      received_([this](Drop why, std::size_t bytes) { logDrop(why, bytes); }) {}

std::string FrontendLink::send(Message m, const SendOptions& options) {
    if (options.signMessage) {
        m = sign(std::move(m), timestampOf(clock_.localMs()), settings_.signKey);
    }
    std::string wire = m.serialize();
    lastMessage_ = std::move(m);
    lastWire_ = wire;
    if (!options.keepAwaiting) {
        awaitingAck_ = options.awaitAnswer ? kAwaiting : 0;
    }
    if (options.restartSinceSend) {
        counters_.sinceSend = 0;
    }
    if (options.restartSinceHeartbeat) {
        counters_.sinceHeartbeat = 0;
    }
    if (options.unchecked || socket_.isActive()) {
        socket_.write(wire);
    }
    if (debug_) {
        logger_.addDebug(logger_.debugStamp() + wire);
    }
    return wire;
}

void FrontendLink::route(int cmd, std::function<void(const Message&)> handler) {
    routes_[cmd] = std::move(handler);
}

void FrontendLink::attachDuties(StatusLoop& loop) {
    loop.on(Duty::Heartbeat, [this] { heartbeat(); });
    loop.on(Duty::FrontendResendCheck, [this] { resendCheck(); });
    loop.answer(Query::FrontendLinkUp, [this] { return posLinkUp_ ? 1 : 0; });
    loop.on(Duty::FrontendConnect, [this] { connect(); });
}

StatusLabel FrontendLink::statusLabel() const {
    const std::string address = settings_.ip + ":" + std::to_string(settings_.port);
    return posLinkUp_ ? StatusLabel{address + " OK!", false}
                      : StatusLabel{address + " Fail!", true};
}

void FrontendLink::connect() {
    // A socket still busy with an earlier attempt refuses; the schedule simply tries again.
    socket_.connectTo(settings_.ip, settings_.port);
}

void FrontendLink::resendCheck() {
    dropUnfinished();
    if (counters_.sinceSend <= 10) {
        return;
    }
    counters_.sinceSend = 0;
    if (awaitingAck_ != kAwaiting) {
        return;
    }
    if (socket_.isActive()) {
        socket_.write(lastWire_);
    }
    logger_.addDebug(logger_.debugStamp() + lastWire_);
    if (++resendCount_ > kMaxResends) {
        // The peer is taken for gone: drop the connection so that the connect of this same
        // tick opens a new one, with the message still awaiting its answer.
        resendCount_ = 0;
        posLinkUp_ = false;
        socket_.disconnect();
    }
}

void FrontendLink::heartbeat() {
    counters_.sinceHeartbeat = 0;
    if (!socket_.isActive()) {
        return;
    }
    Message m;
    m.set("cmd", kHeartbeatCmd).set("card_id", "").set("message", "");
    withStatuses(m, statuses_);
    SendOptions options;
    options.restartSinceSend = true;
    // The heartbeat replaces the remembered message but leaves a pending answer pending, so an
    // unanswered report keeps the re-send count going through the heartbeats.
    options.keepAwaiting = true;
    send(std::move(m), options);
    clock_.sleepMs(kHeartbeatWaitMs);
}

void FrontendLink::onConnected() {
    posLinkUp_ = true;
    resendCount_ = 0;
    received_.discard();
}

void FrontendLink::onDisconnected() {
    posLinkUp_ = false;
    // A new connection is a new byte stream: an unfinished object of the old one is void. Its
    // sender went away in the middle of a write (a reset shows as a plain close on the socket).
    if (const std::size_t pending = received_.discard(); pending > 0) {
        logDrop(Drop::CutShort, pending);
    }
}

void FrontendLink::onData(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    dropUnfinished();
    lastDataMs_ = clock_.monotonicMs();
    debugLine("PoseRece=" + std::string(bytes));
    clock_.sleepMs(kReceiveWaitMs);
    awaitingAck_ = 0;
    posLinkUp_ = true;
    received_.append(bytes);
    while (const auto object = received_.nextObject()) {
        dispatch(*object);
    }
}

void FrontendLink::dropUnfinished() {
    if (received_.pending() > 0 && clock_.monotonicMs() - lastDataMs_ >= kUnfinishedMs) {
        logDrop(Drop::TimedOut, received_.discard());
    }
}

void FrontendLink::logDrop(Drop why, std::size_t bytes) {
    // The length only: the bytes may be anything, a card key among them.
    logger_.writeLog(kLogError, std::string("PosRead ") + dropText(why) + ", " +
                                    std::to_string(bytes) + " bytes discarded");
}

void FrontendLink::dispatch(std::string_view text) {
    const auto m = Message::parse(text);
    if (!m || !m->has("cmd")) {
        return;
    }
    const std::int64_t cmd = m->getInt("cmd");
    resendCount_ = 0;
    if (cmd != kHeartbeatCmd) {
        debugLine("PoseRece=" + std::string(text));
    }
    const auto it = routes_.find(cmd);
    if (it == routes_.end()) {
        return;
    }
    // A handler may install routes itself; it runs from its own copy.
    const auto handler = it->second;
    handler(*m);
}

void FrontendLink::debugLine(std::string_view text) {
    if (debug_) {
        logger_.addDebug(text);
    }
}

} // namespace devctl::frontend
