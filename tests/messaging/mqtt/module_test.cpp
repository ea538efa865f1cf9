// The MQTT module on fakes: the broker start with and without an installed service, the device
// payloads and the configuration record, the sends and their log lines, and the settings.

#include "core/inifile.h"
#include "messaging/mqtt/module.h"
#include "support/loopback_listener.h"
#include "support/module_env.h"

#include <gtest/gtest.h>

namespace devctl::mqtt {
namespace {

// Stands in for the built-in broker. It counts starts and stops, records the port and settings it
// was started with, and fails with an address-in-use message when fail is set.
struct FakeBroker : BrokerHost {
    bool start(int p, const BrokerSettings& s, std::string& error) override {
        ++starts;
        port = p;
        settings = s;
        if (fail) {
            error = "The bound address is already in use";
        }
        return !fail;
    }
    void stop() override { ++stops; }
    void setDetailedLog(bool) override {}
    // Writes into the recorded settings, so a later change of anonymous access shows in the same
    // place as the start's value.
    void setAllowAnonymous(bool on) override { settings.allowAnonymous = on; }
    std::vector<std::string> clientListing() const override { return {}; }
    std::vector<WirelessDevice> registry() const override { return {}; }
    int starts = 0;
    int stops = 0;
    int port = 0;
    bool fail = false;
    BrokerSettings settings;
};

// Catches the client's output. connectTo only records the target, and written bytes pass through a
// reader, so sent holds whole packets in the order written.
struct FakeLink : ClientLink {
    void connectTo(const std::string& h, int p) override {
        host = h;
        port = p;
        ++connects;
    }
    void close() override {}
    void write(std::string_view bytes) override {
        reader.feed(bytes);
        while (auto p = reader.next()) {
            sent.push_back(*p);
        }
    }
    std::string host;
    int port = 0;
    int connects = 0;
    PacketReader reader{1 << 20};
    std::vector<Packet> sent;
};

// Installed services: a name maps to whether it runs; `startable` says whether start works.
struct FakeServices : ServiceControl {
    bool exists(const std::string& n) override { return units.contains(n); }
    // Checking contains first keeps operator[] from inserting an unknown name as a stopped unit.
    bool running(const std::string& n) override { return units.contains(n) && units[n]; }
    bool start(const std::string& n, std::string& error) override {
        calls.push_back("start " + n);
        if (!startable) {
            error = "Job for " + n + ".service failed.";
            return false;
        }
        // A successful start marks the unit running, so running reports true afterwards.
        units[n] = true;
        return true;
    }
    bool stop(const std::string& n, std::string&) override {
        calls.push_back("stop " + n);
        units[n] = false;
        return true;
    }
    // Maps each installed service name to whether it runs; a name absent here counts as not
    // installed.
    std::map<std::string, bool> units;
    bool startable = true;
    std::vector<std::string> calls;
};

class MqttModuleTest : public ::testing::Test {
  protected:
    MqttModuleTest() {
        // Loading from empty text before attach leaves every setting at its default, such as port
        // 1883 and the default login.
        load("");
        mqtt.attach(broker, link, services);
    }
    void load(const std::string& text) {
        IniFile ini(rig.dir.path() + "/devctl.ini");
        ini.loadText(text);
        mqtt.loadSettings(ini);
    }
    // The client connects and the broker accepts it.
    void online() {
        mqtt.linkConnected();
        mqtt.linkReceived(encode(Connack{false, kAccepted}));
    }
    // Keeps only PUBLISH packets, in send order, so the CONNECT, SUBSCRIBE and pings don't shift
    // the indexes the tests use.
    std::vector<Publish> publishes() const {
        std::vector<Publish> out;
        for (const auto& p : link.sent) {
            if (const auto* m = std::get_if<Publish>(&p)) {
                out.push_back(*m);
            }
        }
        return out;
    }
    // The rig records each memo's log lines separately, keyed by memo.
    const std::vector<std::string>& lines(Memo m) { return rig.memo.lines[m]; }

    // The rig's virtual clock starts at 14:00:00, and that is the time the expected log stamps
    // show.
    test::ModuleEnvRig rig{fromLocalTime({2026, 12, 13, 14, 0, 0, 0})};
    MqttModule mqtt{rig.env};
    FakeBroker broker;
    FakeLink link;
    FakeServices services;
};

TEST_F(MqttModuleTest, BrokerStartChoosesTheServiceOrTheBuiltInBroker) {
    struct Case {
        const char* what;
        std::map<std::string, bool> units;
        bool startable;
        bool innerServer;
        std::vector<std::string> calls;
        bool serviceInUse;
        int builtInStarts;
    };
    // An installed service that is stopped is started and used, and a running one is used with no
    // call. A service whose start fails leaves serviceInUse false and starts the built-in broker
    // once. With innerServer set, a running service is stopped and the built-in broker is used. In
    // every row the broker counts as running.
    const std::vector<Case> cases = {
        {"no service", {}, true, false, {}, false, 1},
        {"mosquitto stopped", {{"mosquitto", false}}, true, false, {"start mosquitto"}, true, 0},
        {"RabbitMQ running", {{"RabbitMQ", true}}, true, false, {}, true, 0},
        {"mosquitto before RabbitMQ",
         {{"RabbitMQ", true}, {"mosquitto", true}},
         true,
         false,
         {},
         true,
         0},
        {"service that fails to start",
         {{"mosquitto", false}},
         false,
         false,
         {"start mosquitto"},
         false,
         1},
        {"inner server ticked", {{"mosquitto", true}}, true, true, {"stop mosquitto"}, false, 1},
    };
    for (const auto& c : cases) {
        // A fresh module and fakes for each case, so start counts and service calls begin at zero.
        MqttModule m{rig.env};
        FakeBroker b;
        FakeLink l;
        FakeServices s;
        s.units = c.units;
        s.startable = c.startable;
        m.attach(b, l, s);
        m.options.innerServer = c.innerServer;
        m.btnMqSvrStartClick();
        EXPECT_EQ(s.calls, c.calls) << c.what;
        EXPECT_EQ(m.serviceInUse(), c.serviceInUse) << c.what;
        EXPECT_EQ(b.starts, c.builtInStarts) << c.what;
        EXPECT_TRUE(m.brokerRunning()) << c.what;
        // Whichever broker runs, the client is enabled and aims at the loopback address.
        EXPECT_TRUE(m.clientEnabled()) << c.what; // the client follows the broker
        EXPECT_EQ(l.host, "127.0.0.1") << c.what;
    }
}

// Port 18830 from [SERVER] reaches both the broker and the client. After both stop, a port text
// that isn't a number makes the client fall back to 1883.
TEST_F(MqttModuleTest, ThePortComesFromTheFileAndAFieldThatIsNoNumberGives1883) {
    load("[SERVER]\nPort=18830\n");
    mqtt.btnMqSvrStartClick();
    EXPECT_EQ(broker.port, 18830);
    EXPECT_EQ(link.port, 18830);
    // substr(16) drops the 16-character time stamp and its two spaces that start each server log
    // line, as seen in the cloud line checked further down.
    EXPECT_EQ(lines(Memo::MqttServer).back().substr(16), "Runing Server Local ...");
    mqtt.stopBroker();
    mqtt.stopClient();
    mqtt.options.portText = "18x30";
    mqtt.startClient();
    EXPECT_EQ(link.port, 1883);
}

TEST_F(MqttModuleTest, ABrokerThatCannotListenIsLoggedAndTheClientStaysOff) {
    broker.fail = true;
    // With listening failing, the port and the broker's error text are logged and the client is
    // never enabled, since it starts only behind a running broker.
    mqtt.btnMqSvrStartClick();
    EXPECT_FALSE(mqtt.brokerRunning());
    EXPECT_FALSE(mqtt.clientEnabled());
    EXPECT_EQ(lines(Memo::MqttServer).back().substr(16),
              "---- Failure Reported port 1883 The bound address is already in use");
}

// Without a file entry the broker gets the default login and no anonymous access. The second
// module shows that [SERVER] entries replace all three.
TEST_F(MqttModuleTest, TheLoginIsASettingAndAnonymousAccessIsOffUnlessTheFileSaysSo) {
    mqtt.btnMqSvrStartClick();
    EXPECT_EQ(broker.settings.user, "admin");
    EXPECT_EQ(broker.settings.password, "qzeb5871");
    EXPECT_FALSE(broker.settings.allowAnonymous);
    load("[SERVER]\nUser=kiosk\nPassword=s3cret\nAllowAnonymous=1\n");
    MqttModule other{rig.env};
    FakeBroker b;
    other.attach(b, link, services);
    IniFile ini(rig.dir.path() + "/devctl.ini");
    ini.loadText("[SERVER]\nUser=kiosk\nPassword=s3cret\nAllowAnonymous=1\n");
    other.loadSettings(ini);
    other.btnMqSvrStartClick();
    EXPECT_EQ(b.settings.user, "kiosk");
    EXPECT_EQ(b.settings.password, "s3cret");
    EXPECT_TRUE(b.settings.allowAnonymous);
}

TEST_F(MqttModuleTest, TheClientConnectsWithItsWillAndSubscribesWhenOnline) {
    mqtt.btnMqSvrStartClick();
    online();
    // CONNECT is the first packet and SUBSCRIBE the second, sent only after the CONNACK. The
    // client id is SVR_ followed by eight characters, twelve in all.
    const auto& c = std::get<Connect>(link.sent.at(0));
    EXPECT_EQ(c.clientId.substr(0, 4), "SVR_");
    EXPECT_EQ(c.clientId.size(), 12u);
    EXPECT_EQ(c.keepAlive, 10);
    EXPECT_TRUE(c.cleanSession);
    EXPECT_EQ(c.will, (Will{"GROUP/DVES", "mqtt_ctrl_offline", 2, false}));
    const auto& s = std::get<Subscribe>(link.sent.at(1));
    // The nine default topics run from SVR/SETUP to SVR/CTRLSET/#, each requested at QoS 1.
    ASSERT_EQ(s.topics.size(), 9u);
    EXPECT_EQ(s.topics.front(), (std::pair<std::string, int>{"SVR/SETUP", 1}));
    EXPECT_EQ(s.topics.back(), (std::pair<std::string, int>{"SVR/CTRLSET/#", 1}));
    EXPECT_EQ(lines(Memo::MqttClient).back(), "--14:00:00 Client is online.");
}

// A 72-byte frame for device 0x0A0B0C0D is published at QoS 1 to DVES/ followed by the id as eight
// hex digits. The payload is the 4-byte prefix followed by the salted encryption, 80 bytes here, 8
// more than the frame.
TEST_F(MqttModuleTest, AFrameOf72BytesGoesToItsDeviceAs4Plus80Bytes) {
    mqtt.btnMqSvrStartClick();
    online();
    const std::string frame(72, '\x5A');
    ASSERT_TRUE(rig.env.calls.deliver(kDeliveryName, 0x0A0B0C0D, frame));
    const Publish m = publishes().back();
    EXPECT_EQ(m.topic, "DVES/0A0B0C0D");
    EXPECT_EQ(m.qos, 1);
    EXPECT_FALSE(m.retain);
    ASSERT_EQ(m.payload.size(), 4u + 80u);
    EXPECT_EQ(m.payload.substr(0, 4), kPayloadPrefix);
    EXPECT_EQ(des::payloadDecryptSalted("", m.payload.substr(4)), frame);
    // The sends log gives the topic first, then the frame's hex followed directly by the whole
    // payload's hex, with no separator.
    EXPECT_EQ(lines(Memo::MqttSends).at(0), "To=DVES/0A0B0C0D");
    EXPECT_EQ(lines(Memo::MqttSends).at(1), "SendEnHex=" + des::hexWithSeparator(frame, "") +
                                                des::hexWithSeparator(m.payload, ""));
}

TEST_F(MqttModuleTest, FramesWaitForNobodyWhileTheClientIsOfflineOrAutoReplyIsOff) {
    // While the client is offline, delivery is refused and the reason is logged to the run log.
    // Once online, turning autoReply off still refuses and publishes nothing.
    EXPECT_FALSE(rig.env.calls.deliver(kDeliveryName, 1, std::string(64, '\0')));
    EXPECT_EQ(lines(Memo::RunLog).back().substr(16),
              "MQTT publish to DVES/00000001 not sent: the client is offline");
    mqtt.btnMqSvrStartClick();
    online();
    mqtt.options.autoReply = false;
    EXPECT_FALSE(rig.env.calls.deliver(kDeliveryName, 1, std::string(64, '\0')));
    EXPECT_TRUE(publishes().empty());
}

TEST_F(MqttModuleTest, TheConfigurationRecordForSsidABStartsWithTheHead) {
    ConfigFields f;
    f.ssid = "AB";
    f.wifiPassword = "0123456789ABCDEF"; // longer than its 12 bytes
    f.host = "127.0.0.2";
    f.port = "1883";
    f.user = "admin";
    f.password = "qzeb5871";
    mqtt.applyConfig(f);
    // The record is 64 bytes, so 128 hex digits. The first 24 digits are a 12-byte field beginning
    // with the head and the SSID, padded with zeros. The next 12 bytes are the Wi-Fi password cut
    // to its first 12 characters.
    EXPECT_EQ(mqtt.configHex().size(), 128u);
    EXPECT_EQ(mqtt.configHex().substr(0, 24), "454545454142000000000000");
    EXPECT_EQ(mqtt.configHex().substr(24, 24), des::hexWithSeparator("0123456789AB", ""));
    // applyConfig also sets the remote target from the host field.
    EXPECT_EQ(mqtt.remoteTarget().host, "127.0.0.2");

    mqtt.btnMqSvrStartClick();
    online();
    // With salting off, the 64-byte record is encrypted without growth: 4 prefix bytes plus 64,
    // sent to GROUP/DVES.
    mqtt.options.salted = false;
    mqtt.sendConfig();
    const Publish m = publishes().back();
    EXPECT_EQ(m.topic, "GROUP/DVES");
    ASSERT_EQ(m.payload.size(), 4u + 64u);
    EXPECT_EQ(des::payloadDecryptPlain("", m.payload.substr(4)), configRecord(f));
    // The broker start's wait of 500 ms has passed on the virtual clock.
    EXPECT_EQ(lines(Memo::MqttSends).at(0), "To=GROUP/DVES 14:00:00.500");
}

TEST_F(MqttModuleTest, TestSendAndPanelTopics) {
    mqtt.btnMqSvrStartClick();
    online();
    mqtt.options.publicTarget = false;
    mqtt.options.privateTopic = "0A0B0C0D";
    mqtt.options.hexContent = true;
    // In hex mode the CR/LF between digits is skipped. The four bytes come back from decryption
    // padded with zeros to eight.
    mqtt.testSend("010203\r\n04");
    ASSERT_EQ(publishes().size(), 1u);
    EXPECT_EQ(publishes().back().topic, "DVES/0A0B0C0D");
    EXPECT_EQ(des::payloadDecryptSalted("", publishes().back().payload.substr(4)),
              std::string("\x01\x02\x03\x04\0\0\0\0", 8));
    mqtt.testSend("zz");
    EXPECT_EQ(publishes().size(), 1u); // not hex: logged, nothing sent
    // Panel calls publish plain text at QoS 0, without prefix or encryption, and true is sent as
    // "1".
    mqtt.panelState("7", true);
    mqtt.panelText("7", "Welcome");
    const auto got = publishes();
    EXPECT_EQ(got[1], (Publish{"csi/pnl/set/state/7", "1", 0, false, false, 0}));
    EXPECT_EQ(got[2], (Publish{"csi/pnl/set/text/7", "Welcome", 0, false, false, 0}));
}

TEST_F(MqttModuleTest, AKeyThatIsNoHexIsLoggedAndTheZeroKeyUsed) {
    // A DeviceKey that isn't hex does not stop delivery. The three bytes still decrypt back as the
    // start of the plain text, and the rest is padding.
    load("[CLIENT]\nDeviceKey=not-a-key\n");
    mqtt.btnMqSvrStartClick();
    online();
    ASSERT_TRUE(rig.env.calls.deliver(kDeliveryName, 1, "abc"));
    EXPECT_EQ(des::payloadDecryptSalted("", publishes().back().payload.substr(4)).substr(0, 3),
              "abc");
}

TEST_F(MqttModuleTest, AnUnexpectedDropIsRetriedAfterTheRetryTime) {
    mqtt.btnMqSvrStartClick();
    online();
    mqtt.linkClosed();
    EXPECT_EQ(lines(Memo::MqttClient).back(), "--14:00:00 Client Terminated Unexpectedly.");
    const int before = link.connects;
    // The retry time is 60 s, checked only on clientTick against the rig's clock. At 59 s after
    // the drop no reconnect happens, and at 60 s exactly one does.
    rig.clock.advance(59000);
    mqtt.clientTick();
    EXPECT_EQ(link.connects, before);
    rig.clock.advance(1000);
    mqtt.clientTick();
    EXPECT_EQ(link.connects, before + 1);
}

} // namespace
} // namespace devctl::mqtt

namespace devctl::mqtt {
namespace {

TEST_F(MqttModuleTest, AnEmptyCloudHostOnlyLogsTheStart) {
    // With no cloud host set, the first tick only logs the start and no link runs. Later ticks and
    // a stop add no lines.
    EXPECT_TRUE(lines(Memo::MqttCloud).empty());
    mqtt.cloudTick(); // the window's first tick starts the link
    mqtt.cloudTick();
    const auto& cloud = lines(Memo::MqttCloud);
    ASSERT_EQ(cloud.size(), 1U);
    EXPECT_EQ(cloud[0], "12-13 14:00:00  ----MQ_Auto_Start");
    EXPECT_FALSE(mqtt.cloudStarted());
    mqtt.cloudStop(); // nothing to stop
    EXPECT_EQ(lines(Memo::MqttCloud).size(), 1U);
}

TEST_F(MqttModuleTest, CloudSettingsAreSectionCloud) {
    // Before any load the port is 61613. Each [Cloud] key is read by loadSettings and written back
    // by saveSettings under the same name.
    EXPECT_EQ(mqtt.cloud().port, 61613);
    load("[Cloud]\nHost=mq.example\nPort=61614\nLogin=kiosk\nPasscode=pw\nQueue=orders\n");
    EXPECT_EQ(mqtt.cloud().host, "mq.example");
    EXPECT_EQ(mqtt.cloud().port, 61614);
    EXPECT_EQ(mqtt.cloud().login, "kiosk");
    EXPECT_EQ(mqtt.cloud().passcode, "pw");
    EXPECT_EQ(mqtt.cloud().queue, "orders");
    IniFile ini(rig.dir.path() + "/saved.ini");
    mqtt.saveSettings(ini);
    EXPECT_EQ(ini.readString("Cloud", "Host", ""), "mq.example");
    EXPECT_EQ(ini.readInt("Cloud", "Port", 0), 61614);
    EXPECT_EQ(ini.readString("Cloud", "Passcode", ""), "pw");
    EXPECT_EQ(ini.readString("Cloud", "Queue", ""), "orders");
}

TEST_F(MqttModuleTest, StoppingAndStartingTheCloudLinkIsLogged) {
    // A broker that refuses connections: the link runs and retries.
    auto closed = test::listenOnLoopback(1);
    ::close(closed.fd);
    load("[Cloud]\nHost=127.0.0.1\nPort=" + std::to_string(closed.port) +
         "\nPasscode=never-shown\nQueue=orders\n");
    mqtt.cloudTick(); // the window starts a configured link by itself
    ASSERT_TRUE(mqtt.cloudStarted());
    const std::int64_t before = rig.clock.monotonicMs();
    mqtt.cloudStop();
    EXPECT_FALSE(mqtt.cloudStarted());
    // Stopping the link takes at least 1000 ms on the rig's monotonic clock.
    EXPECT_GE(rig.clock.monotonicMs() - before, 1000);
    mqtt.cloudStart();
    EXPECT_TRUE(mqtt.cloudStarted());
    // The threads' status texts come between these lines.
    std::vector<std::string> steps;
    // Only the three step lines are collected, so the threads' status lines between them don't
    // disturb the order check.
    for (const auto& line : lines(Memo::MqttCloud)) {
        for (const char* step : {"----MQ_Auto_Start", "----MQ_Auto_Stop", "--Create Stomp"}) {
            if (line.ends_with(step)) {
                steps.push_back(step);
            }
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"----MQ_Auto_Start", "--Create Stomp", "----MQ_Auto_Stop",
                                        "----MQ_Auto_Start", "--Create Stomp"}));
    IniFile ini(rig.dir.path() + "/devctl.ini");
    // shutdown also stops the link. Afterwards no line in any memo may contain the passcode.
    mqtt.shutdown(ini);
    EXPECT_FALSE(mqtt.cloudStarted());
    for (const auto& [memo, all] : rig.memo.lines) {
        for (const auto& line : all) {
            EXPECT_EQ(line.find("never-shown"), std::string::npos) << line;
        }
    }
}

} // namespace
} // namespace devctl::mqtt
