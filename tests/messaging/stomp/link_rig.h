/*
 * Wraps a TDMStomp link in a temporary directory and routes its five events into plain fields that
 * record states, messages, send results, statuses and errors. Tests start the link, then call
 * pumpUntil, which calls link.pump on the test's thread every 20 ms until a predicate over those
 * fields holds. sawStatus and sawError search the recorded texts by substring. An optional window
 * clock lets a test drive supervision on virtual time while the link's threads keep the real
 * clock.
 */
#pragma once

// A cloud link under test: its events recorded, its reports collected on the test's thread
// (which plays the window's), the threads on the real clock.

#include "core/clock.h"
#include "core/codec.h"
#include "messaging/stomp/link.h"
#include "support/tempdir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace devctl::stomp::test {

struct Received {
    std::string message;
    std::string destination;
    bool topic = false;
};

class LinkRig {
  public:
    // dir and realClock are declared before link, so both are constructed before the link's
    // constructor uses them. events() captures this, which stays valid because LinkRig cannot be
    // moved in this form.
    explicit LinkRig(LinkTimings timings = {}, Clock* windowClock = nullptr)
        : link(dir.path(), events(), windowClock != nullptr ? *windowClock : realClock, realClock,
               timings) {}

    // Collects reports until `done` holds; false after `limitMs` of real time.
    bool pumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
        // done is checked only after a pump, so even an already-true predicate costs one pump. The
        // deadline is checked after done, so a condition met at the last moment still counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            link.pump();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool sawStatus(const std::string& utf8) const {
        // Status texts are stored in the gbk encoding, so the UTF-8 literal is converted before
        // the substring search.
        const std::string text = gbk(utf8);
        for (const auto& s : statuses) {
            if (s.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool sawError(const std::string& part) const {
        for (const auto& e : errors) {
            if (e.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    devctl::test::TempDir dir;
    SystemClock realClock;
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    std::vector<Received> received;
    int sent = 0;
    int failed = 0;
    bool receiverUp = false;
    bool senderUp = false;
    TDMStomp link;

  private:
    LinkEvents events() {
        LinkEvents e;
        e.state = [this](Role role, bool up) {
            (role == Role::Receiver ? receiverUp : senderUp) = up;
        };
        e.message = [this](const std::string& m, const std::string& d, bool topic) {
            received.push_back({m, d, topic});
        };
        e.sendResult = [this](bool ok, const std::string&) {
            // Successes and failures are counted separately; the failure text is ignored here.
            ++(ok ? sent : failed);
        };
        e.status = [this](const std::string& text) {
            statuses.push_back(text);
        };
        e.error = [this](const std::string& text) {
            errors.push_back(text);
        };
        return e;
    }
};

} // namespace devctl::stomp::test
