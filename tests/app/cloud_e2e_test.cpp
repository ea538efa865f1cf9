// The program's window with a cloud broker configured: a RabbitMQ node with its STOMP plugin on
// loopback. The MQTT page starts the cloud link by itself, its receiver hears the sender's
// heartbeats, the status loop restarts the link once it has been silent for more than four
// checks, and the cloud's test message clears the silence.

#include "app/shell/mainwindow.h"
#include "core/codec.h"
#include "messaging/mqtt/module.h"
#include "messaging/mqtt/qt/mqtt_page.h"
#include "messaging/stomp/client.h"
#include "screens/attract/media.h"
#include "support/rabbitmq_rig.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <QImage>
#include <QTabWidget>
#include <QTcpServer>
#include <filesystem>
#include <gtest/gtest.h>

namespace devctl {
namespace {

using test::pumpUntil;

class CloudWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::RabbitRig::installed()) {
            GTEST_SKIP() << test::RabbitRig::missing();
        }
        ASSERT_TRUE(broker.start()) << test::readFile(broker.dir.file("node.out"));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int mqttPort = probe.serverPort();
        probe.close();
        test::writeFile(dir.file("devctl.ini"),
                        "[SERVER]\nPort=" + std::to_string(mqttPort) + "\nInnerServer=1\n" +
                            "[Cloud]\nHost=127.0.0.1\nPort=" + std::to_string(broker.stompPort) +
                            "\nLogin=guest\nPasscode=guest\nQueue=devctl.cloud\n" +
                            printer.iniSections() + test::slotsOff({1, 2, 3, 4, 5, 6, 7, 8}));
        // A picture for the attract screen, which opens while the test runs and would otherwise
        // stop at its warning box.
        std::filesystem::create_directories(attract::mediaFolder(dir.path()));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        picture.save(QString::fromStdString(attract::mediaFolder(dir.path()) + "/1.png"));
        window = std::make_unique<TfrmCtrlMain>(dir.path(), clock);
        page = dynamic_cast<mqtt::TFMqttServer*>(
            window->findChild<QWidget*>(QStringLiteral("TFMqttServer")));
        ASSERT_NE(page, nullptr);
    }
    mqtt::MqttModule& mqtt() { return *window->controller().module<mqtt::MqttModule>(); }
    int cloudLines(const char* utf8) const {
        const QString text = QString::fromUtf8(utf8);
        int n = 0;
        for (const QString& line : page->mmMQCloudLog->toPlainText().split(QLatin1Char('\n'))) {
            n += line.contains(text) ? 1 : 0;
        }
        return n;
    }
    // The silence counter counts every ten seconds of the window's clock.
    bool silentFor(int checks) {
        for (int i = 0; i < checks; ++i) {
            const int before = mqtt().cloudSilence();
            clock.advance(10000);
            if (!pumpUntil([&] { return mqtt().cloudSilence() == before + 1; })) {
                ADD_FAILURE() << "silence " << mqtt().cloudSilence() << " connected "
                              << mqtt().cloudConnected();
                return false;
            }
        }
        return true;
    }

    test::RabbitRig broker;
    test::TempDir dir;
    test::UnreachablePrinter printer;
    VirtualClock clock{fromLocalTime({2026, 12, 13, 14, 0, 0, 0})};
    std::unique_ptr<TfrmCtrlMain> window;
    mqtt::TFMqttServer* page = nullptr;
};

TEST_F(CloudWindowTest, TheLinkRunsIsRestartedWhenSilentAndTheTestMessageClearsTheSilence) {
    ASSERT_TRUE(pumpUntil([&] { return cloudLines("MQ RECE 已连接") == 1; }, 30000));
    EXPECT_EQ(cloudLines("----MQ_Auto_Start"), 1);
    EXPECT_EQ(cloudLines("--Create Stomp"), 1);
    ASSERT_TRUE(pumpUntil([&] { return cloudLines(" MQ SEND 已连接") == 1; }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return cloudLines("通道=LINK_") >= 1; }, 30000));
    page->refresh();
    EXPECT_FALSE(page->btnCloudStart->isEnabled());
    EXPECT_TRUE(page->btnCloudStop->isEnabled());
    if (const char* shots = std::getenv("DEVCTL_SHOT_DIR")) {
        auto* tab = window->findChild<QWidget*>(QStringLiteral("tsMqttSvr"));
        window->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentWidget(tab);
        window->resize(1300, 900);
        window->show();
        pumpUntil([] { return false; }, 300);
        tab->grab().save(QString::fromLocal8Bit(shots) + "/mqtt_page_cloud.png");
        page->pages->setCurrentIndex(1);
        tab->grab().save(QString::fromLocal8Bit(shots) + "/mqtt_page_cloud_log.png");
        page->pages->setCurrentIndex(0);
    }

    // Five silent checks: the status loop's check at n mod 2107 = 1113 restarts the link.
    ASSERT_TRUE(silentFor(5));
    for (int i = 0; i < 1113; ++i) {
        window->controller().loop.slowTick();
    }
    EXPECT_EQ(cloudLines("----MQ_Auto_Stop"), 1);
    EXPECT_EQ(cloudLines("----MQ_Auto_Start"), 2);
    ASSERT_TRUE(pumpUntil([&] { return cloudLines("MQ RECE 已连接") == 2; }, 30000));

    // The cloud's test message, in its envelope, clears the silence.
    stomp::StompClient cloud;
    cloud.setLogin("guest");
    cloud.setPasscode("guest");
    ASSERT_TRUE(cloud.connect("127.0.0.1", broker.stompPort)) << cloud.lastError();
    ASSERT_TRUE(cloud.send("/queue/devctl.cloud", "<MQHEAD>t=1</MQHEAD>TEST_MQ", false));
    cloud.disconnect();
    ASSERT_TRUE(pumpUntil([&] { return mqtt().cloudSilence() == 0; }, 30000));

    page->btnCloudStop->click();
    EXPECT_EQ(cloudLines("----MQ_Auto_Stop"), 2);
    EXPECT_FALSE(mqtt().cloudStarted());
    EXPECT_TRUE(page->btnCloudStart->isEnabled());
    const std::string cloudFile = test::readFile(window->controller().logger.logDir() + "/" +
                                                 window->controller().logger.fileName(2));
    EXPECT_NE(cloudFile.find(gbk("MQ RECE 已连接")), std::string::npos);
}

} // namespace
} // namespace devctl
