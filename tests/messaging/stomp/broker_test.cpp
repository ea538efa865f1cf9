// The cloud link against a real broker: a RabbitMQ node with its STOMP plugin, started for each
// test on loopback. The receiver hears its own sender's heartbeats, a queue item arrives, and
// items queued while the broker is down all arrive once it is back.

#include "core/codec.h"
#include "messaging/stomp/client.h"
#include "messaging/stomp/link.h"
#include "support/rabbitmq_rig.h"
#include "tests/messaging/stomp/link_rig.h"

#include <gtest/gtest.h>

namespace devctl::stomp {
namespace {

using test::LinkRig;

// Sets heartbeats due every 1000 ms and trafficMs to 3000, so heartbeats and reconnects in these
// broker tests fall well inside pumpUntil's default 30-second limit.
LinkTimings quick() {
    LinkTimings t;
    t.heartbeatEveryMs = 1000;
    t.trafficMs = 3000;
    return t;
}

class StompBroker : public ::testing::Test {
  protected:
    // Skips rather than fails where the broker is not installed; when the node does not start, its
    // node.out log is attached to the failure so the cause is visible.
    void SetUp() override {
        if (!devctl::test::RabbitRig::installed()) {
            GTEST_SKIP() << devctl::test::RabbitRig::missing();
        }
        broker = std::make_unique<devctl::test::RabbitRig>();
        ASSERT_TRUE(broker->start()) << devctl::test::readFile(broker->dir.file("node.out"));
        settings.host = "127.0.0.1";
        settings.port = broker->stompPort;
        settings.login = "guest";
        settings.passcode = "guest";
    }
    // Counts exact matches and counts repeats too, so a check for "== 1" also catches an item
    // delivered twice.
    std::size_t countOf(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& r : rig.received) {
            n += r.message == message ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<devctl::test::RabbitRig> broker;
    // Built with the fixture, before SetUp runs, so a skipped test still constructs the link but
    // never starts it. Members are destroyed in reverse order, so the rig and its link go before
    // the broker does.
    LinkRig rig{quick()};
    LinkSettings settings;
};

TEST_F(StompBroker, TheReceiverHearsItsOwnSendersHeartbeats) {
    rig.link.start(settings);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiverUp && rig.senderUp; }));
    // Two heartbeats, not one, show that the sender keeps repeating them rather than sending a
    // single message at connect.
    ASSERT_TRUE(rig.pumpUntil([&] { return countOf("LINK") >= 2; }));
    // Heartbeats go to a topic named by the link's own heartbeat name, and the receiver,
    // subscribed to it, gets them back as ordinary messages.
    EXPECT_EQ(rig.received[0].destination, rig.link.heartbeatName());
    EXPECT_TRUE(rig.received[0].topic);
    EXPECT_TRUE(rig.sawStatus("RECE 重新连接"));
}

TEST_F(StompBroker, AQueueItemIsSentAndReceived) {
    rig.link.start(settings);
    rig.link.subscribe("devctl.orders", false);
    // The body holds an opening envelope marker but no closing one, so it must arrive unchanged;
    // an envelope is only removed when both markers are present.
    const std::string body = gbk("订单 42 <MQHEAD>");
    std::string error;
    ASSERT_TRUE(rig.link.queueItem(makeQueueItem(false, "devctl.orders", body, 0), error));
    ASSERT_TRUE(rig.pumpUntil([&] { return countOf(body) == 1; }));
    for (const auto& r : rig.received) {
        if (r.message == body) {
            EXPECT_EQ(r.destination, "devctl.orders");
            EXPECT_FALSE(r.topic);
        }
    }
    // Exactly one confirmed send and an empty queue show the item went once and left the queue
    // after its confirmation.
    EXPECT_EQ(rig.sent, 1);
    EXPECT_EQ(rig.link.queued(), 0U);
}

TEST_F(StompBroker, TheEnvelopeOfAnotherSenderIsRemoved) {
    rig.link.start(settings);
    rig.link.subscribe("devctl.cloud", false);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiverUp; }));
    // A second, independent client stands in for the cloud. It sends to /queue/devctl.cloud, which
    // the link subscribed to by the bare name devctl.cloud.
    StompClient cloud;
    cloud.setLogin("guest");
    cloud.setPasscode("guest");
    ASSERT_TRUE(cloud.connect("127.0.0.1", broker->stompPort)) << cloud.lastError();
    ASSERT_TRUE(cloud.send("/queue/devctl.cloud", "<MQHEAD>id=1</MQHEAD>TEST_MQ", false))
        << cloud.lastError();
    cloud.disconnect();
    // Only the text after the closing marker may reach the link's message event.
    ASSERT_TRUE(rig.pumpUntil([&] { return countOf("TEST_MQ") == 1; }));
}

TEST_F(StompBroker, ItemsQueuedWhileTheBrokerIsDownAllArriveAfterwards) {
    rig.link.start(settings);
    rig.link.subscribe("devctl.orders", false);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiverUp && rig.senderUp; }));
    broker->stop();
    // Waiting until both threads report down makes sure the five items are queued while no
    // connection exists, not handed to a live one.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.receiverUp && !rig.senderUp; }));
    std::string error;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rig.link.queueItem(
            makeQueueItem(false, "devctl.orders", "item " + std::to_string(i), 0), error));
    }
    // A predicate that is never true turns this into a two-second wait that keeps pumping reports;
    // the false result is ignored on purpose.
    rig.pumpUntil([] { return false; }, 2000);
    EXPECT_EQ(rig.link.queued(), 5U);
    ASSERT_TRUE(broker->start());
    // The long limit leaves room for the broker node to restart and for both threads to reconnect.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.link.queued() == 0U; }, 60000));
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (int i = 0; i < 5; ++i) {
            if (countOf("item " + std::to_string(i)) == 0) {
                return false;
            }
        }
        return true;
    }));
    // Only the first sighting of each item is kept, because a reconnect may deliver an item again.
    // The first sightings must follow queue order 0 to 4.
    std::vector<std::string> order;
    for (const auto& r : rig.received) {
        if (r.message.starts_with("item ") &&
            std::find(order.begin(), order.end(), r.message) == order.end()) {
            order.push_back(r.message);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"item 0", "item 1", "item 2", "item 3", "item 4"}));
}

TEST_F(StompBroker, AWrongPasscodeIsReportedWithoutThePasscode) {
    // A distinctive passcode makes any leak into the error or status texts easy to find with a
    // substring search.
    settings.passcode = "s3cret-pass";
    rig.link.start(settings);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.errors.empty(); }));
    EXPECT_FALSE(rig.receiverUp);
    for (const auto& e : rig.errors) {
        EXPECT_EQ(e.find("s3cret-pass"), std::string::npos) << e;
    }
    for (const auto& s : rig.statuses) {
        EXPECT_EQ(s.find("s3cret-pass"), std::string::npos) << s;
    }
}

} // namespace
} // namespace devctl::stomp
