/*
 * Drives the MQTT client without a socket. Its send callback feeds a packet reader, so each
 * outgoing packet lands whole in sent_. Its close, online and offline callbacks are counted or
 * recorded. Tests call connected and received with explicit millisecond times and feed broker
 * replies as encoded bytes. They then check the CONNECT, the session listing, the QoS 2 handshake,
 * the ping timeout and a refused login.
 */
#include "messaging/mqtt/client.h"

#include <gtest/gtest.h>

namespace devctl::mqtt {
namespace {

class ClientCore : public ::testing::Test {
  protected:
    // The reader accepts packets up to 1 MiB. Settings are filled in before any connect, so the
    // CONNECT the client sends carries them.
    ClientCore() : client_(events()), reader_(1 << 20) {
        client_.settings().clientId = "SVR_0001E240";
        client_.settings().user = "admin";
        client_.settings().password = "qzeb5871";
        client_.settings().will = Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false};
    }
    ClientEvents events() {
        ClientEvents e;
        // The client may hand over partial or several packets in one call, so the loop drains
        // every complete packet the reader now holds.
        e.send = [this](std::string_view bytes) {
            reader_.feed(bytes);
            while (auto p = reader_.next()) {
                sent_.push_back(*p);
            }
        };
        e.close = [this] {
            ++closes_;
        };
        e.online = [this] {
            ++onlines_;
        };
        e.offline = [this](bool graceful) {
            offline_.push_back(graceful);
        };
        return e;
    }
    // Connecting at time 0 makes the client send CONNECT first, and the accepted CONNACK then
    // brings it online, which the later tests rely on.
    void online() {
        client_.connected(0);
        client_.received(encode(Connack{false, kAccepted}), 0);
    }

    Client client_;
    PacketReader reader_;
    std::vector<Packet> sent_;
    int closes_ = 0;
    int onlines_ = 0;
    std::vector<bool> offline_;
};

TEST_F(ClientCore, ConnectsWithItsWillAndListsItsSession) {
    online();
    const auto& c = std::get<Connect>(sent_.front());
    EXPECT_EQ(c.will, (Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false}));
    EXPECT_EQ(c.keepAlive, 10);
    EXPECT_TRUE(c.cleanSession);
    // The empty filter does not appear in the expected listing. The two others are acked at QoS 1
    // and are listed sorted, not in the order they were subscribed.
    client_.subscribe({"SVR/SETUP", "", "SVR/DATA/#"}, 1);
    const auto& s = std::get<Subscribe>(sent_.back());
    client_.received(encode(Suback{s.packetId, {1, 1}}), 0);
    const std::vector<std::string> expected = {
        "",
        "------ Client SVR_0001E240 -------",
        "Username \"admin\" Password \"***\"",
        "Keep Alive \"10\" Retry Time \"60\" Max Retries \"8\"",
        "Will Topic \"GROUP/DVES\" Message \"mqtt_ctrl_offline\" @ EXACTLY_ONCE",
        "Subscriptions ----",
        "  \"SVR/DATA/#\" @ AT_LEAST_ONCE Acked.",
        "  \"SVR/SETUP\" @ AT_LEAST_ONCE Acked.",
    };
    EXPECT_EQ(client_.sessionListing(), expected);
}

TEST_F(ClientCore, Qos2PublishCompletesThroughRecRelComp) {
    online();
    ASSERT_TRUE(client_.publish("DVES/0A0B0C0D", "x", 2, false));
    const auto id = std::get<Publish>(sent_.back()).packetId;
    client_.received(encode(Ack{PacketType::Pubrec, id}), 0);
    EXPECT_EQ(sent_.back(), Packet(Ack{PacketType::Pubrel, id}));
    EXPECT_EQ(client_.inFlight(), 1u);
    client_.received(encode(Ack{PacketType::Pubcomp, id}), 0);
    EXPECT_EQ(client_.inFlight(), 0u);
}

TEST_F(ClientCore, AnUnansweredPingGivesTheConnectionUp) {
    online();
    // With a 10 s keep-alive and no traffic since 0, a tick at 10000 ms sends PINGREQ. Without a
    // PINGRESP the connection holds until 20000 ms, one more keep-alive period. Then it closes
    // once and reports a non-graceful offline.
    client_.tick(10000);
    EXPECT_EQ(sent_.back(), Packet(Bare{PacketType::Pingreq}));
    client_.tick(19999);
    EXPECT_EQ(closes_, 0);
    client_.tick(20000);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(offline_, std::vector<bool>{false});
}

TEST_F(ClientCore, ARefusedLoginIsAFailureAndNoOnline) {
    client_.connected(0);
    // A refused CONNACK closes the link without going online, and a later publish is refused
    // rather than queued.
    client_.received(encode(Connack{false, kBadUserOrPassword}), 0);
    EXPECT_EQ(onlines_, 0);
    EXPECT_EQ(closes_, 1);
    EXPECT_FALSE(client_.publish("t", "x", 0, false));
}

} // namespace
} // namespace devctl::mqtt
