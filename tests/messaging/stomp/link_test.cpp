// The cloud link without a broker: the envelope, the queue line, the heartbeat name, the buffer
// file at start and stop, the supervisor, and against a scripted peer the faults a broker does
// not make on request (sends never confirmed, a frame over the limit).

#include "messaging/stomp/link.h"
#include "support/loopback_listener.h"
#include "tests/messaging/stomp/link_rig.h"
#include "tests/messaging/stomp/peer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace devctl::stomp {
namespace {

using test::LinkRig;

TEST(StompEnvelope, DropsTheHeadWhenBothMarkersAreThere) {
    const std::pair<const char*, const char*> cases[] = {
        {"<MQHEAD>from=cloud;id=7</MQHEAD>TEST_MQ", "TEST_MQ"},
        {"<MQHEAD></MQHEAD>", ""},
        {"<MQHEAD>no end TEST_MQ", "<MQHEAD>no end TEST_MQ"},
        {"</MQHEAD><MQHEAD>x", "</MQHEAD><MQHEAD>x"},
        {"TEST_MQ<MQHEAD></MQHEAD>", "TEST_MQ<MQHEAD></MQHEAD>"},
        {"plain", "plain"},
    };
    for (const auto& [body, message] : cases) {
        EXPECT_EQ(unwrapEnvelope(body), message) << body;
    }
}

TEST(StompQueueItem, LaysOutKindNameTimeAndBody) {
    // 2026-12-13 12:00:00 local is day 46369.5 of the date-time numbers.
    const std::int64_t noon = fromLocalTime({2026, 12, 13, 12, 0, 0, 0});
    EXPECT_EQ(makeQueueItem(false, "orders", "body", noon),
              "0orders" + std::string(58, ' ') + "body");
    EXPECT_EQ(makeQueueItem(true, "news", "b", noon),
              "1news" + std::string(60, ' ') + "46369.500000b");
}

TEST(StompHeartbeatName, IsLinkAndFourHexDigits) {
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(drawHeartbeatName(), std::regex("LINK_[0-9A-F]{4}")));
    }
}

// A link whose broker refuses connections: the threads try and fail, which these tests do not
// mind. The window's clock is virtual.
class StompLinkOffline : public ::testing::Test {
  protected:
    LinkSettings offline(const std::string& host = "127.0.0.1") {
        auto l = devctl::test::listenOnLoopback(1);
        ::close(l.fd);
        LinkSettings s;
        s.host = host;
        s.port = l.port;
        return s;
    }
    VirtualClock window;
    LinkRig rig{{}, &window};
};

TEST_F(StompLinkOffline, LoadsTheBufferFileAtStartAndWritesItAtStop) {
    std::filesystem::create_directories(rig.dir.file("StompBufs"));
    const std::string buffer = rig.dir.file("StompBufs/SEND_127.0.0.1.buf");
    std::ofstream(buffer) << "0q1" << std::string(62, ' ') << "a\n\n0q2\n0q3\n";
    LinkSettings s = offline();
    s.receiver = false;
    rig.link.start(s);
    EXPECT_EQ(rig.link.queued(), 3U);
    EXPECT_FALSE(std::filesystem::exists(buffer));
    rig.link.stop();
    EXPECT_EQ(devctl::test::readFile(buffer), "0q1" + std::string(62, ' ') + "a\n0q2\n0q3\n");
}

TEST_F(StompLinkOffline, QueuedItemsOutliveALinkThatWasNeverStopped) {
    LinkSettings s = offline();
    s.receiver = false;
    std::string error;
    {
        LinkRig crashed({}, &window);
        crashed.link.start(s);
        for (const char* item : {"0a", "0b"}) {
            ASSERT_TRUE(crashed.link.queueItem(item, error)) << error;
        }
        EXPECT_TRUE(std::filesystem::exists(crashed.link.journalFile()));
        std::filesystem::copy(crashed.dir.path() + "/StompBufs", rig.dir.file("StompBufs"));
    } // the program died: no stop, no buffer file
    rig.link.start(s);
    EXPECT_EQ(rig.link.queued(), 2U);
}

TEST_F(StompLinkOffline, AHostBecomesASafeFileName) {
    rig.link.start(offline("cloud/../x"));
    EXPECT_EQ(rig.link.bufferFile(), rig.dir.file("StompBufs/SEND_cloud_.._x.buf"));
}

TEST_F(StompLinkOffline, TheSupervisorReplacesSilentThreadsTenTimes) {
    rig.link.start(offline());
    // No report is collected: to the supervisor both threads are silent.
    window.advance(180000);
    rig.link.supervise();
    EXPECT_TRUE(rig.statuses.empty());
    for (int i = 1; i <= 10; ++i) {
        window.advance(180001);
        rig.link.supervise();
        EXPECT_EQ(rig.link.restarts(Role::Receiver), i);
        EXPECT_EQ(rig.link.restarts(Role::Sender), i);
    }
    EXPECT_EQ(rig.statuses.size(), 20U);
    EXPECT_EQ(rig.statuses[0], gbk("检测到接收线程没有运行，重新创建接收线程"));
    EXPECT_EQ(rig.statuses[1], gbk("检测到发送线程没有运行，重新创建发送线程"));
    window.advance(180001);
    rig.link.supervise();
    EXPECT_EQ(rig.statuses[20],
              gbk("检测到接收线程没有运行，已经重新创建接收线程 11)，不再重新创建线程！"));
    EXPECT_EQ(rig.statuses[21],
              gbk("检测到发送线程没有运行，已经重新创建发送线程 11)，不再重新创建线程！"));
}

TEST(StompLink, AThreadThatReportsIsLeftAlone) {
    LinkTimings t;
    t.aliveReportMs = 50;
    t.silentThreadMs = 2000;
    LinkRig rig(t);
    auto closed = devctl::test::listenOnLoopback(1);
    ::close(closed.fd);
    LinkSettings s;
    s.host = "127.0.0.1";
    s.port = closed.port;
    rig.link.start(s);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawStatus("RECE 线程运行中..."); }));
    for (int i = 0; i < 30; ++i) {
        rig.pumpUntil([] { return false; }, 100);
        rig.link.supervise();
    }
    EXPECT_EQ(rig.link.restarts(Role::Receiver), 0);
    EXPECT_EQ(rig.link.restarts(Role::Sender), 0);
}

TEST(StompClientHeartBeats, AreSentAsNegotiatedAndASilentBrokerIsADeadLine) {
    stomp::test::ScriptedPeer peer;
    peer.heartBeat = "150,150"; // the broker would send every 150 ms and wants to hear as often
    ClientLimits limits;
    limits.heartbeatMs = 100;
    StompClient client(limits);
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port())) << client.lastError();
    // Waiting for messages, the client keeps the line alive every 150 ms; the broker's promised
    // heart-beats never come, so after twice their interval the line counts as dead.
    const auto start = std::chrono::steady_clock::now();
    while (client.connected() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        EXPECT_FALSE(client.receive(50));
    }
    EXPECT_FALSE(client.connected());
    EXPECT_NE(client.lastError().find("silent for"), std::string::npos) << client.lastError();
    for (int i = 0; i < 100 && peer.heartbeatsSeen == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(peer.heartbeatsSeen, 1U);
}

TEST(StompLink, TenFailedSendsInARowDisconnectTheSenderAndKeepTheItem) {
    stomp::test::ScriptedPeer peer;
    peer.answerSends = false;
    LinkTimings t;
    t.client.receiptMs = 100;
    t.trafficMs = 2000;
    LinkRig rig(t);
    LinkSettings s;
    s.host = "127.0.0.1";
    s.port = peer.port();
    s.receiver = false;
    s.senderHeartbeat = false;
    rig.link.start(s);
    std::string error;
    ASSERT_TRUE(rig.link.queueItem(makeQueueItem(false, "orders", "one", 0), error)) << error;
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawStatus("SEND 断开连接，发送连续失败10次"); }));
    EXPECT_EQ(rig.failed, 10);
    EXPECT_EQ(peer.sends, 10);
    EXPECT_EQ(rig.link.queued(), 1U);
    EXPECT_TRUE(rig.sawStatus("SEND 断开连接"));
    // The sender connects again and the item goes once the broker confirms it.
    peer.answerSends = true;
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sent == 1; }));
    EXPECT_EQ(rig.link.queued(), 0U);
    EXPECT_GE(peer.connections, 2);
}

TEST(StompLink, AFrameOverTheLimitDropsTheConnectionWithALoggedReason) {
    stomp::test::ScriptedPeer peer;
    peer.afterConnect = "MESSAGE\ndestination:/queue/orders\ncontent-length:2000000\n\n";
    LinkTimings t;
    t.trafficMs = 1000;
    LinkRig rig(t);
    LinkSettings s;
    s.host = "127.0.0.1";
    s.port = peer.port();
    s.sender = false;
    rig.link.start(s);
    rig.link.subscribe("orders", false);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawError("over the limit"); }));
    EXPECT_TRUE(rig.sawError("STOMP RECE STOMP 127.0.0.1:" + std::to_string(peer.port()) +
                             " refused: STOMP frame of 2000000 body bytes over the limit of "
                             "1048576 bytes"));
    EXPECT_TRUE(rig.received.empty());
    ASSERT_TRUE(rig.pumpUntil([&] { return peer.connections >= 2; }));
}

} // namespace
} // namespace devctl::stomp
