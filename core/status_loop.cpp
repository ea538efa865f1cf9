#include "status_loop.h"

#include <exception>

namespace devctl {

namespace {

constexpr int kReopenEveryTicks = 20;

} // namespace

void StatusLoop::on(Duty duty, Action action) {
    actions_[static_cast<std::size_t>(duty)].push_back(std::move(action));
}

void StatusLoop::answer(Query query, std::function<int()> answer) {
    answers_[static_cast<std::size_t>(query)] = std::move(answer);
}

void StatusLoop::run(Duty duty) {
    for (const Action& action : actions_[static_cast<std::size_t>(duty)]) {
        action();
    }
}

int StatusLoop::ask(Query query) const {
    const auto& answer = answers_[static_cast<std::size_t>(query)];
    return answer ? answer() : 0;
}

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
    run(Duty::RefreshLabels);

    slowSchedule();
    if (n_ == 100) {
        return; // the automatic start takes the whole tick
    }
    if (ask(Query::DevicesStarted) != 0) {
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
    run(Duty::SellerLinkCheck);
    run(Duty::PrinterStatusRefresh);
    run(Duty::DispenserPoll);
}

void StatusLoop::slowSchedule() {
    if (n_ % 7 == 5 && n_ > 100) {
        run(Duty::CardPoll);
    }
    run(Duty::DispenserTimeout);
    sellerCoupledCycle();
    if (counters_.sinceHeartbeat > 199) {
        run(Duty::Heartbeat);
    }
    if (counters_.sinceTicketEater > 99) {
        counters_.sinceTicketEater = 0;
        run(Duty::TicketMachineCountdown);
    }
    if (n_ == 35) {
        run(Duty::ShowAttract);
    }
    if (n_ > 50 && n_ % 33 == 21) {
        run(Duty::DispenserDuty33);
        run(Duty::FrontendResendCheck);
        if (ask(Query::FrontendLinkUp) == 0) {
            run(Duty::FrontendConnect);
        }
        run(Duty::LinkConnect);
    }
    if (n_ == 100) {
        try {
            run(Duty::AutoStart);
        } catch (const std::exception& e) {
            // A failing automatic start must not stop the loop.
            if (errorSink_) {
                errorSink_(std::string("AutoStart ") + e.what());
            }
        }
        return;
    }
    if (n_ % 13 == 11) {
        if (ask(Query::AutoClosePrinter) != 0) {
            if (counters_.printerWindowCountdown > 0) {
                --counters_.printerWindowCountdown;
            }
            if (counters_.printerWindowCountdown <= 0) {
                run(Duty::DismissPrinterWindow);
            }
        }
        run(Duty::TrimDebugView);
    }
    if (n_ % 53 == 19) {
        run(Duty::TitleColours);
    }
}

void StatusLoop::fastSchedule() {
    run(Duty::FrameQueue);
    if (n_ % 2107 == 1113 && ask(Query::CloudSilence) > 4) {
        run(Duty::RestartCloudLink);
    }
    if (n_ % 23 == 19) {
        run(Duty::SellerDuty23);
    }
    if ((counters_.sellerHeartbeat > 300 && statuses_.seller == 0) ||
        (counters_.sellerHeartbeat > 50 && statuses_.seller == 1)) {
        run(Duty::SellerHeartbeat);
    }
    if (counters_.sellerStatsTicks > 220) {
        counters_.sellerStatsTicks = 0;
        run(Duty::SellerStatsLine);
    }
    if (counters_.sellerAnswer > 100) {
        run(Duty::SellerHeartbeatAnswer);
    }
    if (n_ % 607 == 511 && ask(Query::CloudSilence) > 10) {
        run(Duty::RestartNow);
    }
    // A device plugged in again is found within about 2 s; looking more often would only cost
    // the failed opens of one still missing.
    if (n_ % kReopenEveryTicks == 13) {
        run(Duty::ReopenVanished);
    }
}

} // namespace devctl
