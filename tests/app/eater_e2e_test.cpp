// The controller with the simulated ticket eater on its pseudo-terminal and the demo deposit
// service on loopback, both real programs; the eater's page gives the module its socket and its
// page printer, as in the program. A whole deposit: the link comes up, the shop data arrive, a
// deposit starts, tickets are counted, it ends and the receipt prints (to a PDF file, read back).

#include "app/modules.h"
#include "core/codec.h"
#include "core/qt/module_page.h"
#include "devices/eater/module.h"
#include "devices/eater/qt/eater_page.h"
#include "devices/printer/readback.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <QTcpServer>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace devctl {
namespace {

using test::freePort;
using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

class EaterKioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freePort();
        eaterSim =
            std::make_unique<test::ChildProcess>("devctl-sim-eater", std::vector<std::string>{});
        service = std::make_unique<test::ChildProcess>(
            "devctl-deposit-service",
            std::vector<std::string>{"--port", std::to_string(port), "--heartbeat-ms", "600000"});
        const auto pty = eaterSim->lineStartingWith("PTY ");
        ASSERT_TRUE(pty);
        ASSERT_TRUE(service->lineStartingWith("listening on"));
        std::string ini = "[Config]\nSaveTicketPort=" + std::to_string(port) +
                          "\n[SerialPorts]\nCOM7=" + pty->substr(4) +
                          "\n[ConfigComm7]\nComm7Use=1\n";
        ini += test::slotsOff({1, 2, 3, 4, 5, 6, 8});
        ini += printer.iniSections();
        test::writeFile(dir.file("devctl.ini"), ini);
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->logger.setMemoSink(&memo);
        controller->formCreate();
        eater = controller->module<eater::EaterModule>();
        ASSERT_NE(eater, nullptr);
        // The window makes the page of every module by its name.
        const PageFactory* make = findPage(eater->name());
        ASSERT_NE(make, nullptr);
        page.reset(static_cast<eater::EaterPage*>((*make)(*eater, nullptr)));
        page->pagePrinter->setPdfOutput(dir.file("receipt.pdf"), 300);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (auto* sim : {eaterSim.get(), service.get()}) {
                sim->lineStartingWith("(the rest of the output)", 200);
                for (const auto& l : sim->seen) {
                    std::cerr << "sim: " << l << "\n";
                }
            }
            for (const auto& [m, lines] : memo.lines) {
                for (const auto& l : lines) {
                    std::cerr << "memo: " << l << "\n";
                }
            }
        }
        controller.reset();
        page.reset();
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(100);
            controller->loop.slowTick();
            QCoreApplication::processEvents();
        }
    }
    // Runs the program until the simulator prints a line starting with `prefix`.
    std::optional<std::string> awaitLine(test::ChildProcess& sim, const std::string& prefix) {
        std::optional<std::string> line;
        pumpUntil([&] { return (line = sim.lineStartingWith(prefix, 0)).has_value(); });
        return line;
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 0})};
    NullView view;
    QtPlatform platform;
    test::RecordingMemo memo;
    test::UnreachablePrinter printer;
    int port = 0;
    std::unique_ptr<test::ChildProcess> eaterSim;
    std::unique_ptr<test::ChildProcess> service;
    std::unique_ptr<Controller> controller;
    eater::EaterModule* eater = nullptr;
    std::unique_ptr<eater::EaterPage> page;
};

TEST_F(EaterKioskTest, AWholeDepositFromStartToReceipt) {
    ticks(100); // the slots open at slow tick 100; the link connected at 54
    ASSERT_TRUE(controller->serialSlots().isOpen(7));
    ASSERT_TRUE(awaitLine(*service, "connected"));
    const auto hello = awaitLine(*service, R"(RECV {"cmd":"Heartbeat")");
    ASSERT_TRUE(hello);
    EXPECT_NE(hello->find(R"("sn":"1001")"), std::string::npos) << *hello;

    // Its heartbeat finds devctl without shop data: "times", then the service's "init".
    service->say("heartbeat");
    ASSERT_TRUE(awaitLine(*service, R"(RECV {"cmd":"times")"));
    ASSERT_TRUE(
        awaitLine(*service, R"(RECV {"cmd":"init","dev":"6660CCCC","msg":"","result":"400")"));
    EXPECT_EQ(eater->link().receipt().deviceName, "E01");

    service->say("start");
    ASSERT_TRUE(awaitLine(*eaterSim, "RX BA 03 01 01 02  enable counting"));
    eaterSim->say("feed 250");
    eaterSim->say("feed 50");
    ASSERT_TRUE(awaitLine(*service, "COUNT 250"));
    ASSERT_TRUE(awaitLine(*service, "COUNT 300"));
    eaterSim->say("jam on");
    ASSERT_TRUE(awaitLine(*service, "EATER paper fault"));
    eaterSim->say("jam off");
    ASSERT_TRUE(awaitLine(*service, "EATER paper fault cleared"));

    service->say("end");
    ASSERT_TRUE(awaitLine(*eaterSim, "RX BA 03 01 00 01  disable counting"));
    ASSERT_TRUE(awaitLine(*eaterSim, "RX BA 02 03 03  clear count"));
    ASSERT_TRUE(awaitLine(*service, "RECEIPT 300 tickets printed by devctl"));
    EXPECT_EQ(eater->link().receipt().receiptNumber, "R00000001");

    const std::string pdf = dir.file("receipt.pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::string text = printer::readback::commandOutput("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("300"), std::string::npos) << text;
    EXPECT_NE(text.find("R00000001"), std::string::npos) << text;
    EXPECT_NE(text.find("2099-12-31"), std::string::npos) << text;
    printer::readback::commandOutput("pdftoppm -r 300 -png -singlefile '" + pdf + "' '" +
                                     dir.file("receipt") + "'");
    EXPECT_EQ(printer::readback::decodedCode(dir.file("receipt.png")), "R00000001");
    // The page shows the link up and the last receipt.
    page->refresh();
    EXPECT_EQ(page->labSaveTicket->text().toStdString(),
              "127.0.0.1:" + std::to_string(port) + " OK!");
    EXPECT_TRUE(page->labReceipt->text().startsWith(QStringLiteral("No=R00000001  Ticket=300")))
        << page->labReceipt->text().toStdString();
    if (const char* shots = std::getenv("DEVCTL_SHOT_DIR")) {
        page->resize(900, 160);
        page->grab().save(QString::fromLocal8Bit(shots) + "/page-tabTicketSave-deposit.png");
    }
    if (const char* keep = std::getenv("DEVCTL_KEEP_OUTPUT")) {
        std::filesystem::copy_file(dir.file("receipt.png"), std::string(keep) + "/receipt.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

TEST_F(EaterKioskTest, TheLinkComesBackAfterTheServiceDropsIt) {
    ticks(60);
    ASSERT_TRUE(awaitLine(*service, "connected"));
    ASSERT_TRUE(pumpUntil([&] { return eater->link().connected(); }));
    service.reset(); // the service ends
    ASSERT_TRUE(pumpUntil([&] { return !eater->link().connected(); }));
    service = std::make_unique<test::ChildProcess>(
        "devctl-deposit-service", std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(service->lineStartingWith("listening on"));
    ticks(33); // the next round of the connect schedule
    const auto hello = awaitLine(*service, R"(RECV {"cmd":"Heartbeat")");
    ASSERT_TRUE(hello);
    EXPECT_NE(hello->find(R"("sn":"1002")"), std::string::npos) << *hello;
}

// The service sends what no service should: bytes that are no text, a message larger than any
// the link takes, one nested 70,000 levels deep and plain text. Each is dropped with its
// error-log line, and the link goes on: the service's next question is answered.
TEST_F(EaterKioskTest, GarbageFromTheServiceIsLoggedAndTheLinkGoesOn) {
    ticks(60);
    ASSERT_TRUE(awaitLine(*service, "connected"));
    ASSERT_TRUE(pumpUntil([&] { return eater->link().connected(); }));
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    struct Case {
        const char* what;
        std::string command; // to the service
        std::string logged;
    };
    const Case cases[] = {
        {"bytes that are no text", "bytes 00 FF 80 13 FE 0D 0A 7F",
         "SaveTicketRead text that is no JSON object, 8 bytes discarded"},
        {"a message of 1 MB", R"({"cmd":"Heartbeat","msg":")" + std::string(1 << 20, 'x') + R"("})",
         "SaveTicketRead buffer overflow, "},
        {"a message nested 70,000 deep", R"({"cmd":"init","msg":)" + deep + "}",
         "SaveTicketRead object nested too deep, "},
        {"plain text", "bytes " + toHex("HTTP/1.1 400 Bad Request\r\n", " "),
         "SaveTicketRead text that is no JSON object, 26 bytes discarded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memo.lines.clear();
        service->say(c.command);
        service->say(R"({"cmd":"ReadCard","dev":"6660CCCC","msg":"","sn":"77"})");
        ASSERT_TRUE(awaitLine(*service, R"(RECV {"cmd":"ReadCard")"));
        const auto& log = memo.lines[Memo::RunLog];
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(c.logged) != std::string::npos;
        }));
        EXPECT_TRUE(eater->link().connected());
    }
    EXPECT_EQ(eater->link().pendingBytes(), 0U);
}

} // namespace
} // namespace devctl
