// The program's window with its MQTT page: the broker and the client start with the devices at
// slow tick 100, a wireless device (mosquitto_sub) joins and gets the panel topic the page
// publishes, shows in the registry, and shows offline once it is killed without a goodbye.

#include "app/shell/mainwindow.h"
#include "messaging/mqtt/module.h"
#include "messaging/mqtt/qt/mqtt_page.h"
#include "support/mqtt_raw_client.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <QImage>
#include <QTcpServer>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl {
namespace {

using test::pumpUntil;

class MqttWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        test::writeFile(dir.file("devctl.ini"), "[SERVER]\nPort=" + std::to_string(port) +
                                                    "\nInnerServer=1\n" + printer.iniSections());
        // The attract screen, which the status loop shows at tick 35, finds a picture: without
        // one it would warn in a modal box and stop the test.
        std::filesystem::create_directory(dir.file("YTJFiles"));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::black);
        ASSERT_TRUE(picture.save(QString::fromStdString(dir.file("YTJFiles/s1.png"))));
        window = std::make_unique<TfrmCtrlMain>(dir.path(), clock);
        for (int i = 0; i < 100; ++i) { // the devices and the MQTT service start at tick 100
            clock.advance(100);
            window->controller().loop.slowTick();
        }
        page = dynamic_cast<mqtt::TFMqttServer*>(
            window->findChild<QWidget*>(QStringLiteral("TFMqttServer")));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        if (device > 0) {
            kill(device, SIGKILL);
            waitpid(device, nullptr, 0);
        }
    }
    mqtt::MqttModule& mqtt() { return *window->controller().module<mqtt::MqttModule>(); }
    // The broker's log file.
    std::string brokerLog() {
        return test::readFile(window->controller().logger.logDir() + "/" +
                              window->controller().logger.fileName(3));
    }
    // A client subscribed to `filter` that has its SUBACK.
    std::unique_ptr<test::RawClient> subscriber(const std::string& id, const std::string& filter) {
        auto c = std::make_unique<test::RawClient>(port);
        c->write(test::connectPacket(id));
        EXPECT_EQ(c->read(4), kConnackAccepted);
        c->write(mqtt::encode(mqtt::Subscribe{1, {{filter, 0}}}));
        const auto acks = c->packets(1);
        EXPECT_TRUE(acks.size() == 1 && std::holds_alternative<mqtt::Suback>(acks[0]));
        return c;
    }
    // A connected client with a last will on `willTopic`.
    std::unique_ptr<test::RawClient> clientWithWill(const std::string& id,
                                                    const std::string& willTopic) {
        auto c = std::make_unique<test::RawClient>(port);
        mqtt::Connect connect;
        connect.clientId = id;
        connect.user = "admin";
        connect.password = "qzeb5871";
        connect.will = mqtt::Will{willTopic, "offline " + id};
        c->write(mqtt::encode(connect));
        EXPECT_EQ(c->read(4), kConnackAccepted) << id;
        return c;
    }
    // Every PUBLISH among `packets`, by topic, with its payload.
    static std::map<std::string, std::string> published(const std::vector<mqtt::Packet>& packets) {
        std::map<std::string, std::string> out;
        for (const auto& p : packets) {
            if (const auto* m = std::get_if<mqtt::Publish>(&p)) {
                out[m->topic] = m->payload;
            }
        }
        return out;
    }
    // The broker serves: a message published now reaches `watcher` (subscribed to `topic`).
    void stillServes(test::RawClient& watcher, const std::string& topic) {
        test::RawClient publisher(port);
        publisher.write(test::connectPacket("fault-publisher"));
        ASSERT_EQ(publisher.read(4), kConnackAccepted);
        publisher.write(mqtt::encode(mqtt::Publish{topic, "still serving"}));
        const auto got = published(watcher.packets(1));
        EXPECT_EQ(got.count(topic), 1U);
    }

    static inline const std::string kConnackAccepted{"\x20\x02\x00\x00", 4};
    // A wireless device: mosquitto_sub on the device's topic and the panel topic, its output in
    // a file.
    void startDevice() {
        device = fork();
        if (device == 0) {
            const std::string out = dir.file("device.out");
            freopen(out.c_str(), "w", stdout);
            const std::string p = std::to_string(port);
            execlp("mosquitto_sub", "mosquitto_sub", "-p", p.c_str(), "-u", "admin", "-P",
                   "qzeb5871", "-i", "0A0B0C0D", "-t", "csi/pnl/set/state/#", "-v", nullptr);
            _exit(127);
        }
    }

    test::TempDir dir;
    test::UnreachablePrinter printer;
    VirtualClock clock{fromLocalTime({2026, 12, 13, 14, 0, 0, 0})};
    std::unique_ptr<TfrmCtrlMain> window;
    mqtt::TFMqttServer* page = nullptr;
    int port = 0;
    pid_t device = -1;
};

TEST_F(MqttWindowTest, ADeviceJoinsGetsThePanelTopicAndGoesOfflineWhenKilled) {
    ASSERT_TRUE(pumpUntil([&] { return mqtt().clientOnline(); }));
    EXPECT_TRUE(mqtt().brokerRunning());
    startDevice();
    ASSERT_TRUE(pumpUntil([&] {
        window->controller().loop.slowTick();
        return page->tblDevices->rowCount() == 2;
    }));
    page->JTxt->setText(QStringLiteral("7"));
    page->btnClientSendON->click();
    ASSERT_TRUE(pumpUntil([&] {
        return test::readFile(dir.file("device.out")).find("csi/pnl/set/state/7 1\n") !=
               std::string::npos;
    }));
    kill(device, SIGKILL);
    waitpid(device, nullptr, 0);
    device = -1;
    ASSERT_TRUE(pumpUntil([&] {
        window->controller().loop.slowTick();
        for (int row = 0; row < page->tblDevices->rowCount(); ++row) {
            if (page->tblDevices->item(row, 0)->text() == QStringLiteral("0A0B0C0D")) {
                return page->tblDevices->item(row, 3)->text() == QStringLiteral("NO");
            }
        }
        return false;
    }));
    const std::string serverLog = test::readFile(window->controller().logger.logDir() + "/" +
                                                 window->controller().logger.fileName(3));
    EXPECT_NE(serverLog.find("Runing Server Local ..."), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find("Login success! Username \"admin\" Password \"***\"."),
              std::string::npos);
    EXPECT_EQ(serverLog.find("qzeb5871"), std::string::npos);
}

// Two hundred devices connect, each with a last will, and go away without a DISCONNECT, half of
// them with a reset: every will goes out once, the client count and the open sockets come back
// to what they were, and the broker serves on.
TEST_F(MqttWindowTest, TwoHundredClientsThatVanishLeaveNothingBehindAndTheirWillsGoOut) {
    ASSERT_TRUE(pumpUntil([&] { return mqtt().clientOnline(); }));
    const auto watcher = subscriber("fault-watcher", "fault/will/#");
    ASSERT_TRUE(pumpUntil([&] { return mqtt().brokerClients() == 2; })); // ours and the watcher
    // The broker runs in this process: its sockets are descriptors of ours.
    const auto descriptors = [] {
        const std::filesystem::directory_iterator fds("/proc/self/fd");
        return std::distance(std::filesystem::begin(fds), std::filesystem::end(fds));
    };
    const auto before = descriptors();
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(
            clientWithWill("vanish-" + std::to_string(i), "fault/will/" + std::to_string(i)));
    }
    ASSERT_TRUE(pumpUntil([&] { return mqtt().brokerClients() == 2 + kClients; }));
    for (int i = 0; i < kClients; ++i) {
        clients[static_cast<std::size_t>(i)]->vanish(i % 2 == 0);
    }
    const auto wills = watcher->packets(kClients);
    const auto byTopic = published(wills);
    EXPECT_EQ(wills.size(), static_cast<std::size_t>(kClients));
    ASSERT_EQ(byTopic.size(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
        const std::string topic = "fault/will/" + std::to_string(i);
        ASSERT_EQ(byTopic.count(topic), 1U) << topic;
        EXPECT_TRUE(byTopic.at(topic).ends_with("offline vanish-" + std::to_string(i)));
    }
    EXPECT_TRUE(pumpUntil([&] { return mqtt().brokerClients() == 2; })) << mqtt().brokerClients();
    EXPECT_TRUE(pumpUntil([&] { return descriptors() <= before; })) << descriptors() - before;
    stillServes(*watcher, "fault/will/after");
    EXPECT_TRUE(mqtt().clientOnline());
}

// A packet that announces the largest remaining length MQTT allows, and one just over the
// broker's limit: each is refused before its body is kept, logged, its connection closed (its
// last will goes out, as for any protocol error), and the others are served on.
TEST_F(MqttWindowTest, OversizedPacketsAreRefusedAndLoggedAndOthersAreServed) {
    ASSERT_TRUE(pumpUntil([&] { return mqtt().clientOnline(); }));
    const auto watcher = subscriber("fault-watcher", "fault/#");
    struct Case {
        const char* what;
        std::string bytes;
        std::string logged;
    };
    const std::size_t limit = mqtt::BrokerSettings{}.maxPacket;
    const Case cases[] = {
        {"remaining length at its maximum", std::string("\x30\xFF\xFF\xFF\x7F\x00\x01t", 8),
         "---- Failure Reported packet of 268435455 bytes above the limit of " +
             std::to_string(limit) + " from 127.0.0.1"},
        {"a packet over the limit",
         mqtt::encode(mqtt::Publish{"fault/big", std::string(limit, 'x')}),
         "---- Failure Reported packet of " + std::to_string(limit + 11) +
             " bytes above the limit of " + std::to_string(limit) + " from 127.0.0.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "oversize-" + std::to_string(++n);
        const auto client = clientWithWill(id, "fault/will/" + id);
        client->offer(c.bytes); // the broker may close before it took everything
        EXPECT_TRUE(client->closedByPeer());
        const auto got = published(watcher->packets(1));
        EXPECT_EQ(got.count("fault/will/" + id), 1U);
        EXPECT_EQ(got.count("fault/big"), 0U);
        ASSERT_TRUE(pumpUntil([&] { return brokerLog().find(c.logged) != std::string::npos; }))
            << brokerLog();
        stillServes(*watcher, "fault/after-" + id);
    }
    EXPECT_TRUE(pumpUntil([&] { return mqtt().brokerClients() == 2; }));
    EXPECT_TRUE(mqtt().clientOnline());
}

} // namespace
} // namespace devctl
