#pragma once

// The cloud message-queue link: TDMStomp with its receiving thread TStompConsumer ("RECE") and
// its sending thread TStompProducer ("SEND"), both a TStompThread with a STOMP client of its own,
// and the send queue TBBStrQueue. The threads do every blocking call; what they report waits in
// a mailbox until the window's thread collects it (TDMStomp::pump), so a report never waits for
// the window and a busy window never holds up the broker. The supervisor runs on the window's
// thread and replaces a thread that stops reporting.

#include "core/clock.h"
#include "messaging/stomp/client.h"
#include "messaging/stomp/queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devctl::stomp {

struct LinkSettings {
    std::string host;
    int port = 61613;
    std::string login;
    std::string passcode;
    bool receiver = true;
    bool heartbeatSubscription = true;
    bool sender = true;
    bool senderHeartbeat = true;
};

// The link's timings; tests shorten some of them.
struct LinkTimings {
    int aliveReportMs = 60000;     // "线程运行中..."
    int activityMs = 30000;        // a (re)connection or activity older than this is checked
    int trafficMs = 10000;         // traffic older than this means a reconnect
    int idleWaitMs = 200;          // after a step that did nothing
    int offlineWaitMs = 1000;      // while not connected, and while stopped
    int connectSettleMs = 200;     // after a connect, before its state is taken
    int heartbeatEveryMs = 4000;   // the sender's heartbeat
    int receiveWaitMs = 200;       // the receiver's wait for a frame
    int receiptSilenceMs = 180000; // the receiver disconnects after this long without a frame
    int topicMaxAgeMs = 10000;     // older topic items are dropped
    std::int64_t silentThreadMs = 180000; // the supervisor replaces a thread this quiet
    int maxRestarts = 10;
    int maxFailures = 9; // more consecutive send failures disconnect the sender
    ClientLimits client;
};

enum class Role { Receiver, Sender };

// What the link tells the window, run on the window's thread by pump().
struct LinkEvents {
    std::function<void(Role, bool connected)> state;
    // The message (envelope removed, in the program's text), its destination name and whether
    // it came from a topic.
    std::function<void(const std::string& message, const std::string& destination, bool topic)>
        message;
    std::function<void(bool sent, const std::string& item)> sendResult;
    // "RECE 重新连接" and the like, and the supervisor's texts.
    std::function<void(const std::string& text)> status;
    // A failure worth the error log, once per new reason.
    std::function<void(const std::string& text)> error;
};

// A received body: with "<MQHEAD>" and, after it, "</MQHEAD>", the text after the latter.
std::string unwrapEnvelope(const std::string& body);

// A send-queue line: kind digit (0 queue, 1 topic), the name padded to 64, for a topic the time
// it was queued as a 12-character date-time number, then the body.
std::string makeQueueItem(bool topic, const std::string& name, const std::string& body,
                          std::int64_t localMs);

// "LINK_" and 4 upper-case hex digits of a random number below 65535.
std::string drawHeartbeatName();

struct Report {
    enum class Kind { Status, State, Message, SendResult, Error } kind = Kind::Status;
    Role role = Role::Receiver;
    std::string text;
    std::string destination;
    bool flag = false; // connected, topic, sent
};

// Reports from the threads, collected by the window's thread.
class Mailbox {
  public:
    void post(Report report);
    std::deque<Report> take();

  private:
    std::mutex lock_;
    std::deque<Report> reports_;
};

class TStompThread {
  public:
    TStompThread(Role role, const LinkSettings& settings, const LinkTimings& timings,
                 std::shared_ptr<Mailbox> mailbox, const Clock& clock);
    virtual ~TStompThread();
    TStompThread(const TStompThread&) = delete;
    TStompThread& operator=(const TStompThread&) = delete;

    void start();
    // The stop flag: the thread disconnects and stays idle.
    void setStop() { stop_ = true; }
    // The loop ends at its next wait; the thread reports "停止线程" and ends.
    void terminate();
    bool ended() const { return ended_; }
    const char* name() const;

  protected:
    // One receive or send; false when it did nothing.
    virtual bool step(std::int64_t now) = 0;
    virtual void afterReconnect(std::int64_t /*now*/) {}
    virtual void beforeDisconnect() {}

    // Ends the loop and waits for the thread: a derived thread calls it first in its destructor.
    void finish();
    void report(const std::string& text);
    void post(Report report);
    void disconnect();
    // Notices a connection the client lost under a call.
    void checkLine();

    Role role_;
    LinkSettings settings_;
    const LinkTimings& timings_;
    const Clock& clock_;
    std::unique_ptr<StompClient> client_;
    bool connected_ = false;
    std::int64_t activity_ = 0;
    std::int64_t traffic_ = 0;
    int failures_ = 0;

  private:
    void execute();
    int loopOnce(std::int64_t now, int& step);
    void reconnect(std::int64_t now);
    void reportState();
    void failure(const std::string& text);
    // False once terminated.
    bool wait(int ms);

    std::shared_ptr<Mailbox> mailbox_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> terminated_ = false;
    std::atomic<bool> ended_ = false;
    std::mutex waitLock_;
    std::condition_variable wake_;
    std::string lastFailure_;
    std::int64_t aliveReported_ = 0;
    std::thread thread_;
};

class TStompConsumer final : public TStompThread {
  public:
    using TStompThread::TStompThread;
    ~TStompConsumer() override { finish(); }
    // Ignored when the same name and kind are there already.
    void subscribe(const std::string& name, bool topic);

  protected:
    bool step(std::int64_t now) override;
    void afterReconnect(std::int64_t now) override;
    void beforeDisconnect() override;

  private:
    struct Entry {
        std::string name;
        bool topic = false;
        bool subscribed = false;
        bool remove = false;
    };
    static std::string destination(const Entry& e);

    std::mutex entriesLock_;
    std::vector<Entry> entries_;
    std::int64_t lastReceipt_ = 0;
};

class TStompProducer final : public TStompThread {
  public:
    TStompProducer(Role role, const LinkSettings& settings, const LinkTimings& timings,
                   std::shared_ptr<Mailbox> mailbox, const Clock& clock,
                   std::shared_ptr<TBBStrQueue> queue, std::string heartbeatName);
    ~TStompProducer() override { finish(); }

  protected:
    bool step(std::int64_t now) override;

  private:
    void sendItem(QueuedItem item);
    void settle(const QueuedItem& item);

    std::shared_ptr<TBBStrQueue> queue_;
    std::string heartbeatName_;
    std::int64_t lastHeartbeat_ = 0;
};

class TDMStomp {
  public:
    // `clock` is the window's (report times, the stop's waits), `threadClock` the threads' own.
    TDMStomp(std::string programDir, LinkEvents events, Clock& clock, const Clock& threadClock,
             LinkTimings timings = {});
    ~TDMStomp();
    TDMStomp(const TDMStomp&) = delete;
    TDMStomp& operator=(const TDMStomp&) = delete;

    // Only when not started. A send queue journal that cannot be kept is reported as an error:
    // the link then runs, but what is queued would not survive a crash.
    void start(const LinkSettings& settings);
    void subscribe(const std::string& name, bool topic);
    void stop();
    // Runs the threads' reports on the calling (window) thread and frees threads that ended.
    void pump();
    // Every 1000 ms once started.
    void supervise();
    // A line for the sender; false with `error` when it could not be kept.
    bool queueItem(const std::string& item, std::string& error);

    bool started() const { return started_; }
    const std::string& heartbeatName() const { return heartbeatName_; }
    const std::string& bufferFile() const { return bufferFile_; }
    const std::string& journalFile() const { return journalFile_; }
    int restarts(Role role) const { return restarts_[static_cast<int>(role)]; }
    std::size_t queued() const { return queue_ ? queue_->size() : 0; }

  private:
    void createReceiver();
    void createSender();
    void retire(std::unique_ptr<TStompThread> thread);
    void supervise(Role role);
    void status(const std::string& text);

    std::string programDir_;
    LinkEvents events_;
    Clock& clock_;
    const Clock& threadClock_;
    LinkTimings timings_;
    LinkSettings settings_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    std::shared_ptr<TBBStrQueue> queue_;
    std::unique_ptr<TStompConsumer> receiver_;
    std::unique_ptr<TStompProducer> sender_;
    std::vector<std::unique_ptr<TStompThread>> retired_;
    std::vector<std::pair<std::string, bool>> subscriptions_;
    std::string heartbeatName_;
    std::string bufferFile_;
    std::string journalFile_;
    bool started_ = false;
    bool stopping_ = false;
    std::int64_t lastReport_[2] = {0, 0};
    int restarts_[2] = {0, 0};
};

} // namespace devctl::stomp
