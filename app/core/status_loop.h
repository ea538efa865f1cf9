#pragma once

#include "app/core/statuses.h"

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

// The work the loop schedules. Each duty belongs to a device or link module; the controller
// forwards them, so a module joins the schedule by filling in its duty.
class LoopDuties {
  public:
    virtual ~LoopDuties() = default;
    virtual bool devicesStarted() const = 0;
    virtual void refreshLabels() {}
    virtual void cardPoll() {}
    virtual void dispenserTimeout() {}
    virtual void sellerLinkCheck() {}
    virtual void printerStatusRefresh() {}
    virtual void dispenserPoll() {}
    virtual void sendHeartbeat() {}
    virtual void ticketMachineCountdown() {}
    virtual void showAttract() {}
    virtual void dispenserDuty33() {}
    virtual void frontendResendCheck() {}
    virtual bool frontendLinkUp() const { return true; }
    virtual void frontendConnect() {}
    virtual void autoStart() {}
    virtual bool autoClosePrinter() const { return false; }
    virtual void dismissPrinterWindow() {}
    virtual void trimDebugView() {}
    virtual void titleColours(bool /*started*/) {}
    virtual void processFrameQueue() {}
    virtual int cloudSilence() const { return 0; }
    virtual void restartCloudLink() {}
    virtual void sellerDuty23() {}
    virtual void sellerHeartbeat() {}
    virtual void sellerStatsLine() {}
    virtual void sellerHeartbeatAnswer() {}
    virtual void restartNow() {}
};

// The status loop: one call of slowTick() per slow tick (about 100 ms). It keeps the slow-tick
// number n and runs the duties of the refresh, the slow and the fast schedule in their order.
class StatusLoop {
  public:
    StatusLoop(LoopDuties& duties, const DeviceStatuses& statuses)
        : duties_(duties), statuses_(statuses) {}

    void slowTick();

    int n() const { return n_; }
    LoopCounters& counters() { return counters_; }
    const LoopCounters& counters() const { return counters_; }

  private:
    void slowSchedule();
    void fastSchedule();
    void sellerCoupledCycle();

    LoopDuties& duties_;
    const DeviceStatuses& statuses_;
    LoopCounters counters_;
    int n_ = 0;
};

} // namespace devctl
