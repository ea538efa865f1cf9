/*
 * Drives one STOMP connection over a TcpStream. connect sends CONNECT and pumps until CONNECTED
 * arrives; after that every call reads through pump, which feeds bytes to the FrameReader and
 * sorts each frame in take. Receipts land in a set that awaitReceipt drains by id. Messages queue
 * in a deque that receive hands out in arrival order. CONNECTED sets the heart-beat intervals that
 * keepAlive and pump's silence check use. A failure goes through broken, which records the reason
 * after the endpoint, clears connected_ and closes the socket, so every later write or pump
 * returns false at once.
 */
#include "client.h"

#include <charconv>

namespace devctl::stomp {

namespace {

// A receiver may hold messages that arrived while it waited for a receipt; beyond this many the
// broker is not being read fast enough and the connection is dropped (the broker keeps them).
constexpr std::size_t kMaxHeldMessages = 10000;

// Parses a decimal number at `at` and moves `at` past the digits read. A missing or non-positive
// number gives 0, which heartBeats reads as no heart-beat. Example: in "0,4000" from 0 it returns
// 0 and leaves `at` at 1, on the comma.
int numberAt(std::string_view text, std::size_t& at) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    at = static_cast<std::size_t>(end - text.data());
    return ec == std::errc() && value > 0 ? value : 0;
}

// "sx,sy" of a CONNECTED frame: how often the broker sends, how often it wants to hear from us.
std::pair<int, int> heartBeats(const std::string* header) {
    // A CONNECTED without the header means no heart-beats in either direction.
    if (header == nullptr) {
        return {0, 0};
    }
    std::size_t at = 0;
    const int sx = numberAt(*header, at);
    // Without a comma right after the first number the whole header counts as absent: "4000" alone
    // gives {0, 0}, while "4000,5000" gives {4000, 5000}.
    if (at >= header->size() || (*header)[at] != ',') {
        return {0, 0};
    }
    ++at;
    return {sx, numberAt(*header, at)};
}

} // namespace

// Measured on the steady clock, so a change of wall-clock time moves no deadline or heart-beat
// check.
int StompClient::msSince(Steady::time_point t) const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count());
}

// The way a live connection fails. The reason, prefixed by the endpoint, becomes lastError(), and
// with connected_ false the later write, pump and keepAlive calls do nothing more.
void StompClient::broken(std::string reason) {
    error_ = endpoint_ + " " + std::move(reason);
    connected_ = false;
    stream_.close();
}

// Every connect starts from scratch. A fresh reader drops any partial frame, and the
// subscriptions, receipts and held messages of an earlier connection are cleared, so a caller must
// subscribe again afterwards.
bool StompClient::connect(const std::string& host, int port) {
    stream_.close();
    connected_ = false;
    sawConnected_ = false;
    reader_ = FrameReader(limits_.maxFrameBytes);
    subscriptions_.clear();
    receipts_.clear();
    messages_.clear();
    endpoint_ = "STOMP " + host + ":" + std::to_string(port);
    std::string error;
    if (!stream_.connect(host, port, limits_.connectMs, error)) {
        error_ = endpoint_ + " " + error;
        return false;
    }
    Frame connect{"CONNECT", {}, {}};
    connect.with("accept-version", "1.2").with("host", "/");
    if (!login_.empty()) {
        connect.with("login", login_).with("passcode", passcode_);
    }
    const std::string hb = std::to_string(limits_.heartbeatMs);
    connect.with("heart-beat", hb + "," + hb);
    // lastRead_ restarts now so the silence check in pump measures from this connection.
    lastRead_ = Steady::now();
    connected_ = true; // for the CONNECT frame itself
    if (!write(connect)) {
        return false;
    }
    const auto start = Steady::now();
    // Waits up to connectMs more after the TCP connection for CONNECTED, each pump getting only
    // the time left. An ERROR frame arriving first, for instance, breaks the connection in take,
    // and pump returns false.
    while (!sawConnected_) {
        const int left = limits_.connectMs - msSince(start);
        if (left <= 0) {
            broken("no CONNECTED within " + std::to_string(limits_.connectMs) + " ms");
            return false;
        }
        if (!pump(left)) {
            return false;
        }
    }
    return true;
}

// Sends one whole frame within receiptMs. A failed write breaks the connection; a successful one
// moves lastWrite_, so keepAlive waits a full interval before its next heart-beat.
bool StompClient::write(const Frame& frame) {
    if (!connected_) {
        error_ = endpoint_ + " not connected";
        return false;
    }
    std::string error;
    if (!stream_.writeAll(encodeFrame(frame), limits_.receiptMs, error)) {
        broken(error);
        return false;
    }
    lastWrite_ = Steady::now();
    return true;
}

// Sends a single line feed, STOMP's heart-beat, once nothing was written for sendEveryMs_. It runs
// only inside receive and send, so heart-beats go out only as often as those are called.
void StompClient::keepAlive() {
    if (connected_ && sendEveryMs_ > 0 && msSince(lastWrite_) >= sendEveryMs_) {
        std::string error;
        if (!stream_.writeAll("\n", limits_.receiptMs, error)) {
            broken(error);
            return;
        }
        lastWrite_ = Steady::now();
    }
}

bool StompClient::take(Frame frame) {
    if (frame.command == "CONNECTED") {
        const auto [sx, sy] = heartBeats(frame.header("heart-beat"));
        // Each direction beats no more often than the slower of the two offers, and 0 from the
        // broker turns it off. Example: with heartbeatMs 10000 and a header "5000,20000", the
        // client sends every 20000 ms and expects the broker's bytes every 10000 ms.
        sendEveryMs_ = sy == 0 ? 0 : std::max(limits_.heartbeatMs, sy);
        expectEveryMs_ = sx == 0 ? 0 : std::max(limits_.heartbeatMs, sx);
        sawConnected_ = true;
    } else if (frame.command == "RECEIPT") {
        if (const std::string* id = frame.header("receipt-id")) {
            // Receipts are kept by id until awaitReceipt erases them; one nobody waits for stays
            // until the next connect.
            receipts_.insert(*id);
        }
    } else if (frame.command == "MESSAGE") {
        if (messages_.size() >= kMaxHeldMessages) {
            broken("more than " + std::to_string(kMaxHeldMessages) + " messages unread");
            return false;
        }
        messages_.push_back(std::move(frame));
    } else if (frame.command == "ERROR") {
        const std::string* message = frame.header("message");
        // Only the first 200 bytes of the body go into the reason.
        broken("ERROR " + (message != nullptr ? *message : std::string()) + " " +
               frame.body.substr(0, 200));
        return false;
    } else {
        broken("unexpected " + frame.command + " frame");
        return false;
    }
    return true;
}

bool StompClient::pump(int waitMs) {
    if (!connected_) {
        return false;
    }
    std::string bytes;
    std::string error;
    const int n = stream_.readSome(bytes, waitMs, error);
    if (n < 0) {
        broken(error);
        return false;
    }
    if (n > 0) {
        lastRead_ = Steady::now();
        reader_.feed(bytes);
        // Every whole frame in the buffer is taken before returning, so one read can settle
        // several receipts and queue several messages. A partial frame waits in the reader for the
        // next read.
        while (auto frame = reader_.next()) {
            if (!take(std::move(*frame))) {
                return false;
            }
        }
        // The reader's error is checked after draining, so the frames before the refused bytes are
        // still taken.
        if (!reader_.error().empty()) {
            broken("refused: " + reader_.error());
            return false;
        }
    }
    // The broker promised heart-beats: twice their interval without a byte is a dead line.
    if (expectEveryMs_ > 0 && msSince(lastRead_) > 2 * expectEveryMs_) {
        broken("silent for " + std::to_string(msSince(lastRead_)) + " ms");
        return false;
    }
    return true;
}

// The receipt may already be in the set from an earlier pump. A timeout sets lastError() but
// leaves the connection up.
bool StompClient::awaitReceipt(const std::string& id, const std::string& what) {
    const auto start = Steady::now();
    for (;;) {
        if (receipts_.erase(id) != 0) {
            return true;
        }
        const int left = limits_.receiptMs - msSince(start);
        if (left <= 0) {
            error_ = endpoint_ + " no receipt for " + what + " within " +
                     std::to_string(limits_.receiptMs) + " ms";
            return false;
        }
        if (!pump(left)) {
            return false;
        }
    }
}

// Ends with the socket closed and connected_ false whether or not the broker answered.
void StompClient::disconnect() {
    if (connected_) {
        const std::string id = "bye-" + std::to_string(nextId_++);
        Frame bye{"DISCONNECT", {}, {}};
        if (write(bye.with("receipt", id))) {
            awaitReceipt(id, "DISCONNECT");
        }
    }
    connected_ = false;
    stream_.close();
    subscriptions_.clear();
}

bool StompClient::subscribe(const std::string& destination) {
    // A destination already subscribed is not sent again.
    if (subscriptions_.contains(destination)) {
        return true;
    }
    const std::string id = "sub-" + std::to_string(nextId_++);
    Frame f{"SUBSCRIBE", {}, {}};
    f.with("id", id).with("destination", destination).with("ack", "auto");
    if (!write(f)) {
        return false;
    }
    // Recorded only after the SUBSCRIBE was written. No receipt is asked for, so true means sent,
    // not confirmed.
    subscriptions_[destination] = id;
    return true;
}

bool StompClient::unsubscribe(const std::string& destination) {
    const auto it = subscriptions_.find(destination);
    if (it == subscriptions_.end()) {
        return true;
    }
    Frame f{"UNSUBSCRIBE", {}, {}};
    const bool sent = write(f.with("id", it->second));
    // The entry goes even when the write failed, since a failed write leaves the connection down.
    subscriptions_.erase(it);
    return sent;
}

std::optional<Frame> StompClient::receive(int waitMs) {
    // Clearing lastError() first lets the caller tell a quiet wait (nullopt with an empty error)
    // from a failure.
    error_.clear();
    // Held messages are returned without touching the socket, so receive only blocks when nothing
    // is held.
    if (messages_.empty() && connected_) {
        keepAlive();
        pump(waitMs);
    }
    if (messages_.empty()) {
        return std::nullopt;
    }
    Frame frame = std::move(messages_.front());
    messages_.pop_front();
    return frame;
}

bool StompClient::send(const std::string& destination, const std::string& body, bool persistent) {
    error_.clear();
    keepAlive();
    // One counter numbers sends, subscriptions and DISCONNECT, so no two frames of this client
    // share an id.
    const std::string id = "send-" + std::to_string(nextId_++);
    Frame f{"SEND", {}, body};
    f.with("destination", destination)
        .with("content-type", "text/plain;charset=UTF-8")
        .with("receipt", id);
    if (persistent) {
        f.with("persistent", "true");
    }
    // awaitReceipt is reached only when the write succeeded. A SEND whose receipt times out
    // reports false even if the broker did store it.
    return write(f) && awaitReceipt(id, "SEND to " + destination);
}

} // namespace devctl::stomp
