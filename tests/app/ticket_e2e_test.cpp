// The controller with the simulated label printer on loopback and a front-end on loopback: a
// ticket whose remark holds quotes and a line break, as the front-end writes it in JSON, is
// printed and answered.

#include "app/modules.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "tests/app/kiosk_support.h"

#include <gtest/gtest.h>
#include <memory>

namespace devctl {
namespace {

using test::FrontEnd;
using test::kKey;
using test::NullView;
using test::pumpUntil;
using test::QtPlatform;

class TicketKioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        printer = std::make_unique<test::ChildProcess>(
            "devctl-sim-label-printer",
            std::vector<std::string>{"--port", "0", "--out", dir.path()});
        const std::string prefix = "label printer: listening on 127.0.0.1:";
        const auto listening = printer->lineStartingWith(prefix);
        ASSERT_TRUE(listening);
        const std::string port =
            listening->substr(prefix.size(), listening->find(',') - prefix.size());
        std::string ini =
            "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
            "\nSignKey=" + kKey + "\n[LabelPrinter]\nOutput=127.0.0.1:" + port + "\n";
        ini += test::slotsOff({1, 2, 3, 4, 5, 6, 7, 8});
        test::writeFile(dir.file("devctl.ini"), ini);
        controller =
            std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
        controller->logger.setMemoSink(&memo);
        controller->formCreate();
        for (int i = 0; i < 60; ++i) {
            clock.advance(100);
            controller->loop.slowTick();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(pumpUntil([this] { return controller->frontend().posLinkUp(); }));
    }
    void TearDown() override {
        if (HasFailure()) {
            printer->lineStartingWith("(the rest of the output)");
            for (const auto& l : printer->seen) {
                std::cerr << "printer: " << l << "\n";
            }
            for (const auto& l : memo.lines[Memo::RunLog]) {
                std::cerr << "run: " << l << "\n";
            }
        }
        controller.reset();
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 9, 0, 0, 0})};
    NullView view;
    QtPlatform platform;
    test::RecordingMemo memo;
    FrontEnd frontEnd;
    std::unique_ptr<test::ChildProcess> printer;
    std::unique_ptr<Controller> controller;
};

TEST_F(TicketKioskTest, ATicketWithQuotesAndALineBreakIsPrintedAndAnswered) {
    frontEnd.send(R"({"cmd":4,"URL":"33000020596235","Number":"33000020596235",)"
                  R"("Sitename":"Demo","Name":"Item:Adult","TicketType":"Type:Once",)"
                  R"("Price":"Price:1.00","Count":"Count:1","explain":"Note: \"VIP\"\nback",)"
                  R"("validityperiod":"Till:2030-01-01","Printtime":""})");
    ASSERT_TRUE(pumpUntil([this] { return frontEnd.find(4) != nullptr; }));
    EXPECT_EQ(frontEnd.find(4)->getString("result_code"), "400");
    const auto printed = printer->lineStartingWith("label printer: label 1 printed to ");
    ASSERT_TRUE(printed);
    // Title, number line, six rows of two texts, the print-time line and the code image.
    EXPECT_NE(printed->find("(16 graphics, 1 copies, 0 unknown commands)"), std::string::npos)
        << *printed;
}

} // namespace
} // namespace devctl
