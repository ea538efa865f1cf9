// The program's window with its MQTT page: the broker and the client start with the devices at
// slow tick 100, a wireless device (mosquitto_sub) joins and gets the panel topic the page
// publishes, shows in the registry, and shows offline once it is killed without a goodbye.

#include "app/shell/mainwindow.h"
#include "messaging/mqtt/module.h"
#include "messaging/mqtt/qt/mqtt_page.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <QTcpServer>
#include <csignal>
#include <gtest/gtest.h>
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

} // namespace
} // namespace devctl
