// The label printer library and its EPL2: the codec on its own, the library writing to a file,
// and the whole format-0 print over loopback TCP to the simulated printer, whose picture of the
// label is read back with zbarimg. Then the wristband (format 2, ZPL) and the OS-214 label
// (format 3, PPLA) the same way, through the real libraries.

#include "core/codec.h"
#include "core/lang.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/printer/code_image.h"
#include "devices/printer/module.h"
#include "libs/bpladll/zpl.h"
#include "libs/lkbsdk_epl/epl2.h"
#include "libs/lkbsdk_epl/lkbsdk_epl.h"
#include "libs/winppla/ppla.h"
#include "readback.h"
#include "support/child_process.h"
#include "support/fontconfig_leaks.h"
#include "support/memo.h"
#include "support/recording_frontend.h"
#include "support/recording_journal.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace devctl::printer {
namespace {

using epl2::Parser;
using raster::Bitmap;

void useProjectFonts() {
    setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1);
}

TEST(Epl2, GraphicsSurviveAnySplitOfTheStream) {
    Bitmap b = Bitmap::blank(13, 3);
    b.set(0, 0);
    b.set(12, 2);
    b.set(7, 1);
    const std::string stream = "N\nq832\nQ1216,B24\nD8\nS6\nZB\n" + epl2::graphicCommand(5, 9, b) +
                               "\x01junk\nP1\n^ee\r\n";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Parser p;
        auto events = p.feed(stream.substr(0, cut));
        const auto rest = p.feed(stream.substr(cut));
        events.insert(events.end(), rest.begin(), rest.end());
        ASSERT_EQ(events.size(), 2U) << cut;
        const epl2::Label& l = events[0].label;
        EXPECT_EQ(events[1].kind, Parser::Event::StatusAsked);
        EXPECT_EQ(l.width, 832);
        EXPECT_EQ(l.length, 1216);
        EXPECT_TRUE(l.blackMark);
        EXPECT_EQ(l.density, 8);
        EXPECT_EQ(l.speed, 6);
        EXPECT_TRUE(l.bottomFirst);
        EXPECT_EQ(l.copies, 1);
        ASSERT_EQ(l.graphics.size(), 1U);
        const raster::Graphic& g = l.graphics[0];
        EXPECT_EQ(g.x, 5);
        EXPECT_EQ(g.y, 9);
        EXPECT_EQ(g.bitmap.width, 16); // whole bytes
        EXPECT_TRUE(g.bitmap.at(0, 0) && g.bitmap.at(12, 2) && g.bitmap.at(7, 1));
        EXPECT_EQ(std::count(g.bitmap.black.begin(), g.bitmap.black.end(), true), 3);
        EXPECT_EQ(p.unknownCommands(), 1);
    }
}

TEST(Epl2, BmpAndRotation) {
    const raster::Bitmap code = drawCode("12345", 4, 3);
    const auto bmp = raster::readBmp(raster::bmpBytes(code));
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->width, code.width);
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width; ++x) {
            ASSERT_EQ(bmp->at(x, y), code.at(x, y));
        }
    }
    EXPECT_FALSE(raster::readBmp("BM not a picture"));
    // Turned counter-clockwise: the top-left pixel of a 3x2 picture ends at the bottom-left.
    Bitmap b = Bitmap::blank(3, 2);
    b.set(0, 0);
    const Bitmap r = raster::rotate90(b);
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.height, 3);
    EXPECT_TRUE(r.at(0, 2));
}

class LabelPrinterTest : public ::testing::Test {
  protected:
    LabelPrinterTest() {
        useProjectFonts();
        setLanguage(Language::GB);
        log.setMemoSink(&memo);
        env.programDir = dir.path();
        env.calls.offer("closeCardMouth", [this] { ++mouthClosed; });
    }
    frontend::Message ticket(const std::string& number = "33000020596235") {
        frontend::Message m;
        m.set("cmd", 4).set("URL", "33000020596235").set("Number", number);
        m.set("Sitename", gbk("乐途星城--测试门票")).set("Name", gbk("项目：成人票"));
        m.set("TicketType", gbk("票种:次票")).set("Price", gbk("价格:0.01元"));
        m.set("Count", gbk("次数:1")).set("explain", gbk("备注:扫描二维码入场"));
        m.set("validityperiod", gbk("有效期至:2019-10-08")).set("Printtime", "");
        // Received as a text, as from the front-end (none of these values needs escaping).
        return *frontend::Message::parse(m.serialize());
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 0})};
    Logger log{dir.path(), clock};
    devctl::test::RecordingMemo memo;
    DeviceStatuses statuses;
    StatusLoop loop{statuses};
    Settings settings;
    devctl::test::RecordingFrontend frontend;
    devctl::test::RecordingJournal journal;
    ModuleEnv env{clock, log, loop, loop.counters(), statuses, settings, frontend, journal, {}};
    int mouthClosed = 0;

    // The printer module with printers' outputs in devctl.ini: {section, output} pairs.
    std::unique_ptr<PrinterModule>
    printerModule(std::initializer_list<std::pair<const char*, std::string>> outputs) {
        auto module = std::make_unique<PrinterModule>(env);
        IniFile ini{dir.file("devctl.ini")};
        for (const auto& [section, output] : outputs) {
            ini.writeString(section, "Output", output);
        }
        module->loadSettings(ini);
        return module;
    }
};

TEST_F(LabelPrinterTest, FormatZeroOverLoopbackToTheSimulatedPrinter) {
    devctl::test::ChildProcess sim("devctl-sim-label-printer",
                                   {"--port", "0", "--out", dir.path()});
    const auto listening = sim.lineStartingWith("label printer: listening on 127.0.0.1:");
    ASSERT_TRUE(listening);
    const std::string port = listening->substr(38, listening->find(',') - 38);
    const auto module = printerModule({{"LabelPrinter", "127.0.0.1:" + port}});

    ASSERT_TRUE(frontend.deliver(ticket()));
    ASSERT_EQ(frontend.withCmd(4).size(), 1U);
    EXPECT_EQ(mouthClosed, 1);
    EXPECT_EQ(statuses.printer, 0);
    const auto printed = sim.lineStartingWith("label printer: label 1 printed to ");
    ASSERT_TRUE(printed) << memo.lines[Memo::RunLog].size();
    const std::string png = dir.path() + "/label-1.png";
    EXPECT_EQ(readback::decodedCode(png), "33000020596235");
    // Title, number line, six rows of two texts, the print-time line and the code image.
    EXPECT_NE(printed->find("(16 graphics, 1 copies, 0 unknown commands)"), std::string::npos)
        << *printed;
    if (const char* keep = std::getenv("DEVCTL_KEEP_OUTPUT")) {
        std::filesystem::copy_file(png, std::string(keep) + "/format0-label.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Paper out: the next status query says so and the ticket is not printed.
    sim.say("paperout");
    ASSERT_TRUE(sim.lineStartingWith("label printer: paper out"));
    clock.advance(10'000);
    frontend.deliver(ticket());
    EXPECT_EQ(statuses.printer, 1);
    EXPECT_EQ(frontend.withCmd(4).size(), 1U);
}

TEST_F(LabelPrinterTest, NoPrinterListeningIsNotConnected) {
    const auto module =
        printerModule({{"LabelPrinter", "127.0.0.1:1"}}); // nothing listens on port 1
    frontend.deliver(ticket());
    EXPECT_EQ(statuses.printer, -1);
    EXPECT_TRUE(frontend.sent.empty());
    EXPECT_NE(memo.lines[Memo::RunLog].back().find("not printed, PrintStauts=-1"),
              std::string::npos);
}

// Texts and pictures past an edge of the label are cut to it: a printer rejects a graphic at a
// position off the label and may then take the picture's bytes for commands.
TEST_F(LabelPrinterTest, GraphicsPastAnEdgeAreCutToTheLabel) {
    struct Case {
        const char* what;
        const char* sitename;
        int printX;
        std::size_t graphics; // sent, of the 16 of the ticket
    };
    const Case cases[] = {
        {"a 14-character title runs past the top", "乐途星城欢乐世界游乐中心测试", 0, 16},
        {"shifted past the right edge", "乐途星城", 400, 7},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string("label-") + std::to_string(&c - cases));
        const auto module = printerModule({{"LabelPrinter", file}});
        settings.printX = c.printX;
        frontend::Message m = ticket("N" + std::to_string(&c - cases));
        m.set("Sitename", gbk(c.sitename));
        ASSERT_TRUE(frontend.deliver(*frontend::Message::parse(m.serialize()))) << c.what;
        const auto events = Parser().feed(devctl::test::readFile(file));
        ASSERT_EQ(events.size(), 1U) << c.what;
        const epl2::Label& l = events[0].label;
        EXPECT_EQ(l.graphics.size(), c.graphics) << c.what;
        for (const raster::Graphic& g : l.graphics) {
            EXPECT_GE(g.x, 0) << c.what;
            EXPECT_GE(g.y, 0) << c.what;
            EXPECT_LE(g.x + g.bitmap.width, l.width) << c.what;
            EXPECT_LE(g.y + g.bitmap.height, l.length) << c.what;
        }
    }
}

TEST_F(LabelPrinterTest, FileOutputHoldsTheLabelInOrder) {
    const std::string file = dir.file("label.prn");
    const auto module = printerModule({{"LabelPrinter", file}});
    settings.codeLeft = 0;
    ASSERT_TRUE(frontend.deliver(ticket()));
    Parser parser;
    const auto events = parser.feed(devctl::test::readFile(file));
    ASSERT_EQ(events.size(), 1U);
    const epl2::Label& l = events[0].label;
    EXPECT_TRUE(l.bottomFirst);
    EXPECT_EQ(l.graphics.size(), 16U);
    // The code image: 164 dots square at 280, 290 on the reverse ticket.
    const raster::Graphic& code = l.graphics.back();
    EXPECT_EQ(code.x, 280);
    EXPECT_EQ(code.y, 290);
    EXPECT_EQ(code.bitmap.height, 164);
    // The title runs upward from y 696 at x 220: its picture ends at 696.
    EXPECT_EQ(l.graphics[0].x, 220);
    EXPECT_EQ(l.graphics[0].y + l.graphics[0].bitmap.height, 696);
    // A character cell 48 dots high (the face's rounding may add a dot), sent in whole bytes.
    EXPECT_GE(l.graphics[0].bitmap.width, 48);
    EXPECT_LE(l.graphics[0].bitmap.width, 56);
}

// The printers' device files as the printer class driver makes them: gone while a printer is
// unplugged, there again (empty) when it is plugged in.
class UnpluggedPrinterTest : public LabelPrinterTest {
  protected:
    void unplug() { std::filesystem::remove(lp); }
    void plugIn() { devctl::test::writeFile(lp, ""); }
    long runLogLines(const std::string& text) {
        const auto& lines = memo.lines[Memo::RunLog];
        return std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }

    const devctl::test::TempDir devices{devctl::test::kTestDeviceBase};
    const std::string lp = devices.file("lp0");
};

TEST_F(UnpluggedPrinterTest, TheLabelPrinterIsFoundAgainWithOneLineForItsLossAndItsReturn) {
    plugIn();
    const auto module = printerModule({{"LabelPrinter", lp}});
    module->refreshForCommand();
    EXPECT_EQ(statuses.printer, 0);

    unplug();
    for (int i = 0; i < 3; ++i) {
        module->refreshForCommand();
        EXPECT_EQ(statuses.printer, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(lp)); // never created in the device's place
    plugIn();
    module->refreshForCommand();
    module->refreshForCommand();
    EXPECT_EQ(statuses.printer, 0);
    ASSERT_TRUE(frontend.deliver(ticket()));
    EXPECT_EQ(frontend.withCmd(4).size(), 1U);
    EXPECT_EQ(Parser().feed(devctl::test::readFile(lp)).size(), 1U);
    EXPECT_EQ(runLogLines("LabelPrinter gone, Output=" + lp), 1);
    EXPECT_EQ(runLogLines("LabelPrinter back, Output=" + lp), 1);
}

TEST_F(UnpluggedPrinterTest, WristbandAndOs214PrintAgainOncePluggedIn) {
    const std::pair<int, const char*> formats[] = {{kSnbcWristband, "WristbandPrinter"},
                                                   {kArgoxLabel, "LabelOS214"}};
    int number = 100;
    for (const auto& [format, section] : formats) {
        plugIn();
        const auto module = printerModule({{section, lp}});
        settings.ticketFormat = format;
        frontend.sent.clear();
        ASSERT_TRUE(frontend.deliver(ticket(std::to_string(++number))));
        unplug();
        frontend.deliver(ticket(std::to_string(++number)));
        EXPECT_FALSE(std::filesystem::exists(lp)) << section;
        plugIn();
        ASSERT_TRUE(frontend.deliver(ticket(std::to_string(++number))));
        // The first and the last are printed and answered; the one in between is not.
        EXPECT_EQ(frontend.withCmd(4).size(), 2U) << section;
        EXPECT_FALSE(devctl::test::readFile(lp).empty()) << section;
    }
}

// The simulated printer on a free port: its address, or nothing when it did not start.
std::optional<std::string> simulatedPrinter(devctl::test::ChildProcess& sim) {
    const auto listening = sim.lineStartingWith("label printer: listening on 127.0.0.1:");
    if (!listening) {
        return std::nullopt;
    }
    return "127.0.0.1:" + listening->substr(38, listening->find(',') - 38);
}

void keep(const std::string& png, const std::string& name) {
    if (const char* folder = std::getenv("DEVCTL_KEEP_OUTPUT")) {
        std::filesystem::copy_file(png, std::string(folder) + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

TEST_F(LabelPrinterTest, WristbandOverLoopbackToTheSimulatedPrinter) {
    auto sim = std::make_unique<devctl::test::ChildProcess>(
        "devctl-sim-label-printer", std::vector<std::string>{"--port", "0", "--out", dir.path()});
    const auto target = simulatedPrinter(*sim);
    ASSERT_TRUE(target);
    const auto module = printerModule({{"WristbandPrinter", *target}});
    settings.ticketFormat = kSnbcWristband;

    ASSERT_TRUE(frontend.deliver(ticket()));
    ASSERT_EQ(frontend.withCmd(4).size(), 1U);
    EXPECT_EQ(mouthClosed, 1);
    const auto printed = sim->lineStartingWith("label printer: label 1 printed to ");
    ASSERT_TRUE(printed);
    // Four lines and the code image.
    EXPECT_NE(printed->find("(5 graphics, 1 copies, 0 unknown commands)"), std::string::npos)
        << *printed;
    EXPECT_EQ(readback::decodedCode(dir.path() + "/label-1.png"), "33000020596235");
    keep(dir.path() + "/label-1.png", "format2-wristband.png");

    // The printer goes away: the next wristband is not reported as printed, and says why.
    sim.reset();
    frontend.deliver(ticket("33000020596236"));
    EXPECT_EQ(frontend.withCmd(4).size(), 1U);
    const auto& lines = memo.lines[Memo::RunLog];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("PrintBPLA Error: End label mode and print error") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(LabelPrinterTest, TheSimulatedPrinterNumbersOnAfterTheLastPicture) {
    for (const char* name : {"label-7.png", "label-12.txt", "labels.png"}) {
        std::ofstream(dir.file(name)) << "kept";
    }
    devctl::test::ChildProcess sim("devctl-sim-label-printer",
                                   {"--port", "0", "--out", dir.path()});
    const auto target = simulatedPrinter(sim);
    ASSERT_TRUE(target);
    const auto module = printerModule({{"WristbandPrinter", *target}});
    settings.ticketFormat = kSnbcWristband;
    ASSERT_TRUE(frontend.deliver(ticket()));
    EXPECT_TRUE(sim.lineStartingWith("label printer: label 8 printed to "));
    EXPECT_EQ(devctl::test::readFile(dir.file("label-7.png")), "kept");
}

TEST_F(LabelPrinterTest, Os214LabelIntoItsFileWithoutAPrinter) {
    const auto module = printerModule({}); // no OS-214 printer configured, none on USB here
    settings.ticketFormat = kArgoxLabel;
    ASSERT_TRUE(frontend.deliver(ticket()));
    ASSERT_EQ(frontend.withCmd(4).size(), 1U);
    const std::string file = dir.path() + "/VEVidavo/OS214_PPLA_log.Prn";
    const std::string bytes = devctl::test::readFile(file);
    ASSERT_FALSE(bytes.empty());
    // The immediate line first, then the job: setup, the buffered line, the label.
    EXPECT_EQ(bytes.rfind("nop_front\r\n", 0), 0U);
    EXPECT_LT(bytes.find("nop_middle\r\n"), bytes.find("\x02L"));
    ppla::Parser parser;
    std::vector<ppla::Label> labels;
    for (const auto& e : parser.feed(bytes)) {
        if (e.kind == ppla::Parser::Event::Printed) {
            labels.push_back(e.label);
        }
    }
    ASSERT_EQ(labels.size(), 1U);
    // Five texts and the code image, stretched to 128 dots, at 0.10 inch, 1.80 inch.
    ASSERT_EQ(labels[0].graphics.size(), 6U);
    const raster::Graphic& code = labels[0].graphics.back();
    EXPECT_EQ(code.bitmap.width, 128);
    EXPECT_EQ(code.x, ppla::toDots(10, ppla::Unit::Inch));
    EXPECT_EQ(code.y, ppla::toDots(180, ppla::Unit::Inch));
}

TEST_F(LabelPrinterTest, WristbandAndOs214PrintersIntoConfiguredFiles) {
    const auto module = printerModule(
        {{"WristbandPrinter", dir.file("wristbands.zpl")}, {"LabelOS214", dir.file("labels.prn")}});
    settings.ticketFormat = kSnbcWristband;
    ASSERT_TRUE(frontend.deliver(ticket()));
    settings.ticketFormat = kArgoxLabel;
    ASSERT_TRUE(frontend.deliver(ticket("33000020596236")));
    EXPECT_EQ(frontend.withCmd(4).size(), 2U);
    const auto wristbands = zpl::Parser().feed(devctl::test::readFile(dir.file("wristbands.zpl")));
    ASSERT_EQ(wristbands.size(), 1U);
    EXPECT_EQ(wristbands[0].graphics.size(), 5U);
    std::size_t labels = 0;
    for (const auto& e : ppla::Parser().feed(devctl::test::readFile(dir.file("labels.prn")))) {
        labels += e.kind == ppla::Parser::Event::Printed ? 1 : 0;
    }
    EXPECT_EQ(labels, 1U);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/VEVidavo"));
}

TEST_F(LabelPrinterTest, Os214LabelOverLoopbackToTheSimulatedPrinter) {
    devctl::test::ChildProcess sim("devctl-sim-label-printer",
                                   {"--port", "0", "--out", dir.path()});
    const auto target = simulatedPrinter(sim);
    ASSERT_TRUE(target);
    const auto module = printerModule({{"LabelOS214", *target}});
    settings.ticketFormat = kArgoxLabel;
    ASSERT_TRUE(frontend.deliver(ticket()));
    ASSERT_EQ(frontend.withCmd(4).size(), 1U);
    const auto printed = sim.lineStartingWith("label printer: label 1 printed to ");
    ASSERT_TRUE(printed);
    EXPECT_NE(printed->find("(6 graphics, 1 copies,"), std::string::npos) << *printed;
    EXPECT_EQ(readback::decodedCode(dir.path() + "/label-1.png"), "33000020596235");
    keep(dir.path() + "/label-1.png", "format3-label.png");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/VEVidavo"));
}

} // namespace
} // namespace devctl::printer
