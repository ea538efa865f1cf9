#pragma once

#include "core/statuses.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace devctl {

// Counters of slow ticks that the loop increments and the device and link modules reset.
struct LoopCounters {
    int sinceHeartbeat = 0;      // front-end heartbeat
    int sinceSend = 0;           // front-end re-send clock
    int sinceSerialInput = 0;    // any serial receive; paces the seller-coupled cycle
    int sinceDispenserReply = 0; // forces a dispenser status check after 800
    int sellerHeartbeat = 25;    // token seller heartbeat
    int sellerAnswer = 0;        // token seller heartbeat answer
    int sinceTicketEater = 0;    // ticket-eater link messages; paces the indicators
    int sellerStatsTicks = 0;    // seller statistics line, shown / 10 as "Timer="
    int printerWindowCountdown = 6;
};

// The points of the schedule where work is done. Modules attach their duties to these points;
// the loop decides when each point is reached (status_loop.cpp keeps the whole schedule).
enum class Duty {
    RefreshLabels,          // every tick, first
    CardPoll,               // every 7th tick after the start
    DispenserTimeout,       // every tick
    SellerLinkCheck,        // seller-coupled cycle
    PrinterStatusRefresh,   // seller-coupled cycle
    DispenserPoll,          // seller-coupled cycle
    Heartbeat,              // front-end heartbeat, after 199 quiet ticks
    TicketMachineCountdown, // every 100 ticks
    ShowAttract,            // tick 35
    DispenserDuty33,        // every 33rd tick after 50
    FrontendResendCheck,    // every 33rd tick after 50
    FrontendConnect,        // every 33rd tick after 50, while the link is down
    LinkConnect,            // right after it, whether the front-end link is up or not: the
                            // other links to services connect here
    AutoStart,              // tick 100
    DismissPrinterWindow,   // every 13th tick, after the countdown, with auto-close
    TrimDebugView,          // every 13th tick
    TitleColours,           // every 53rd tick
    FrameQueue,             // fast schedule, every tick
    RestartCloudLink,       // fast schedule, cloud silent for more than 4 checks
    SellerDuty23,           // fast schedule, every 23rd tick
    SellerHeartbeat,        // fast schedule
    SellerStatsLine,        // fast schedule, every 220 ticks
    SellerHeartbeatAnswer,  // fast schedule, every 100 ticks
    RestartNow,             // fast schedule, cloud silent for more than 10 checks
    ReopenVanished,         // fast schedule, every 20th tick: devices that vanished while open
                            // (unplugged) are looked for again
    Count
};

// Questions the schedule asks before it runs a point; unanswered questions give 0 (false).
enum class Query {
    DevicesStarted,   // the devices are open: the fast schedule runs
    FrontendLinkUp,   // the front-end link is up: no connect
    AutoClosePrinter, // the setup page's "close the printer window" box
    CloudSilence,     // checks without a sign of the cloud link
    Count
};

// The status loop: one call of slowTick() per slow tick (about 100 ms). It keeps the slow-tick
// number n and runs the duties of the refresh, the slow and the fast schedule in their order.
class StatusLoop {
  public:
    using Action = std::function<void()>;

    explicit StatusLoop(const DeviceStatuses& statuses) : statuses_(statuses) {}

    // Attaches an action to a point of the schedule; actions of one point run in the order they
    // were attached.
    void on(Duty duty, Action action);
    void answer(Query query, std::function<int()> answer);
    // Where a failure of the automatic start is reported (it does not stop the loop).
    void setErrorSink(std::function<void(const std::string&)> sink) {
        errorSink_ = std::move(sink);
    }

    void slowTick();

    int n() const { return n_; }
    LoopCounters& counters() { return counters_; }
    const LoopCounters& counters() const { return counters_; }

  private:
    void slowSchedule();
    void fastSchedule();
    void sellerCoupledCycle();
    void run(Duty duty);
    int ask(Query query) const;

    const DeviceStatuses& statuses_;
    LoopCounters counters_;
    std::array<std::vector<Action>, static_cast<std::size_t>(Duty::Count)> actions_;
    std::array<std::function<int()>, static_cast<std::size_t>(Query::Count)> answers_;
    std::function<void(const std::string&)> errorSink_;
    int n_ = 0;
};

} // namespace devctl
