// The MQTT service in the program's shape: the module with its page on the offscreen platform,
// its broker on its own thread on a loopback port, its client on the window's thread, and
// mosquitto_sub as a wireless device. Its picture goes to DEVCTL_SHOT_DIR when set.

#include "core/inifile.h"
#include "core/lang.h"
#include "messaging/des.h"
#include "messaging/mqtt/qt/mqtt_page.h"
#include "support/module_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace devctl::mqtt {
namespace {

// A loopback port of its own for each run, so parallel runs do not meet.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class MqttPageTest : public ::testing::Test {
  protected:
    MqttPageTest() {
        setLanguage(Language::GB);
        IniFile ini(rig.dir.path() + "/devctl.ini");
        ini.loadText("[SERVER]\nPort=" + std::to_string(port) + "\n");
        mqtt.loadSettings(ini);
    }
    // Runs the window's events until `done` or 10 s.
    template <class F> bool waitFor(F done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            page.refresh();
        }
        return done();
    }
    std::string portArg() const { return " -p " + std::to_string(port); }

    test::ModuleEnvRig rig{fromLocalTime({2026, 12, 13, 14, 0, 0, 0})};
    int port = freePort();
    MqttModule mqtt{rig.env};
    TFMqttServer page{mqtt, nullptr};
};

TEST_F(MqttPageTest, StartsTheBrokerAndItsClientWhichSubscribesToTheServerTopics) {
    page.btnMqSvrStart->click();
    ASSERT_TRUE(waitFor([&] { return mqtt.clientOnline(); }));
    ASSERT_TRUE(waitFor([&] { return page.SClientsTxt->text() == QStringLiteral("1"); }));
    EXPECT_EQ(page.SEnableTxt->text(), QStringLiteral("YES"));
    EXPECT_FALSE(page.btnMqSvrStart->isEnabled());
    EXPECT_EQ(page.COnlineTxt->text(), QStringLiteral("YES"));
    EXPECT_TRUE(page.ClientIDTxt->text().startsWith(QStringLiteral("SVR_")));
    EXPECT_EQ(page.ClientIDTxt->text().size(), 12);
    const auto& client = rig.memo.lines[Memo::MqttClient];
    ASSERT_GE(client.size(), 2u);
    EXPECT_EQ(client[0], "--14:00:00 Client is enabled.");
    EXPECT_EQ(client[1].substr(10), " Client is online.");
    const auto& server = rig.memo.lines[Memo::MqttServer];
    EXPECT_NE(std::find_if(server.begin(), server.end(),
                           [](const std::string& l) {
                               return l.ends_with("Login success! Username \"admin\" Password "
                                                  "\"***\".");
                           }),
              server.end());
    // The session listing shows the nine server topics, acknowledged.
    ASSERT_TRUE(waitFor([&] {
        const auto lines = mqtt.clientSessionListing();
        return lines.size() == 6 + defaultTopics().size() && lines.back().ends_with(" Acked.");
    }));
    EXPECT_EQ(page.tblDevices->rowCount(), 1);
    // With detailed logging the client listing shows devctl's own client.
    page.chkShowSvrLog->setChecked(true);
    page.btnShowClient->click();
    EXPECT_TRUE(page.mmoClientList->toPlainText().startsWith(QStringLiteral("--Client=SVR_")))
        << page.mmoClientList->toPlainText().toStdString();
    EXPECT_EQ(page.tblDevices->item(0, 3)->text(), QStringLiteral("YES"));
}

TEST_F(MqttPageTest, AV2FrameForChannel10ReachesItsDeviceAsFourPlusNBytesThatDecryptBack) {
    page.btnMqSvrStart->click();
    ASSERT_TRUE(waitFor([&] { return mqtt.clientOnline(); }));
    std::string received;
    std::thread device([&] {
        FILE* p = popen(("timeout 10 mosquitto_sub" + portArg() +
                         " -u admin -P qzeb5871 -i 0A0B0C0D -t DVES/0A0B0C0D -C 1 -F %x")
                            .c_str(),
                        "r");
        char line[1024];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            received += line;
        }
        pclose(p);
    });
    ASSERT_TRUE(waitFor([&] { return mqtt.registry().size() == 2; }));
    ASSERT_TRUE(waitFor([&] {
        return !rig.memo.lines[Memo::MqttServer].empty() &&
               rig.memo.lines[Memo::MqttServer].back().find(
                   "Subscription Approval \"DVES/0A0B0C0D\"") != std::string::npos;
    }));
    std::string frame(64, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<char>(0xEC + i);
    }
    EXPECT_TRUE(rig.env.calls.deliver(kDeliveryName, 0x0A0B0C0D, frame));
    ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
    device.join();
    const std::string payload = des::hexToBytes(received.substr(0, received.find('\n')));
    ASSERT_EQ(payload.size(), 4u + 64u + 8u);
    EXPECT_EQ(payload.substr(0, 4), "\xEB\xEB\xEB\xEB");
    EXPECT_EQ(des::payloadDecryptSalted("", payload.substr(4)), frame);
    const auto& sends = rig.memo.lines[Memo::MqttSends];
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0], "To=DVES/0A0B0C0D");
    EXPECT_TRUE(sends[1].starts_with("SendEnHex=ECEDEEEF"));

    if (const char* dir = std::getenv("DEVCTL_SHOT_DIR")) {
        page.resize(1100, 760);
        page.refresh();
        page.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/mqtt_page.png"));
    }
}

// Counts the style changes a widget is told of: each new style sheet of it or a parent.
class StyleChanges : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::StyleChange ? 1 : 0;
        return false;
    }
    int count = 0;
};

// The status loop refreshes the page ten times a second; the green panels of a running broker
// and client keep their style sheet rather than being polished anew each time.
TEST_F(MqttPageTest, RefreshesWithoutAChangeLeaveThePanelsStylesAlone) {
    page.btnMqSvrStart->click();
    ASSERT_TRUE(waitFor([&] { return mqtt.clientOnline(); }));
    page.refresh();
    ASSERT_TRUE(page.RzPanel11->styleSheet().contains(QStringLiteral("rgb(0,250,0)")));
    StyleChanges changes;
    page.RzPanel11->installEventFilter(&changes);
    page.RzPanel12->installEventFilter(&changes);
    for (int i = 0; i < 10; ++i) {
        page.refresh();
    }
    EXPECT_EQ(changes.count, 0);
    page.btnMqSvrStop->click();
    page.refresh();
    EXPECT_TRUE(page.RzPanel11->styleSheet().isEmpty());
    EXPECT_GT(changes.count, 0);
}

TEST_F(MqttPageTest, WithoutTheClientAFrameIsNotDelivered) {
    EXPECT_FALSE(rig.env.calls.deliver(kDeliveryName, 1, std::string(64, '\0')));
}

TEST_F(MqttPageTest, CaptionsFollowTheLanguage) {
    const std::vector<std::tuple<Language, const char*, const char*>> cases = {
        {Language::GB, "本地服务", "启动"},
        {Language::BIG5, "本地服務", "啟動"},
        {Language::English, "Local MQ Server", "Startup"},
    };
    for (const auto& [lang, panel, start] : cases) {
        setLanguage(lang);
        page.refresh();
        EXPECT_EQ(page.RzPanel11->title(), QString::fromUtf8(panel));
        EXPECT_EQ(page.btnMqSvrStart->text(), QString::fromUtf8(start));
    }
    setLanguage(Language::GB);
}

} // namespace
} // namespace devctl::mqtt
