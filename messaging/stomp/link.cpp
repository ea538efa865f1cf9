/*
 * Links the program to a STOMP broker through two worker threads under one supervisor. TDMStomp
 * owns a receiver (TStompConsumer) and a sender (TStompProducer). Both are TStompThread loops that
 * reconnect when idle, step while active, and post status, state, messages, send results and
 * errors to a shared Mailbox, which TDMStomp::pump drains on the calling thread into the
 * LinkEvents callbacks. Items to send are fixed-width strings from makeQueueItem, kept in a
 * TBBStrQueue with a journal, saved to a buffer file on stop and reloaded when a sender is next
 * created.
 */
#include "link.h"

#include "core/codec.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace devctl::stomp {

namespace {

// A wrapped message is <MQHEAD>, header text, </MQHEAD>, then the payload; unwrapEnvelope keeps
// only the payload.
constexpr const char* kHead = "<MQHEAD>";
constexpr const char* kHeadEnd = "</MQHEAD>";
// A queue item is '1' for a topic or '0' for a queue, the name cut or padded with spaces to 64
// characters, for topics 12 characters of queued time, then the body.
constexpr std::size_t kNameWidth = 64;
constexpr std::size_t kTimeWidth = 12;
// Days from 1899-12-30, where date-time numbers count from, to 1970-01-01.
constexpr double kEpochDays = 25569.0;
constexpr double kMsPerDay = 86400000.0;
// What the link asks of its send queue.
constexpr std::size_t kQueueCompaction = 100000;
// stop polls every 100 ms, at most 100 times, for the threads to end, after its 200 ms pauses.
constexpr int kStopPollMs = 100;
constexpr int kStopPolls = 100;
constexpr int kStopSettleMs = 200;

// Strips spaces only, the padding of a queue item's name field; an all-space text gives an empty
// string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Status texts are written as UTF-8 literals, and each passes through gbk before it is reported.
std::string u(const char* utf8) {
    return gbk(utf8);
}

// Names that become part of a file name keep to letters, digits, dot, minus and underscore.
std::string fileSafe(const std::string& text) {
    // Example: a host "my host" gives "my_host".
    std::string out = text;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!keep) {
            c = '_';
        }
    }
    return out;
}

} // namespace

// The body comes back unchanged when it does not start with the head tag or lacks the closing tag.
std::string unwrapEnvelope(const std::string& body) {
    if (!body.starts_with(kHead)) {
        return body;
    }
    const std::size_t end = body.find(kHeadEnd, std::char_traits<char>::length(kHead));
    if (end == std::string::npos) {
        return body;
    }
    return body.substr(end + std::char_traits<char>::length(kHeadEnd));
}

// Example: a topic item for name "a" at localMs 0 is "1", then "a" and 63 spaces, then
// "25569.000000", then the body. A queue item has no time field.
std::string makeQueueItem(bool topic, const std::string& name, const std::string& body,
                          std::int64_t localMs) {
    std::string item = topic ? "1" : "0";
    std::string padded = name.substr(0, kNameWidth);
    padded.resize(kNameWidth, ' ');
    item += padded;
    if (topic) {
        char when[32];
        std::snprintf(when, sizeof when, "%12.6f",
                      kEpochDays + static_cast<double>(localMs) / kMsPerDay);
        // Cutting to 12 characters keeps the field width fixed even when a number prints wider
        // than its minimum.
        item += std::string(when).substr(0, kTimeWidth);
    }
    return item + body;
}

// A fresh name per start. The sender sends its heart-beats to this topic and the receiver may
// subscribe to it, so both threads of one link share it.
std::string drawHeartbeatName() {
    return randomHexName("LINK_", 65535, 4);
}

void Mailbox::post(Report report) {
    std::lock_guard guard(lock_);
    reports_.push_back(std::move(report));
}

// Swaps out the whole list under the lock, so the workers' posts never wait on the callbacks that
// pump runs.
std::deque<Report> Mailbox::take() {
    std::lock_guard guard(lock_);
    return std::exchange(reports_, {});
}

// ---- TStompThread

TStompThread::TStompThread(Role role, const LinkSettings& settings, const LinkTimings& timings,
                           std::shared_ptr<Mailbox> mailbox, const Clock& clock)
    : role_(role), settings_(settings), timings_(timings), clock_(clock),
      mailbox_(std::move(mailbox)) {}

// Joins the thread, so the object goes only once its loop has ended.
TStompThread::~TStompThread() {
    finish();
}

const char* TStompThread::name() const {
    return role_ == Role::Receiver ? "RECE" : "SEND";
}

// aliveReported_ starts now, so the first alive report comes one aliveReportMs later.
void TStompThread::start() {
    aliveReported_ = clock_.monotonicMs();
    thread_ = std::thread([this] { execute(); });
}

// The flag is set under waitLock_ before the notify, so a wait already checking its predicate
// cannot miss the wake-up.
void TStompThread::terminate() {
    {
        std::lock_guard guard(waitLock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TStompThread::finish() {
    terminate();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// True when the whole time passed, false as soon as terminate was called.
bool TStompThread::wait(int ms) {
    std::unique_lock guard(waitLock_);
    return !wake_.wait_for(guard, std::chrono::milliseconds(ms),
                           [this] { return terminated_.load(); });
}

// Each report carries this thread's role, which TDMStomp::pump uses to time that role's last sign
// of life.
void TStompThread::post(Report report) {
    report.role = role_;
    mailbox_->post(std::move(report));
}

void TStompThread::report(const std::string& text) {
    post({Report::Kind::Status, role_, std::string(name()) + " " + text, {}, false});
}

// The status goes out every time, the Error only when the text differs from the last failure, so a
// broker that stays down gives one error per cause, not one per retry.
void TStompThread::failure(const std::string& text) {
    report(text);
    if (text != lastFailure_) {
        lastFailure_ = text;
        post({Report::Kind::Error, role_, std::string("STOMP ") + name() + " " + text, {}, false});
    }
}

void TStompThread::reportState() {
    post({Report::Kind::State, role_, {}, {}, connected_});
}

// Runs after each step. A StompClient that lost its connection during the step is discarded and
// the state reported, so a later pass reconnects once the activity or traffic window has run out.
void TStompThread::checkLine() {
    if (connected_ && client_ && !client_->connected()) {
        failure(client_->lastError());
        connected_ = false;
        client_.reset();
        reportState();
    }
}

// Each pass gets its wait from loopOnce. An exception is reported with the step it came from and
// followed by the offline wait. The loop ends only after terminate, and then the thread
// disconnects and sets ended_.
void TStompThread::execute() {
    while (!terminated_) {
        int step = 1;
        int waitMs = 0;
        try {
            waitMs = loopOnce(clock_.monotonicMs(), step);
        } catch (const std::exception& e) {
            report(e.what() + u("，在") + std::to_string(step));
            waitMs = timings_.offlineWaitMs;
        }
        if (waitMs > 0) {
            wait(waitMs);
        }
    }
    disconnect();
    report(u("停止线程"));
    ended_ = true;
}

// Per pass: stop_ keeps the thread disconnected. Within both windows a connected thread does one
// step, with no wait when it was busy. When only the activity window ran out on a live line,
// activity is renewed; otherwise it reconnects. Example: with activityMs 60000 and trafficMs
// 300000, a connected thread last active 70 s ago, with traffic 100 s ago, just renews activity.
int TStompThread::loopOnce(std::int64_t now, int& step) {
    if (now - aliveReported_ >= timings_.aliveReportMs) {
        aliveReported_ = now;
        report(u("线程运行中..."));
    }
    step = 2;
    if (stop_) {
        disconnect();
        return timings_.offlineWaitMs;
    }
    step = 3;
    if (now - activity_ <= timings_.activityMs && now - traffic_ <= timings_.trafficMs) {
        if (!connected_) {
            return timings_.offlineWaitMs;
        }
        // this->step is the role's own work, not the step counter passed in.
        const bool busy = this->step(now);
        checkLine();
        return busy ? 0 : timings_.idleWaitMs;
    }
    step = 4;
    if (connected_ && now - traffic_ <= timings_.trafficMs) {
        activity_ = now;
    } else {
        reconnect(now);
    }
    return 0;
}

// Always starts disconnected and resets both windows, so a failed connect is retried only after
// the activity window runs out again.
void TStompThread::reconnect(std::int64_t now) {
    disconnect();
    activity_ = now;
    traffic_ = now;
    report(u("重新连接"));
    if (!client_) {
        client_ = std::make_unique<StompClient>(timings_.client);
    }
    client_->setLogin(settings_.login);
    client_->setPasscode(settings_.passcode);
    if (!client_->connect(settings_.host, settings_.port)) {
        failure(client_->lastError());
    }
    // wait returns early on terminate, so a stopping thread does not sit out the settle time.
    wait(timings_.connectSettleMs);
    connected_ = client_->connected();
    reportState();
    if (connected_) {
        // A good connection clears the failure count and the remembered failure, so the next
        // failure is reported as an error again.
        failures_ = 0;
        lastFailure_.clear();
        afterReconnect(clock_.monotonicMs());
    } else {
        client_.reset();
    }
}

// beforeDisconnect runs while client_ is still set, so the role can release what it holds on this
// connection.
void TStompThread::disconnect() {
    if (!connected_) {
        return;
    }
    beforeDisconnect();
    report(u("断开连接"));
    client_->disconnect();
    client_.reset();
    connected_ = false;
    reportState();
}

// ---- TStompConsumer

std::string TStompConsumer::destination(const Entry& e) {
    // Example: a topic entry named "x" becomes "/topic/x".
    return (e.topic ? "/topic/" : "/queue/") + e.name;
}

// Called from the supervising thread while the worker runs, hence the lock. The next step or
// reconnect subscribes the new entry.
void TStompConsumer::subscribe(const std::string& name, bool topic) {
    std::lock_guard guard(entriesLock_);
    for (const Entry& e : entries_) {
        if (e.name == name && e.topic == topic) {
            return;
        }
    }
    entries_.push_back({name, topic, false, false});
}

// lastReceipt_ restarts now so step does not drop the new connection for the silence that came
// before it.
void TStompConsumer::afterReconnect(std::int64_t now) {
    lastReceipt_ = now;
    std::lock_guard guard(entriesLock_);
    for (Entry& e : entries_) {
        e.subscribed = client_->subscribe(destination(e));
    }
}

void TStompConsumer::beforeDisconnect() {
    std::lock_guard guard(entriesLock_);
    for (Entry& e : entries_) {
        if (e.subscribed) {
            client_->unsubscribe(destination(e));
            e.subscribed = false;
        }
    }
    // Entries marked remove are dropped only here, after they are unsubscribed.
    std::erase_if(entries_, [](const Entry& e) { return e.remove; });
}

bool TStompConsumer::step(std::int64_t now) {
    {
        std::lock_guard guard(entriesLock_);
        for (Entry& e : entries_) {
            // Failed subscriptions are retried on every step.
            if (!e.subscribed && !e.remove) {
                e.subscribed = client_->subscribe(destination(e));
            }
        }
    }
    auto frame = client_->receive(timings_.receiveWaitMs);
    if (!frame) {
        // A line with no message for receiptSilenceMs is dropped and reconnected later. With the
        // heartbeat subscription on, the sender's heart-beats to the same topic keep it fed.
        if (clock_.monotonicMs() - lastReceipt_ > timings_.receiptSilenceMs) {
            disconnect();
        }
        return false;
    }
    const std::string* header = frame->header("destination");
    const std::string where = header != nullptr ? *header : std::string();
    // The body passes through gbk before unwrapping, and an empty result is not reported.
    const std::string message = unwrapEnvelope(gbk(frame->body));
    traffic_ = now;
    lastReceipt_ = now;
    if (!message.empty()) {
        // The destination loses its 7-character prefix, "/topic/" or "/queue/", and the flag is
        // true for anything but a queue.
        post({Report::Kind::Message, role_, message, where.size() > 7 ? where.substr(7) : "",
              !where.starts_with("/queue/")});
    }
    return true;
}

// ---- TStompProducer

TStompProducer::TStompProducer(Role role, const LinkSettings& settings, const LinkTimings& timings,
                               std::shared_ptr<Mailbox> mailbox, const Clock& clock,
                               std::shared_ptr<TBBStrQueue> queue, std::string heartbeatName)
    : TStompThread(role, settings, timings, std::move(mailbox), clock), queue_(std::move(queue)),
      heartbeatName_(std::move(heartbeatName)) {}

// A heart-beat takes the whole pass, counts as traffic and resets failures_ whatever the send
// returned. Returning false makes the loop wait idleWaitMs.
bool TStompProducer::step(std::int64_t now) {
    if (settings_.senderHeartbeat && now - lastHeartbeat_ >= timings_.heartbeatEveryMs) {
        lastHeartbeat_ = now;
        client_->send("/topic/" + heartbeatName_, "LINK", false);
        failures_ = 0;
        traffic_ = now;
        return false;
    }
    auto item = queue_->pop();
    if (!item) {
        return false;
    }
    sendItem(std::move(*item));
    // More than maxFailures failed sends in a row drop the connection.
    if (failures_ > timings_.maxFailures) {
        report(u("断开连接，发送连续失败") + std::to_string(failures_) + u("次"));
        disconnect();
    }
    return true;
}

// Removes the item from the queue for good; a queue error is reported, not retried.
void TStompProducer::settle(const QueuedItem& item) {
    std::string error;
    if (!queue_->done(item, error)) {
        post({Report::Kind::Error, role_, "STOMP send queue " + error, {}, false});
    }
}

void TStompProducer::sendItem(QueuedItem item) {
    const std::string& text = item.text;
    // Reads the layout made by makeQueueItem. Anything too short, or starting with neither '0' nor
    // '1', is reported and settled, so it cannot block the queue.
    const bool topic = text.starts_with('1');
    const std::size_t bodyAt = 1 + kNameWidth + (topic ? kTimeWidth : 0);
    if (text.size() < bodyAt || !(topic || text.starts_with('0'))) {
        post({Report::Kind::Error,
              role_,
              "STOMP send queue item dropped, not an item: " + text,
              {},
              false});
        settle(item);
        return;
    }
    const std::string name = trimmed(std::string_view(text).substr(1, kNameWidth));
    const std::string body = gbkToUtf8(std::string_view(text).substr(bodyAt));
    if (topic) {
        const std::string when = text.substr(1 + kNameWidth, kTimeWidth);
        char* end = nullptr;
        const double days = std::strtod(when.c_str(), &end);
        // The queued time turns back into local milliseconds. A topic item older than
        // topicMaxAgeMs, or with an unreadable time, is settled without being sent.
        const double queuedMs = (days - kEpochDays) * kMsPerDay;
        const bool fresh = end != when.c_str() && static_cast<double>(clock_.localMs()) - queuedMs <
                                                      timings_.topicMaxAgeMs;
        bool sent = false;
        if (fresh) {
            sent = client_->send("/topic/" + name, body, false);
            // A topic send is settled whether or not the broker confirmed it, so topic items are
            // never retried.
            failures_ = sent ? 0 : failures_ + 1;
            post({Report::Kind::SendResult, role_, text, {}, sent});
        }
        settle(item);
        return;
    }
    // Queue items go persistent and are settled only on a receipt. A failed one returns to the
    // head of the queue, keeping the order, for the next pass.
    const bool sent = client_->send("/queue/" + name, body, true);
    post({Report::Kind::SendResult, role_, text, {}, sent});
    if (sent) {
        failures_ = 0;
        settle(item);
    } else {
        ++failures_;
        if (!client_->lastError().empty()) {
            report(client_->lastError());
        }
        queue_->pushHead(std::move(item));
    }
}

// ---- TDMStomp

TDMStomp::TDMStomp(std::string programDir, LinkEvents events, Clock& clock,
                   const Clock& threadClock, LinkTimings timings)
    : programDir_(std::move(programDir)), events_(std::move(events)), clock_(clock),
      threadClock_(threadClock), timings_(timings) {}

// terminate only flags a thread; the resets below join each one through its destructor, so all are
// told before any is joined.
TDMStomp::~TDMStomp() {
    // Every call of the threads has a time limit, so they end soon once told to.
    for (TStompThread* t :
         {static_cast<TStompThread*>(receiver_.get()), static_cast<TStompThread*>(sender_.get())}) {
        if (t != nullptr) {
            t->terminate();
        }
    }
    for (auto& t : retired_) {
        t->terminate();
    }
    receiver_.reset();
    sender_.reset();
    retired_.clear();
}

void TDMStomp::status(const std::string& text) {
    if (events_.status) {
        events_.status(text);
    }
}

// A second start while running is ignored. The buffer and journal files are named after the host,
// so links to different hosts keep separate queues.
void TDMStomp::start(const LinkSettings& settings) {
    if (started_) {
        return;
    }
    settings_ = settings;
    const std::string folder = programDir_ + "/StompBufs";
    bufferFile_ = folder + "/SEND_" + fileSafe(settings.host) + ".buf";
    journalFile_ = folder + "/SEND_" + fileSafe(settings.host) + ".journal";
    restarts_[0] = restarts_[1] = 0;
    heartbeatName_ = drawHeartbeatName();
    // Both roles count as just heard from, so supervise does not restart them before their first
    // report.
    lastReport_[0] = lastReport_[1] = clock_.monotonicMs();
    stopping_ = false;
    if (settings_.receiver) {
        createReceiver();
    }
    if (settings_.sender) {
        createSender();
    }
    started_ = true;
}

void TDMStomp::createReceiver() {
    receiver_ = std::make_unique<TStompConsumer>(Role::Receiver, settings_, timings_, mailbox_,
                                                 threadClock_);
    // The subscriptions kept by TDMStomp are replayed here, so a recreated receiver gets the same
    // list.
    if (settings_.heartbeatSubscription) {
        receiver_->subscribe(heartbeatName_, true);
    }
    for (const auto& [name, topic] : subscriptions_) {
        receiver_->subscribe(name, topic);
    }
    receiver_->start();
}

void TDMStomp::createSender() {
    // The queue is made once and kept across sender restarts. The buffer file saved by stop is
    // loaded, and removed only when the load succeeds.
    if (!queue_) {
        queue_ = std::make_shared<TBBStrQueue>(kQueueCompaction);
        std::string error;
        if (!queue_->openJournal(journalFile_, error) && events_.error) {
            events_.error("STOMP send queue " + error);
        }
        if (std::filesystem::exists(bufferFile_)) {
            if (queue_->loadFromFile(bufferFile_, error)) {
                std::error_code ec;
                std::filesystem::remove(bufferFile_, ec);
            } else if (events_.error) {
                events_.error("STOMP send buffer " + error);
            }
        }
    }
    sender_ = std::make_unique<TStompProducer>(Role::Sender, settings_, timings_, mailbox_,
                                               threadClock_, queue_, heartbeatName_);
    sender_->start();
}

// Duplicates are ignored; the list is kept so that createReceiver can replay it.
void TDMStomp::subscribe(const std::string& name, bool topic) {
    for (const auto& [n, t] : subscriptions_) {
        if (n == name && t == topic) {
            return;
        }
    }
    subscriptions_.emplace_back(name, topic);
    if (receiver_) {
        receiver_->subscribe(name, topic);
    }
}

bool TDMStomp::queueItem(const std::string& item, std::string& error) {
    if (!queue_) {
        error = "the sender is not running";
        return false;
    }
    return queue_->push(item, error);
}

// A retired thread is not joined here: pump drops it once it has ended, and the destructor joins
// any still left.
void TDMStomp::retire(std::unique_ptr<TStompThread> thread) {
    if (thread) {
        thread->terminate();
        retired_.push_back(std::move(thread));
    }
}

void TDMStomp::pump() {
    // Runs the callbacks on the caller's thread, and each report refreshes its role's last-report
    // time, which supervise watches.
    for (Report& r : mailbox_->take()) {
        lastReport_[static_cast<int>(r.role)] = clock_.monotonicMs();
        switch (r.kind) {
        case Report::Kind::Status:
            status(r.text);
            break;
        case Report::Kind::State:
            if (events_.state) {
                events_.state(r.role, r.flag);
            }
            break;
        case Report::Kind::Message:
            if (events_.message) {
                events_.message(r.text, r.destination, r.flag);
            }
            break;
        case Report::Kind::SendResult:
            if (events_.sendResult) {
                events_.sendResult(r.flag, r.text);
            }
            break;
        case Report::Kind::Error:
            if (events_.error) {
                events_.error(r.text);
            }
            break;
        }
    }
    std::erase_if(retired_, [](const auto& t) { return t->ended(); });
}

void TDMStomp::supervise() {
    if (!started_ || stopping_) {
        return;
    }
    supervise(Role::Receiver);
    supervise(Role::Sender);
}

void TDMStomp::supervise(Role role) {
    const bool receiver = role == Role::Receiver;
    if (!(receiver ? settings_.receiver : settings_.sender)) {
        return;
    }
    const int i = static_cast<int>(role);
    // A role is recreated only after silentThreadMs without any report; the alive reports every
    // aliveReportMs keep a running thread's time fresh.
    if (clock_.monotonicMs() - lastReport_[i] <= timings_.silentThreadMs) {
        return;
    }
    const char* which = receiver ? "接收" : "发送";
    // After maxRestarts recreations the role is given up and only reported on each call; start
    // alone resets restarts_.
    if (++restarts_[i] > timings_.maxRestarts) {
        status(u("检测到") + u(which) + u("线程没有运行，已经重新创建") + u(which) + u("线程 ") +
               std::to_string(restarts_[i]) + u(")，不再重新创建线程！"));
        return;
    }
    status(u("检测到") + u(which) + u("线程没有运行，重新创建") + u(which) + u("线程"));
    lastReport_[i] = clock_.monotonicMs();
    if (receiver) {
        retire(std::move(receiver_));
        createReceiver();
    } else {
        retire(std::move(sender_));
        createSender();
    }
}

void TDMStomp::stop() {
    if (stopping_ || !started_) {
        return;
    }
    stopping_ = true;
    std::string error;
    // The queue is saved before the threads stop, to the buffer file that createSender loads on
    // the next start.
    if (queue_ && !queue_->saveToFile(bufferFile_, error) && events_.error) {
        events_.error("STOMP send buffer " + error);
    }
    for (TStompThread* t :
         {static_cast<TStompThread*>(receiver_.get()), static_cast<TStompThread*>(sender_.get())}) {
        if (t == nullptr) {
            continue;
        }
        // Each thread is first told to stop and disconnect, with the reports drained and a pause,
        // and only then terminated, so its disconnect and end messages reach the callbacks.
        t->setStop();
        pump();
        clock_.sleepMs(kStopSettleMs);
        t->terminate();
        pump();
        clock_.sleepMs(kStopSettleMs);
    }
    started_ = false;
    const auto running = [this] {
        return (receiver_ && !receiver_->ended()) || (sender_ && !sender_->ended());
    };
    // Waits up to kStopPolls polls for both threads to end; one still running is joined later by
    // the destructor.
    for (int i = 0; i < kStopPolls && running(); ++i) {
        clock_.sleepMs(kStopPollMs);
    }
    pump();
}

} // namespace devctl::stomp
