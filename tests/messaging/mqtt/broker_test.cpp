/*
 * Tests the MQTT broker core with no sockets: a connection is just an id, and time is the now_
 * value passed into each call, so keep-alive is driven by setting now_. The send callback decodes
 * the bytes sent to each id back into packets in sent_, while close and log record ids and lines.
 * dateTime returns a fixed string, which makes payloads that contain times exact. Each test opens
 * connections with a CONNECT, feeds packets, then checks the decoded replies, the closed ids and
 * the log.
 */
#include "messaging/mqtt/broker.h"

#include <gtest/gtest.h>

namespace devctl::mqtt {
namespace {

// A broker whose connections are numbers: what it sends each of them is decoded back to packets.
class BrokerCore : public ::testing::Test {
  protected:
    // broker_ is declared last, so the maps and vectors its callbacks use exist before it is built
    // and are destroyed after it.
    BrokerCore() : broker_(BrokerSettings{}, events()) {}

    BrokerEvents events() {
        BrokerEvents e;
        e.send = [this](ConnectionId id, std::string_view bytes) {
            // The first send to an id creates a reader limited to 1 << 20 = 1048576 bytes. The
            // reader keeps partial bytes between sends, and the loop takes out every complete
            // packet.
            auto [it, fresh] = readers_.try_emplace(id, 1 << 20);
            it->second.feed(bytes);
            while (auto p = it->second.next()) {
                sent_[id].push_back(*p);
            }
        };
        e.close = [this](ConnectionId id) {
            closed_.push_back(id);
        };
        e.log = [this](const std::string& line) {
            log_.push_back(line);
        };
        e.dateTime = [] {
            return std::string("2026-12-13 14:00:00");
        };
        return e;
    }
    void connect(ConnectionId id, Connect c) {
        broker_.opened(id, "127.0.0.1:" + std::to_string(40000 + id), now_);
        broker_.received(id, encode(c), now_);
    }
    static Connect login(const std::string& id, bool clean = true) {
        // The login uses a 10-second keep-alive and no will.
        return Connect{"MQTT", 4, id, clean, 10, std::nullopt, "admin", "qzeb5871"};
    }
    void send(ConnectionId id, const Packet& p) { broker_.received(id, encode(p), now_); }
    std::vector<Publish> publishes(ConnectionId id) {
        std::vector<Publish> out;
        for (const auto& p : sent_[id]) {
            if (const auto* m = std::get_if<Publish>(&p)) {
                out.push_back(*m);
            }
        }
        return out;
    }
    bool logged(const std::string& line) const {
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    std::int64_t now_ = 0;
    std::map<ConnectionId, PacketReader> readers_;
    std::map<ConnectionId, std::vector<Packet>> sent_;
    std::vector<ConnectionId> closed_;
    std::vector<std::string> log_;
    Broker broker_;
};

// Each case uses a new id so its sent_ starts empty. A password that is present is logged as ***,
// and an absent user or password is logged as empty quotes. With anonymous allowed, any
// credentials and no credentials are both accepted.
TEST_F(BrokerCore, LoginCheck) {
    struct Case {
        bool anonymous;
        std::optional<std::string> user;
        std::optional<std::string> password;
        int code;
        const char* line;
    };
    const std::vector<Case> cases = {
        {false, "admin", "qzeb5871", kAccepted,
         "Login success! Username \"admin\" Password \"***\"."},
        {false, "admin", "wrong", kBadUserOrPassword,
         "Login fail! Username \"admin\" Password \"***\"."},
        {false, std::nullopt, std::nullopt, kNotAuthorised,
         "Login fail! Username \"\" Password \"\"."},
        {true, "anyone", "any", kAccepted, "Login success! Username \"anyone\" Password \"***\"."},
        {true, std::nullopt, std::nullopt, kAccepted,
         "Login success! Username \"\" Password \"\"."},
    };
    ConnectionId id = 0;
    for (const auto& c : cases) {
        broker_.settings().allowAnonymous = c.anonymous;
        ++id;
        connect(id, Connect{"MQTT", 4, "dev" + std::to_string(id), true, 0, std::nullopt, c.user,
                            c.password});
        ASSERT_FALSE(sent_[id].empty());
        EXPECT_EQ(std::get<Connack>(sent_[id].front()).returnCode, c.code) << c.line;
        EXPECT_EQ(log_.back(), c.line);
    }
}

TEST_F(BrokerCore, AClientThatVanishesLeavesItsWillWithTheObituaryWhenDetailed) {
    for (const bool detailed : {false, true}) {
        broker_.settings().detailedLog = detailed;
        // Each round clears what was sent, reconnects the watcher on id 1, and finally ends its
        // session with DISCONNECT.
        sent_.clear();
        connect(1, login("watcher"));
        send(1, Subscribe{1, {{"GROUP/DVES", 2}}});
        Connect svr = login("SVR_00ABCDEF");
        svr.will = Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false};
        connect(2, svr);
        // The client is closed without a DISCONNECT, so its will is published. With detailed
        // logging the payload gets a prefix of the client id, "failed at" and the dateTime string,
        // and an Obituary line is logged.
        broker_.closed(2, now_);
        const auto got = publishes(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].payload, detailed ? "SVR_00ABCDEF failed at 2026-12-13 14:00:00 - "
                                             "mqtt_ctrl_offline"
                                           : "mqtt_ctrl_offline");
        EXPECT_EQ(got[0].qos, 2);
        EXPECT_EQ(logged("Obituary Approval \"GROUP/DVES\" with message \"mqtt_ctrl_offline\""),
                  detailed);
        send(1, Bare{PacketType::Disconnect});
    }
}

TEST_F(BrokerCore, KeepAliveExpiryClosesAndPublishesTheWill) {
    connect(1, login("watcher"));
    send(1, Subscribe{1, {{"will/#", 0}}});
    Connect dev = login("dev");
    dev.keepAlive = 2;
    dev.will = Will{"will/dev", "gone", 0, false};
    connect(2, dev);
    // The limit is 1.5 × 2 s = 3000 ms, so nothing has expired at 2900.
    now_ = 2900; // one and a half keep-alive periods have not passed
    broker_.tick(now_);
    send(1, Bare{PacketType::Pingreq});
    EXPECT_TRUE(publishes(1).empty());
    // At 3100 the 3000 ms limit has passed. Only dev is closed, its will reaches the watcher, and
    // the registry shows dev offline and the watcher still online.
    now_ = 3100;
    broker_.tick(now_);
    ASSERT_EQ(publishes(1).size(), 1u);
    EXPECT_EQ(publishes(1)[0].payload, "gone");
    EXPECT_EQ(closed_, std::vector<ConnectionId>{2});
    EXPECT_FALSE(broker_.registry().at("dev").online);
    EXPECT_TRUE(broker_.registry().at("watcher").online);
}

TEST_F(BrokerCore, APersistentSessionKeepsWhatCameWhileAwayAndWhatWasNotAcknowledged) {
    connect(1, login("device", false));
    send(1, Subscribe{1, {{"DVES/1", 1}}});
    connect(2, login("sender"));
    // The QoS 1 message is delivered to id 1 but never acknowledged.
    send(2, Publish{"DVES/1", "first", 1, false, false, 1});
    ASSERT_EQ(publishes(1).size(), 1u); // not acknowledged
    broker_.closed(1, now_);
    send(2, Publish{"DVES/1", "second", 1, false, false, 2});
    sent_[3].clear();
    // Reconnecting with clean set to false restores the session. The unacknowledged "first" is
    // sent again with dup set, followed by "second", which was queued while the client was away.
    connect(3, login("device", false));
    EXPECT_TRUE(std::get<Connack>(sent_[3].front()).sessionPresent);
    const auto got = publishes(3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_TRUE(got[0].dup);
    EXPECT_EQ(got[1].payload, "second");
    EXPECT_TRUE(logged("Publish \"DVES/1\" from \"sender\""));
}

TEST_F(BrokerCore, AQos2MessageSentTwiceIsDeliveredOnce) {
    connect(1, login("sub"));
    send(1, Subscribe{1, {{"x", 2}}});
    connect(2, login("pub"));
    const Publish m{"x", "once", 2, false, false, 5};
    send(2, m);
    Publish again = m;
    again.dup = true;
    // The copy with dup set reuses packet id 5 before PUBREL arrives, so it is not delivered
    // again. PUBREL is answered with PUBCOMP 5.
    send(2, again);
    send(2, Ack{PacketType::Pubrel, 5});
    EXPECT_EQ(publishes(1).size(), 1u);
    EXPECT_EQ(sent_[2].back(), Packet(Ack{PacketType::Pubcomp, 5}));
}

TEST_F(BrokerCore, RetainedMessagesReachLaterSubscribersUntilCleared) {
    connect(1, login("pub"));
    send(1, Publish{"csi/pnl/set/state/3", "1", 1, true, false, 1});
    connect(2, login("late"));
    send(2, Subscribe{1, {{"csi/pnl/set/state/+", 0}}});
    // The retained message was published at QoS 1 but arrives at the subscription's QoS 0 with
    // retain set.
    ASSERT_EQ(publishes(2).size(), 1u);
    EXPECT_TRUE(publishes(2)[0].retain);
    EXPECT_EQ(publishes(2)[0].qos, 0);
    // A retained publish with an empty payload clears the retained message for that topic.
    send(1, Publish{"csi/pnl/set/state/3", "", 0, true, false, 0});
    EXPECT_EQ(broker_.retainedCount(), 0u);
}

TEST_F(BrokerCore, TheQueueOfAnAbsentClientIsBounded) {
    broker_.settings().maxQueued = 3;
    connect(1, login("away", false));
    send(1, Subscribe{1, {{"t", 0}}});
    broker_.closed(1, now_);
    connect(2, login("pub"));
    for (int i = 0; i < 5; ++i) {
        send(2, Publish{"t", std::to_string(i), 0, false, false, 0});
    }
    connect(3, login("away", false));
    // With maxQueued at 3, the five publishes leave three in the queue, and each of the two
    // overflows logs a "dropped" line.
    EXPECT_EQ(publishes(3).size(), 3u);
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.find("dropped") != l.npos; }),
              2);
}

TEST_F(BrokerCore, TheClientListingShowsEachClientWithoutItsPassword) {
    connect(1, login("SVR_1"));
    send(1, Subscribe{1, {{"SVR/SETUP", 1}}});
    // The password is masked. Retry time and max retries come from the default settings, QoS 1 is
    // shown as AT_LEAST_ONCE, and an empty line ends the listing.
    const std::vector<std::string> expected = {
        "--Client=SVR_1, Username \"admin\" Password \"***\"",
        "Keep Alive \"10\" Retry Time \"60\" Max Retries \"4\"",
        "Subscriptions ----",
        "  \"SVR/SETUP\" @ AT_LEAST_ONCE Acked.",
        "",
    };
    EXPECT_EQ(broker_.clientListing(), expected);
}

} // namespace
} // namespace devctl::mqtt
