// The controller with its forwarder page's sockets, four simulated ticket machines and their
// forwarding server on loopback, and a simulated V2 device on a pseudo-terminal.

#include "app/modules.h"
#include "core/codec.h"
#include "devices/v2/frame.h"
#include "messaging/forwarder/qt/forwarder_page.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace devctl {
namespace {

using test::ChildProcess;
using test::freePort;
using test::FrontEnd;
using test::kKey;
using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

// Everything the simulator printed so far, read without waiting.
const std::vector<std::string>& drained(ChildProcess& sim) {
    // A zero wait makes the call return at once; it only collects what the simulator has printed
    // so far into `seen`, and the prefix serves only to make that read.
    sim.lineStartingWith("\x01", 0);
    return sim.seen;
}

// Counts every line printed since the simulator started, not only those after some step, so a test
// can check that a reply came exactly once.
std::size_t countLines(ChildProcess& sim, const std::string& prefix) {
    const auto& lines = drained(sim);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Runs four ticket machines, with devctl as their local peer, and their forwarding server in one
// simulator, plus a V2 device on a pseudo-terminal, all against one controller and its forwarder
// page.
class ForwarderKioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machines connect to devctl on this port, while `--server-port 0` has the simulator
        // choose the forwarding server's port, which is read back from its listening line.
        const int localPort = freePort();
        machines = std::make_unique<ChildProcess>(
            "devctl-sim-ticketer",
            std::vector<std::string>{"--devctl-port", std::to_string(localPort), "--server-port",
                                     "0", "--machines", "4"});
        device = std::make_unique<ChildProcess>("devctl-sim-v2", std::vector<std::string>{});
        const auto server = machines->lineStartingWith("SERVER listening on 127.0.0.1:");
        const auto pty = device->lineStartingWith("PTY ");
        ASSERT_TRUE(server && pty);
        std::string ini =
            "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
            "\nSignKey=" + kKey + "\n[SerialPorts]\nCOM5=" + pty->substr(4) +
            "\n[Ticketer]\nLocalPort=" + std::to_string(localPort) +
            "\nRemoteHost=127.0.0.1\nRemotePort=" + server->substr(30) +
            "\n[DeviceServers]\nGprsPort=" + std::to_string(freePort()) +
            "\nSellerPort=" + std::to_string(freePort()) + "\n" + printer.iniSections();
        // Slot 5 stays on because it is COM5, where the V2 device is.
        ini += test::slotsOff({1, 2, 3, 4, 6, 8});
        test::writeFile(dir.file("devctl.ini"), ini);
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->logger.setMemoSink(&memo);
        // The page is made from the controller's forwarder module before `formCreate`, so it holds
        // a reference into the controller.
        page = std::make_unique<forwarder::ForwarderPage>(
            *controller->module<forwarder::ForwarderModule>(), nullptr);
        controller->formCreate();
        // The serial slots open at slow tick 100.
        ticks(100);
        ASSERT_TRUE(controller->serialSlots().isOpen(5));
        // Machine 4 and link 3 connect last, so each test starts with all four machines and all
        // three server links up.
        ASSERT_FALSE(waitFor(*machines, "MACHINE 4 (0A000004) connected to devctl").empty());
        ASSERT_FALSE(waitFor(*machines, "SERVER link 3 connected").empty());
    }
    void TearDown() override {
        if (HasFailure()) {
            for (auto* sim : {machines.get(), device.get()}) {
                for (const auto& l : drained(*sim)) {
                    std::cerr << "sim: " << l << "\n";
                }
            }
            for (const auto& l : memo.lines[Memo::Debug]) {
                std::cerr << "debug: " << l << "\n";
            }
        }
        // The page goes first because it refers to a module that the controller owns.
        page.reset();
        controller.reset();
    }
    // Runs the program, its status loop included, until the simulator printed a line containing
    // `text`; returns it.
    std::string waitFor(ChildProcess& sim, const std::string& text) {
        std::string found;
        // Each round advances the virtual clock by one slow tick and scans every line printed so
        // far, so an earlier match also counts. On timeout `found` stays empty, which callers
        // check.
        pumpUntil([&] {
            ticks(1);
            for (const auto& line : drained(sim)) {
                if (line.find(text) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(100);
            controller->loop.slowTick();
            QCoreApplication::processEvents();
        }
    }
    // The link of the forwarding server a device's frame arrived on.
    std::string linkOf(const std::string& device) {
        const std::string line = waitFor(*machines, "(device " + device + ")");
        const auto on = line.find(" on link ");
        // " on link " is 9 characters long, and the link's name is taken as the single character
        // after it.
        return on == std::string::npos ? "" : line.substr(on + 9, 1);
    }

    test::TempDir dir;
    test::UnreachablePrinter printer;
    VirtualClock clock{fromLocalTime({2026, 12, 13, 10, 0, 0, 0})};
    NullView view;
    QtPlatform platform;
    FrontEnd frontEnd;
    test::RecordingMemo memo;
    std::unique_ptr<ChildProcess> machines;
    std::unique_ptr<ChildProcess> device;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<forwarder::ForwarderPage> page;
};

// There are three server links for four machines, so the fourth shares A's link; the answer to it
// arrives on A and reaches machine 1, which reports it is not its own.
TEST_F(ForwarderKioskTest, FourMachinesThreeSlotsAndAnswersBackToTheirMachines) {
    machines->say("all");
    const std::string a = linkOf("0A000001");
    const std::string b = linkOf("0A000002");
    const std::string c = linkOf("0A000003");
    EXPECT_EQ(linkOf("0A000004"), a) << "the fourth machine goes through A";
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    for (const char* m : {"MACHINE 1 (0A000001) got ECEC0000", "MACHINE 2 (0A000002) got ECEC0000",
                          "MACHINE 3 (0A000003) got ECEC0000"}) {
        const std::string line = waitFor(*machines, m);
        EXPECT_TRUE(line.ends_with(": for me")) << line;
    }
    // The answer to the fourth machine comes back on A's link and goes to A's machine.
    EXPECT_TRUE(
        waitFor(*machines, "MACHINE 1 (0A000001) got ECEC00000A000004").ends_with("NOT FOR ME"));
    // Each slot keeps the serial number of the machine whose frame took it, in order of arrival.
    const auto& slots = controller->module<forwarder::ForwarderModule>()->relay().slots();
    EXPECT_EQ(slots[0].sn, "0A000001");
    EXPECT_EQ(slots[1].sn, "0A000002");
    EXPECT_EQ(slots[2].sn, "0A000003");
    page->refresh();
    for (QPushButton* b : page->btnTicketer) {
        EXPECT_TRUE(b->isEnabled());
    }
    EXPECT_EQ(page->btnTicketer[1]->toolTip(), QStringLiteral("0A000002"));
}

// A block that is not a frame is forwarded on link A and claims no slot of its own.
TEST_F(ForwarderKioskTest, ABlockThatIsNoFrameGoesThroughA) {
    machines->say("send 1");
    const std::string a = linkOf("0A000001");
    machines->say("raw 3 hello");
    const std::string line = waitFor(*machines, toHex("hello") + " on link");
    EXPECT_NE(line.find("on link " + a + " (no frame)"), std::string::npos) << line;
    EXPECT_FALSE(waitFor(*machines, "MACHINE 1 (0A000001) got " + toHex("ACK hello")).empty());
    // Only machine 1 sent a frame, so slot 1 stays empty even after machine 3's block.
    EXPECT_EQ(controller->module<forwarder::ForwarderModule>()->relay().slots()[1].sn, "");
}

TEST_F(ForwarderKioskTest, TheV2DeviceIsAnsweredOnItsSlot) {
    device->say("update 7");
    const std::string reply = waitFor(*device, "RX ");
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply.find("a reply, data 8, ok, addressed to this device"), std::string::npos)
        << reply;
    // Each tick is followed by 40 ms of real event processing; the condition never holds, so this
    // only gives a second reply time to appear.
    for (int i = 0; i < 5; ++i) {
        ticks(1);
        pumpUntil([] { return false; }, 40);
    }
    // The device made two requests and the first was superseded, so exactly one answer is
    // expected.
    EXPECT_EQ(countLines(*device, "RX "), 1U) << "the superseded request is not answered";
}

} // namespace
} // namespace devctl
