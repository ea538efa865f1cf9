#include "status_loop.h"

namespace devctl {

void StatusLoop::slowTick() {
    ++n_;
    ++counters_.sinceHeartbeat;
    ++counters_.sinceSend;
    ++counters_.sinceSerialInput;
    ++counters_.sinceDispenserReply;
    ++counters_.sellerHeartbeat;
    ++counters_.sellerAnswer;
    ++counters_.sinceTicketEater;
    ++counters_.sellerStatsTicks;
    duties_.refreshLabels();

    slowSchedule();
    if (n_ == 100) {
        return; // the automatic start takes the whole tick
    }
    if (duties_.devicesStarted()) {
        fastSchedule();
    }
}

void StatusLoop::sellerCoupledCycle() {
    const bool due = (statuses_.seller == 0 && counters_.sinceSerialInput > 60) ||
                     (statuses_.seller == 1 && counters_.sinceSerialInput > 5);
    if (!due) {
        return;
    }
    counters_.sinceSerialInput = 0;
    duties_.sellerLinkCheck();
    duties_.printerStatusRefresh();
    duties_.dispenserPoll();
}

void StatusLoop::slowSchedule() {
    if (n_ % 7 == 5 && n_ > 100) {
        duties_.cardPoll();
    }
    duties_.dispenserTimeout();
    sellerCoupledCycle();
    if (counters_.sinceHeartbeat > 199) {
        duties_.sendHeartbeat();
    }
    if (counters_.sinceTicketEater > 99) {
        counters_.sinceTicketEater = 0;
        duties_.ticketMachineCountdown();
    }
    if (n_ == 35) {
        duties_.showAttract();
    }
    if (n_ > 50 && n_ % 33 == 21) {
        duties_.dispenserDuty33();
        duties_.frontendResendCheck();
        if (!duties_.frontendLinkUp()) {
            duties_.frontendConnect();
        }
    }
    if (n_ == 100) {
        try {
            duties_.autoStart();
        } catch (...) {
            // A failing automatic start must not stop the loop; each device logs its own error.
        }
        return;
    }
    if (n_ % 13 == 11) {
        if (duties_.autoClosePrinter()) {
            if (counters_.printerWindowCountdown > 0) {
                --counters_.printerWindowCountdown;
            }
            if (counters_.printerWindowCountdown <= 0) {
                duties_.dismissPrinterWindow();
            }
        }
        duties_.trimDebugView();
    }
    if (n_ % 53 == 19) {
        duties_.titleColours(duties_.devicesStarted());
    }
}

void StatusLoop::fastSchedule() {
    duties_.processFrameQueue();
    if (n_ % 2107 == 1113 && duties_.cloudSilence() > 4) {
        duties_.restartCloudLink();
    }
    if (n_ % 23 == 19) {
        duties_.sellerDuty23();
    }
    if ((counters_.sellerHeartbeat > 300 && statuses_.seller == 0) ||
        (counters_.sellerHeartbeat > 50 && statuses_.seller == 1)) {
        duties_.sellerHeartbeat();
    }
    if (counters_.sellerStatsTicks > 220) {
        counters_.sellerStatsTicks = 0;
        duties_.sellerStatsLine();
    }
    if (counters_.sellerAnswer > 100) {
        duties_.sellerHeartbeatAnswer();
    }
    if (n_ % 607 == 511 && duties_.cloudSilence() > 10) {
        duties_.restartNow();
    }
}

} // namespace devctl
