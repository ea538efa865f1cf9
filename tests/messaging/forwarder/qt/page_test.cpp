// The forwarder's module and page on the offscreen platform: the slot buttons follow the
// machines' frames and the countdown, numbers learned from machines survive a reload of the
// settings unless the settings bring new ones, and a picture of the page (DEVCTL_SHOT_DIR).

#include "core/inifile.h"
#include "devices/v2/frame.h"
#include "messaging/forwarder/qt/forwarder_page.h"
#include "support/module_env.h"

#include <QApplication>
#include <QTcpServer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace devctl::forwarder {
namespace {

class ForwarderPageTest : public ::testing::Test, public test::ModuleEnvRig {
  protected:
    // The page is handed a reference to the module, so the module has to be built first; the rig
    // is created at a fixed local time, which keeps the clock's stamps the same on every run.
    ForwarderPageTest() : ModuleEnvRig(fromLocalTime({2026, 12, 13, 9, 0, 0, 0})) {
        // The forwarding server's port: nothing listens there, the links stay down.
        QTcpServer probe;
        // Listening on loopback makes the system pick a free port. The probe closes when the
        // constructor ends, which leaves remotePort naming a port with no listener.
        probe.listen(QHostAddress::LocalHost);
        settings.remotePort = probe.serverPort();
        settings.localPort = 0;
        module = std::make_unique<ForwarderModule>(env);
        page = std::make_unique<ForwarderPage>(*module, nullptr);
    }
    // The frame's second address becomes that slot's number. The buttons change only when refresh
    // is called, so each helper call ends with one.
    void machineSends(int position, std::uint32_t device) {
        module->machineEvents().received(position, v2::makeFrame({1, device}));
        page->refresh();
    }

    std::unique_ptr<ForwarderModule> module;
    std::unique_ptr<ForwarderPage> page;
};

TEST_F(ForwarderPageTest, SlotButtonsAreGreenWhileTheirMachinesAreActive) {
    EXPECT_EQ(page->objectName(), QStringLiteral("tabTicketer"));
    // Before any frame arrives, every slot button is disabled.
    for (QPushButton* b : page->btnTicketer) {
        EXPECT_FALSE(b->isEnabled());
    }
    EXPECT_EQ(page->btnTicketer[2]->text(), QStringLiteral("Ticketer C"));
    EXPECT_TRUE(page->btnStartTicket->isEnabled());
    machineSends(0, 0x0A000001);
    machineSends(1, 0x0A000002);
    EXPECT_TRUE(page->btnTicketer[0]->isEnabled());
    EXPECT_TRUE(page->btnTicketer[1]->isEnabled());
    EXPECT_FALSE(page->btnTicketer[2]->isEnabled());
    // The tooltip shows the device number as eight uppercase hex digits.
    EXPECT_EQ(page->btnTicketer[1]->toolTip(), QStringLiteral("0A000002"));
    EXPECT_FALSE(page->btnTicketer[0]->styleSheet().isEmpty());
    if (const char* shots = std::getenv("DEVCTL_SHOT_DIR")) {
        // Resizing and processing events lets the layout settle before the grab.
        page->resize(640, 200);
        QApplication::processEvents();
        page->grab().save(QString::fromLocal8Bit(shots) + "/tabTicketer.png");
    }
    // 180 countdown steps, one every 100 slow ticks.
    for (int i = 0; i < 180 * 100 + 1; ++i) {
        // The loop runs 18001 ticks, one more than 180 steps × 100 ticks, so the whole countdown
        // has passed.
        loop.slowTick();
    }
    page->refresh();
    // After the countdown the button is disabled and loses its style, but the tooltip keeps the
    // learned number.
    EXPECT_FALSE(page->btnTicketer[0]->isEnabled());
    EXPECT_TRUE(page->btnTicketer[0]->styleSheet().isEmpty());
    EXPECT_EQ(page->btnTicketer[0]->toolTip(), QStringLiteral("0A000001"));
}

TEST_F(ForwarderPageTest, LearnedNumbersSurviveAReloadUnlessTheSettingsChangeThem) {
    IniFile ini(dir.file("devctl.ini"));
    module->loadSettings(ini);
    machineSends(0, 0x0A000001);
    machineSends(1, 0x0A000002);
    // Reloading unchanged settings leaves the numbers learned from frames in place.
    module->loadSettings(ini);
    EXPECT_EQ(module->relay().slots()[0].sn, "0A000001");
    settings.ticketSN[1] = "0B000002";
    // A number that differs in the settings replaces slot B's number and resets its position to
    // -1, meaning no connection.
    module->loadSettings(ini);
    EXPECT_EQ(module->relay().slots()[0].sn, "0A000001");
    EXPECT_EQ(module->relay().slots()[1].sn, "0B000002");
    EXPECT_EQ(module->relay().slots()[1].position, -1);
}

TEST_F(ForwarderPageTest, DeviceServerPortsAreSettings) {
    IniFile ini(dir.file("devctl.ini"));
    module->loadSettings(ini);
    EXPECT_EQ(module->serverPorts().gprs, 48002);
    EXPECT_EQ(module->serverPorts().seller, 48003);
    ini.loadText("[DeviceServers]\nGprsPort=5001\nSellerPort=5002\n");
    module->loadSettings(ini);
    IniFile saved(dir.file("other.ini"));
    module->saveSettings(saved);
    EXPECT_EQ(saved.readInt("DeviceServers", "GprsPort", 0), 5001);
    EXPECT_EQ(saved.readInt("DeviceServers", "SellerPort", 0), 5002);
}

} // namespace
} // namespace devctl::forwarder
