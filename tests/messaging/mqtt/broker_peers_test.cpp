// The broker on its own thread against real MQTT programs on loopback: mosquitto_pub and
// mosquitto_sub, python3-paho-mqtt and the interoperability suite's client tests; then clients
// that misbehave, written byte by byte.

#include "messaging/mqtt/qt/broker_thread.h"
#include "support/mqtt_raw_client.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace devctl::mqtt {
namespace {

// Runs a shell command and returns its standard output.
std::string run(const std::string& command) {
    // The output is read line by line through fgets into a 512-byte buffer. The exit status is
    // thrown away unless the command prints it, and a popen failure returns an empty string.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

using test::connectPacket;
using test::RawClient;

// The broker is started on port 0 so the system picks a free port, which is then read back. A 300
// ms connect limit keeps the half-open test short.
class BrokerPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.connectLimitMs = 300;
        std::string error;
        ASSERT_TRUE(broker_.start(0, settings_, error)) << error;
        port_ = broker_.port();
    }
    // Lets the window thread take the broker's log lines.
    void pump() { QCoreApplication::processEvents(); }
    std::string portArg() const { return " -p " + std::to_string(port_); }

    BrokerSettings settings_;
    std::vector<std::string> log_;
    // log_ is declared before broker_, so it is built before the callback can append to it and is
    // destroyed after the broker.
    BrokerThread broker_{BrokerView{[this](const std::string& l) { log_.push_back(l); }, {}, {}}};
    int port_ = 0;
};

TEST_F(BrokerPeers, MosquittoClientsExchangeAtEveryQos) {
    for (const int qos : {0, 1, 2}) {
        const std::string q = std::to_string(qos);
        const std::string login = " -u admin -P qzeb5871";
        std::string received;
        // -C 1 makes the subscriber exit after one message, and timeout caps the wait at 10
        // seconds. -v prints the topic, a space, then the payload.
        std::thread sub([&] {
            received = run("timeout 10 mosquitto_sub" + portArg() + login + " -t kiosk/q" + q +
                           " -q " + q + " -C 1 -v");
        });
        // The half-second wait gives the subscriber time to subscribe before the publish is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run("mosquitto_pub" + portArg() + login + " -t kiosk/q" + q + " -q " + q + " -m 'hello " +
            q + "'");
        sub.join();
        EXPECT_EQ(received, "kiosk/q" + q + " hello " + q + "\n") << "QoS " << qos;
    }
}

TEST_F(BrokerPeers, PahoRoundTripsAtEveryQos) {
    for (const int qos : {0, 1, 2}) {
        const std::string got =
            run("/usr/bin/python3 " DEVCTL_SOURCE_DIR "/tests/messaging/mqtt/paho_roundtrip.py " +
                std::to_string(port_) + " " + std::to_string(qos));
        // For each QoS the script has to print one line naming that QoS twice.
        EXPECT_EQ(got, "paho at qos " + std::to_string(qos) + " @" + std::to_string(qos) + "\n");
    }
}

TEST_F(BrokerPeers, LoginWithoutTheUserIsRefusedAndTheLogHidesThePassword) {
    // The publish carries no credentials. Its stderr and the echoed exit status are captured, and
    // any status other than 0 counts as refused.
    const std::string refused = run("mosquitto_pub" + portArg() + " -t a -m x 2>&1; echo rc=$?");
    EXPECT_EQ(refused.find("rc=0"), std::string::npos) << refused;
    run("mosquitto_pub" + portArg() + " -u admin -P qzeb5871 -t a -m x");
    // The broker's log lines reach log_ only after events are processed.
    pump();
    std::string all;
    for (const auto& l : log_) {
        all += l + "\n";
    }
    EXPECT_NE(all.find("Login fail! Username \"\" Password \"\"."), std::string::npos) << all;
    EXPECT_NE(all.find("Login success! Username \"admin\" Password \"***\"."), std::string::npos)
        << all;
    // The password never appears in any log line.
    EXPECT_EQ(all.find("qzeb5871"), std::string::npos);
}

TEST_F(BrokerPeers, InteroperabilitySuiteClientTestsPass) {
    // Anonymous login is turned on before the suite's client tests run.
    broker_.setAllowAnonymous(true);
    // Every client test except the subscription refusal, which needs a refusal list the suite
    // calls optional.
    const std::string out =
        run("timeout 300 python3 " DEVCTL_SOURCE_DIR "/tests/messaging/mqtt/run_interop.py "
            "/work/shared/peers/mqtt-interop/interoperability 127.0.0.1 " +
            std::to_string(port_) +
            " Test.testBasic Test.test_retained_messages Test.test_zero_length_clientid"
            " Test.test_offline_message_queueing Test.test_overlapping_subscriptions"
            " Test.test_keepalive Test.test_redelivery_on_reconnect Test.test_dollar_topics"
            " Test.test_unsubscribe 2>&1 | tail -3");
    // tail -3 keeps the unittest summary, which has to report all nine named tests and OK.
    EXPECT_NE(out.find("Ran 9 tests"), std::string::npos) << out;
    EXPECT_NE(out.find("\nOK"), std::string::npos) << out;
}

TEST_F(BrokerPeers, MalformedAndOversizedPacketsCloseOnlyTheirConnection) {
    const std::vector<std::string> bad = {
        std::string("\x10\x02\x00\x00", 4),         // CONNECT cut short
        std::string("\x30\x02\x00\x01", 4),         // PUBLISH before CONNECT
        std::string("\xF0\x00", 2),                 // reserved packet type
        std::string("\x10\xFF\xFF\xFF\xFF\x01", 6), // remaining length of five bytes
        std::string("\x10\xFF\xFF\xFF\x7F", 5),     // 256 MB announced
    };
    // Each malformed input goes to a fresh connection, which the broker must close.
    for (const auto& bytes : bad) {
        RawClient c(port_);
        ASSERT_TRUE(c.connected());
        c.write(bytes);
        EXPECT_TRUE(c.closedByPeer()) << testing::PrintToString(bytes);
    }
    // A proper CONNECT after all of them is still accepted, which shows only the bad connections
    // were closed.
    RawClient good(port_);
    good.write(connectPacket("after-bad"));
    EXPECT_EQ(good.read(4), std::string("\x20\x02\x00\x00", 4));
}

TEST_F(BrokerPeers, AHalfOpenClientIsClosedAfterTheConnectLimit) {
    RawClient idle(port_);
    ASSERT_TRUE(idle.connected());
    // The client connects but sends nothing; the broker closes it after the 300 ms limit and keeps
    // no session.
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_EQ(broker_.sessionCount(), 0u);
}

// Each cycle must get the accept reply and then be closed after DISCONNECT. The i % 7 ids repeat,
// so the registry ends with exactly seven entries and no live sessions.
TEST_F(BrokerPeers, AThousandConnectsAndDisconnectsLeaveNothingBehind) {
    for (int i = 0; i < 1000; ++i) {
        RawClient c(port_);
        c.write(connectPacket("cycle-" + std::to_string(i % 7)));
        ASSERT_EQ(c.read(4), std::string("\x20\x02\x00\x00", 4)) << i;
        c.write(encode(Bare{PacketType::Disconnect}));
        ASSERT_TRUE(c.closedByPeer()) << i;
    }
    EXPECT_EQ(broker_.sessionCount(), 0u);
    EXPECT_EQ(broker_.registry().size(), 7u);
}

} // namespace
} // namespace devctl::mqtt
