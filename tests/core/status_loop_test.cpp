#include "core/status_loop.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace devctl {
namespace {

// Records every duty call as "<n>:<duty>".
class RecordingDuties {
  public:
    void attach(StatusLoop& l) {
        loop = &l;
        const std::pair<Duty, const char*> plain[] = {
            {Duty::RefreshLabels, "refresh"},
            {Duty::CardPoll, "cardPoll"},
            {Duty::DispenserTimeout, "dispenserTimeout"},
            {Duty::SellerLinkCheck, "sellerLinkCheck"},
            {Duty::PrinterStatusRefresh, "printerStatus"},
            {Duty::DispenserPoll, "dispenserPoll"},
            {Duty::TicketMachineCountdown, "ticketCountdown"},
            {Duty::ShowAttract, "attract"},
            {Duty::DispenserDuty33, "dispenser33"},
            {Duty::FrontendResendCheck, "resend"},
            {Duty::FrontendConnect, "connect"},
            {Duty::LinkConnect, "linkConnect"},
            {Duty::DismissPrinterWindow, "dismissPrinter"},
            {Duty::TrimDebugView, "trimDebug"},
            {Duty::FrameQueue, "frameQueue"},
            {Duty::SellerDuty23, "seller23"},
            {Duty::SellerStatsLine, "sellerStats"},
            {Duty::ReopenVanished, "reopen"},
        };
        for (const auto& [duty, name] : plain) {
            l.on(duty, [this, n = std::string(name)] { rec(n); });
        }
        l.on(Duty::Heartbeat, [this] {
            rec("heartbeat");
            loop->counters().sinceHeartbeat = 0;
        });
        l.on(Duty::AutoStart, [this] {
            rec("autoStart");
            started = !started;
            if (throwOnStart) {
                throw std::runtime_error("port busy");
            }
        });
        l.on(Duty::TitleColours, [this] { rec(started ? "titleStarted" : "titleStopped"); });
        l.on(Duty::SellerHeartbeat, [this] {
            rec("sellerHeartbeat");
            loop->counters().sellerHeartbeat = 0;
        });
        l.on(Duty::SellerHeartbeatAnswer, [this] {
            rec("sellerAnswer");
            loop->counters().sellerAnswer = 0;
        });
        l.answer(Query::DevicesStarted, [this] { return started ? 1 : 0; });
        l.answer(Query::FrontendLinkUp, [this] { return linkUp ? 1 : 0; });
        l.answer(Query::AutoClosePrinter, [this] { return autoClose ? 1 : 0; });
        l.setErrorSink([this](const std::string& text) { errors.push_back(text); });
    }

    void rec(const std::string& what) { calls.push_back(std::to_string(loop->n()) + ":" + what); }
    std::vector<std::string> at(int n) const {
        std::vector<std::string> out;
        const std::string prefix = std::to_string(n) + ":";
        for (const auto& c : calls) {
            if (c.rfind(prefix, 0) == 0) {
                out.push_back(c.substr(prefix.size()));
            }
        }
        return out;
    }
    int count(const std::string& what) const {
        int k = 0;
        for (const auto& c : calls) {
            k += c.substr(c.find(':') + 1) == what ? 1 : 0;
        }
        return k;
    }

    StatusLoop* loop = nullptr;
    bool started = false;
    bool linkUp = true;
    bool autoClose = false;
    bool throwOnStart = false;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
};

class StatusLoopTest : public ::testing::Test {
  protected:
    StatusLoopTest() : loop(statuses) { duties.attach(loop); }
    void run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            loop.slowTick();
        }
    }
    DeviceStatuses statuses;
    RecordingDuties duties;
    StatusLoop loop;
};

TEST_F(StatusLoopTest, DelayedStartFiresOnceAndTick100RunsNothingAfterIt) {
    statuses.seller = 2; // keep the seller-coupled cycle out of the picture
    run(3000);
    EXPECT_EQ(duties.count("attract"), 1);
    EXPECT_EQ(duties.at(35), (std::vector<std::string>{"refresh", "dispenserTimeout", "attract"}));
    EXPECT_EQ(duties.count("autoStart"), 1);
    // The every-tick duties before the start still run; nothing runs after it.
    EXPECT_EQ(duties.at(100), (std::vector<std::string>{"refresh", "dispenserTimeout",
                                                        "ticketCountdown", "autoStart"}));
    // The devices started at 100: the fast schedule runs from 101 on.
    EXPECT_EQ(duties.at(101), (std::vector<std::string>{"refresh", "dispenserTimeout", "frameQueue",
                                                        "sellerAnswer"}));
}

TEST_F(StatusLoopTest, FailingAutomaticStartDoesNotStopTheLoop) {
    duties.throwOnStart = true;
    run(120);
    EXPECT_EQ(loop.n(), 120);
    EXPECT_EQ(duties.count("autoStart"), 1);
    EXPECT_EQ(duties.errors, std::vector<std::string>{"AutoStart port busy"});
}

TEST_F(StatusLoopTest, OrderOfStepsInsideOneTick) {
    // The first tick after the start on which the card poll, the 33-tick and the 13-tick
    // steps all fall.
    int n = 101;
    while (!(n % 7 == 5 && n % 33 == 21 && n % 13 == 11)) {
        ++n;
    }
    statuses.seller = 1;
    duties.linkUp = false;
    duties.autoClose = true;
    run(n - 1);
    loop.counters().sinceSerialInput = 6;
    loop.counters().sinceHeartbeat = 199;
    loop.counters().sinceTicketEater = 99;
    duties.calls.clear();
    run(1);
    const std::vector<std::string> expected = {
        "refresh",       "cardPoll",    "dispenserTimeout", "sellerLinkCheck", "printerStatus",
        "dispenserPoll", "heartbeat",   "ticketCountdown",  "dispenser33",     "resend",
        "connect",       "linkConnect", "dismissPrinter",   "trimDebug",       "frameQueue"};
    std::vector<std::string> got = duties.at(n);
    // The fast schedule's seller duties follow; only the slow part's order is checked here.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected) << "n=" << n;
}

TEST_F(StatusLoopTest, SellerStatusGatesTheSellerCoupledCycle) {
    struct Case {
        int seller;
        int sinceInput;
        bool runs;
    };
    const Case cases[] = {{0, 60, false}, {0, 61, true},   {1, 5, false},
                          {1, 6, true},   {2, 500, false}, {-1, 500, false}};
    for (const Case& c : cases) {
        statuses.seller = c.seller;
        loop.counters().sinceSerialInput = c.sinceInput - 1; // the tick adds one
        duties.calls.clear();
        run(1);
        EXPECT_EQ(duties.count("printerStatus"), c.runs ? 1 : 0) << c.seller << "/" << c.sinceInput;
        EXPECT_EQ(duties.count("dispenserPoll"), c.runs ? 1 : 0);
        EXPECT_EQ(loop.counters().sinceSerialInput, c.runs ? 0 : c.sinceInput);
    }
}

TEST_F(StatusLoopTest, HeartbeatEvery200TicksAndConnectEvery33WhileDown) {
    duties.linkUp = false;
    statuses.seller = 2;
    run(1000);
    std::vector<int> beats;
    std::vector<int> connects;
    for (const auto& c : duties.calls) {
        const int tick = std::stoi(c.substr(0, c.find(':')));
        if (c.ends_with(":heartbeat")) {
            beats.push_back(tick);
        } else if (c.ends_with(":connect")) {
            connects.push_back(tick);
        }
    }
    EXPECT_EQ(beats, (std::vector<int>{200, 400, 600, 800, 1000}));
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.front(), 54);
    for (std::size_t i = 1; i < connects.size(); ++i) {
        EXPECT_EQ(connects[i] - connects[i - 1], 33);
    }
}

TEST_F(StatusLoopTest, OtherLinksConnectEvery33WhateverTheFrontEndLink) {
    for (const bool up : {true, false}) {
        duties.linkUp = up;
        duties.calls.clear();
        StatusLoop fresh(statuses);
        duties.attach(fresh);
        for (int i = 0; i < 200; ++i) {
            fresh.slowTick();
        }
        std::vector<int> ticks;
        for (const auto& c : duties.calls) {
            if (c.ends_with(":linkConnect")) {
                ticks.push_back(std::stoi(c.substr(0, c.find(':'))));
            }
        }
        EXPECT_EQ(ticks, (std::vector<int>{54, 87, 120, 153, 186})) << up;
        EXPECT_EQ(duties.count("connect"), up ? 0 : 5);
    }
}

TEST_F(StatusLoopTest, StoppedDevicesKeepLabelsHeartbeatAndResends) {
    statuses.seller = 1;
    run(100);               // automatic start
    duties.started = false; // staff pressed stop
    duties.calls.clear();
    run(2000);
    for (const char* device :
         {"frameQueue", "seller23", "sellerHeartbeat", "sellerStats", "sellerAnswer", "reopen"}) {
        EXPECT_EQ(duties.count(device), 0) << device;
    }
    EXPECT_EQ(duties.count("refresh"), 2000);
    EXPECT_GT(duties.count("heartbeat"), 0);
    EXPECT_GT(duties.count("resend"), 0);
}

TEST_F(StatusLoopTest, StartedDevicesRunTheFastSchedule) {
    statuses.seller = 1;
    run(100);
    duties.calls.clear();
    run(700);
    EXPECT_EQ(duties.count("frameQueue"), 700);
    EXPECT_GT(duties.count("seller23"), 0);
    EXPECT_GT(duties.count("sellerHeartbeat"), 0);
    EXPECT_GT(duties.count("sellerAnswer"), 0);
    EXPECT_GT(duties.count("sellerStats"), 0);
}

TEST_F(StatusLoopTest, VanishedDevicesAreLookedForEvery20TicksWhileStarted) {
    statuses.seller = 2;
    run(200);
    std::vector<int> ticks;
    for (const auto& c : duties.calls) {
        if (c.ends_with(":reopen")) {
            ticks.push_back(std::stoi(c.substr(0, c.find(':'))));
        }
    }
    EXPECT_EQ(ticks, (std::vector<int>{113, 133, 153, 173, 193}));
}

TEST_F(StatusLoopTest, PrinterWindowCountdownOnlyWithAutoClose) {
    statuses.seller = 2;
    run(400);
    EXPECT_EQ(duties.count("dismissPrinter"), 0);
    duties.autoClose = true;
    run(13 * 8);
    // 6 checks count the window down, every later check dismisses.
    EXPECT_EQ(duties.count("dismissPrinter"), 8 - 5);
}

TEST_F(StatusLoopTest, SeveralModulesShareOneDutyInTheOrderTheyAttached) {
    statuses.seller = 2;
    loop.on(Duty::DispenserTimeout, [this] { duties.rec("second"); });
    run(1);
    EXPECT_EQ(duties.at(1), (std::vector<std::string>{"refresh", "dispenserTimeout", "second"}));
}

TEST_F(StatusLoopTest, TitleColoursFollowTheDevices) {
    statuses.seller = 2;
    run(53 + 19);
    EXPECT_EQ(duties.at(19),
              std::vector<std::string>({"refresh", "dispenserTimeout", "titleStopped"}));
    run(200);
    EXPECT_EQ(duties.count("titleStarted"), 3); // 125, 178 and 231, after the start at 100
}

} // namespace
} // namespace devctl
