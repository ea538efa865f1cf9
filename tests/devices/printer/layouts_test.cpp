// The layouts' positions, cuts and rules on recording printers.

#include "core/clock.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/printer/layouts.h"
#include "fakes.h"
#include "readback.h"
#include "support/tempdir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace devctl::printer {
namespace {

// Fixture that hands every layout the same set of recording fakes: label, page, wristband and
// OS214 printers, a virtual clock and an empty settings object. Each test reads back what a layout
// recorded in those fakes instead of driving real hardware.
class LayoutTest : public ::testing::Test {
  protected:
    LayoutTest() { setLanguage(Language::GB); }
    // Returns a new LayoutEnv that points into the fixture's members. Tests call it after changing
    // settings or counters, and a test may still swap single members of the result, as the
    // wristband failure cases do.
    LayoutEnv env() {
        return {settings, clock,    log,        dir.path(),       &page, lib,
                statuses, counters, &wristband, &wristbandHandle, &os214};
    }
    // The test ticket with blanks around its title, which the layouts trim.
    static Ticket sample() {
        Ticket t = readback::sampleTicket();
        // The forward label prints this title with its blanks, while the receipt and continuous
        // page jobs print it without them.
        t.sitename = gbk(" 乐途星城 ");
        return t;
    }

    // Members are built in declaration order, so the directory exists before the reference to it
    // and before the logger that writes into it.
    devctl::test::TempDir tmp;
    const devctl::test::TempDir& dir = tmp;
    Settings settings;
    // The print-time stamp and the wristband entry time expected below are formatted from this
    // fixed instant.
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 0})};
    Logger log{tmp.path(), clock};
    DeviceStatuses statuses;
    LoopCounters counters;
    fake::RecordingLabelLib lib;
    fake::RecordingPagePrinter page;
    fake::RecordingWristbandLib wristband;
    // Starts at 0, so the first Snbc wristband opens its port. After a successful open the layout
    // keeps a handle here, and later wristbands reuse it.
    int wristbandHandle = 0;
    fake::RecordingOs214Lib os214;
};

TEST_F(LayoutTest, ForwardAndReverseTicketPositions) {
    struct Case {
        int codeLeft, py, px;
        int titleY, rowY, imageY, orientation;
    };
    // codeLeft 0 turns the orientation from 0 to 1 and moves the title, the rows and the image up
    // by 250 dots each (446 to 696, 426 to 676, 40 to 290). py 2 adds 18 to the texts and 16 to
    // the image. px 5 shifts only x.
    const Case cases[] = {
        {1, 0, 0, 446, 426, 40, 0},
        {0, 0, 0, 696, 676, 290, 1},
        {1, 2, 0, 464, 444, 56, 0}, // py 2: texts 18 dots, the image 16
        {1, 0, 5, 446, 426, 40, 0},
    };
    for (const Case& c : cases) {
        settings.codeLeft = c.codeLeft;
        settings.printY = c.py;
        settings.printX = c.px;
        // Clearing the recordings keeps indices such as calls[1] and texts.at(0) pointing at this
        // case's print only.
        lib.texts.clear();
        lib.images.clear();
        lib.calls.clear();
        LayoutEnv e = env();
        ASSERT_TRUE(printForwardTicket(e, sample()));
        // calls[0] is the open, so the setup is the second recorded call, with the orientation as
        // its sixth value.
        EXPECT_EQ(lib.calls[1], "setup 832,1216,1,8,6," + std::to_string(c.orientation) + ",1,1");
        const auto& title = lib.texts.at(0);
        EXPECT_EQ(title.text, gbk(" 乐途星城 "));
        EXPECT_EQ(title.x, 220 + c.px);
        EXPECT_EQ(title.y, c.titleY);
        EXPECT_EQ(title.height, 48);
        EXPECT_EQ(title.face, heiTi());
        const auto& number = lib.texts.at(1);
        EXPECT_EQ(number.text, gbk("票号: ") + "20596235");
        EXPECT_EQ(number.x, 300 + c.px);
        EXPECT_EQ(number.y, c.rowY);
        // Row 1 "次数" ":1": label at 345, value 15 dots per label byte and 10 more along y.
        const auto& label = lib.texts.at(2);
        const auto& value = lib.texts.at(3);
        EXPECT_EQ(label.text, gbk("次数"));
        EXPECT_EQ(label.x, 345 + c.px);
        EXPECT_EQ(label.y, c.rowY);
        EXPECT_EQ(value.text, ":1");
        // The label is two GB characters, which is 4 bytes, so the value sits 15 × 4 + 10 = 70
        // dots below the row. For rowY 426 that gives 356.
        EXPECT_EQ(value.y, c.rowY - 15 * 4 - 10);
        EXPECT_EQ(value.face, songTi());
        // Every text on the forward label is rotated by 90 and is neither bold nor underlined.
        for (const auto& t : lib.texts) {
            EXPECT_EQ(t.rotation, 90);
            EXPECT_EQ(t.bold + t.underline, 0);
        }
        // Six rows: the print-time line is drawn.
        const auto& stamp = lib.texts.back();
        EXPECT_EQ(stamp.text, gbk("打印 ") + "24-04-16 14:05:09");
        EXPECT_EQ(stamp.x, 600 + c.px);
        EXPECT_EQ(stamp.height, 24);
        ASSERT_EQ(lib.images.size(), 1U);
        EXPECT_EQ(lib.images[0].x, 280 + c.px);
        EXPECT_EQ(lib.images[0].y, c.imageY);
        // The code image is read from the TicketBarcode folder under the env's directory and named
        // after the ticket's code.
        EXPECT_EQ(lib.images[0].path, dir.path() + "/TicketBarcode/33000020596235.bmp");
    }
}

TEST_F(LayoutTest, RowFlagsCutsAndThePrintTimeLine) {
    const std::string twenty = "12345678901234567890";
    Rows rows{};
    // A row is {flag, label, value}: flag "1" prints the row, "0" skips it, and "x" prints it too.
    rows[1] = {"1", "A", twenty};
    rows[2] = {"0", "", ""}; // skipped, still moves x by 20
    rows[3] = {"x", "B", twenty};
    rows[4] = {"1", "C", twenty};
    for (std::size_t k = 5; k <= 9; ++k) {
        rows[k] = {"1", "D", "v"};
    }
    LayoutEnv e = env();
    // The number is empty and an image is given. Both change what is drawn: there is no number
    // line and, as checked below, no print-time line.
    ASSERT_TRUE(PrintLBK(e, "T", "", "img.bmp", rows, 0, 0, 0));
    // No number line (empty number); rows as label/value pairs.
    std::vector<std::pair<int, std::string>> values;
    // Index 0 is the title. Each later pair is a label followed by its value, so the x of the
    // label is paired with the text of the value.
    for (std::size_t i = 1; i + 1 < lib.texts.size(); i += 2) {
        values.emplace_back(lib.texts[i].x, lib.texts[i + 1].text);
    }
    ASSERT_GE(values.size(), 3U);
    // Row 1 sits at 345 and row 2 is skipped, which puts row 3 at 365 and row 4 at 410. The first
    // two values are cut to 17 characters, while row 4 keeps all 20.
    EXPECT_EQ(values[0], std::make_pair(345, twenty.substr(0, 17)));
    EXPECT_EQ(values[1], std::make_pair(365, twenty.substr(0, 17))); // flag "x" does not move
    EXPECT_EQ(values[2], std::make_pair(410, twenty));
    // Eight rows printed with a code image: no print-time line.
    EXPECT_EQ(lib.texts.size(), 1U + 2U * 8U);
    // The first 4 bytes hold the two GB characters of the stamp's word.
    EXPECT_NE(lib.texts.back().text.substr(0, 4), gbk("打印"));
}

TEST_F(LayoutTest, LabelStatusWordDuringAPrint) {
    // Status word 0 and the 0x4000 bit alone map to printer status 0. Bits 0x02 and 0x08 each map
    // to 1.
    const std::pair<std::uint32_t, int> words[] = {{0, 0}, {0x4000, 0}, {0x02, 1}, {0x08, 1}};
    for (const auto& [word, status] : words) {
        lib.status = word;
        LayoutEnv e = env();
        ASSERT_TRUE(PrintLBK(e, "T", "1", "", Rows{}, 0, 0, 0));
        EXPECT_EQ(statuses.printer, status) << word;
    }
    // A non-zero setup answer ends the print right after setup. The printer is still closed, and
    // no status or print call follows.
    lib.setupAnswer = 5;
    lib.calls.clear();
    LayoutEnv e = env();
    EXPECT_FALSE(PrintLBK(e, "T", "1", "", Rows{}, 0, 0, 0));
    EXPECT_EQ(lib.calls, (std::vector<std::string>{"open", "setup 832,1216,1,8,6,0,1,1", "close"}));
}

TEST_F(LayoutTest, ReceiptTicketWithoutLogo) {
    LayoutEnv e = env();
    ASSERT_TRUE(printReceiptTicket(e, sample()));
    ASSERT_EQ(page.jobs.size(), 1U);
    const auto& job = page.jobs[0];
    EXPECT_EQ(job.printer, -1);
    EXPECT_EQ(job.orientation, Orientation::Portrait);
    // Eight lines: the title without its blanks, an empty line, then six rows stepping 4 units
    // down from y 8 to y 28.
    ASSERT_EQ(job.texts.size(), 8U);
    EXPECT_EQ(job.texts[0].text, gbk("乐途星城"));
    EXPECT_EQ(job.texts[0].size, 16);
    EXPECT_FALSE(job.texts[0].bold);
    EXPECT_EQ(job.texts[0].y, 0);
    EXPECT_EQ(job.texts[1].text, "");
    EXPECT_EQ(job.texts[2].text, gbk("票种:次票"));
    EXPECT_EQ(job.texts[2].y, 8);
    EXPECT_EQ(job.texts[7].y, 28);
    ASSERT_EQ(job.pictures.size(), 1U);
    // 8 mm and 32 mm at 300 dots per inch: 94 and 378 pixels, a square of 256.
    EXPECT_EQ(job.pictures[0].left, 94);
    EXPECT_EQ(job.pictures[0].top, 378);
    // The code picture is a 256-pixel square anchored at the converted millimetre offsets.
    EXPECT_EQ(job.pictures[0].right, 94 + 256);
}

TEST_F(LayoutTest, ContinuousTicketPositions) {
    settings.printX = 2;
    settings.printY = 1;
    settings.printerIndex = 1;
    LayoutEnv e = env();
    ASSERT_TRUE(printContinuousTicket(e, sample()));
    const auto& job = page.jobs.at(0);
    EXPECT_EQ(job.printer, 1);
    EXPECT_EQ(job.orientation, Orientation::Landscape);
    ASSERT_EQ(job.texts.size(), 8U);
    // With printX 2 and printY 1 the title lands at x 1 and the number at x 0. The rows step 5
    // from y 43 down to y 68.
    EXPECT_EQ(job.texts[0].x, 1);
    EXPECT_EQ(job.texts[0].y, 30);
    EXPECT_EQ(job.texts[1].text, gbk("票号:") + "20596235");
    EXPECT_EQ(job.texts[1].x, 0);
    EXPECT_EQ(job.texts[1].y, 38);
    EXPECT_EQ(job.texts[2].text, gbk("次数:1"));
    EXPECT_EQ(job.texts[2].y, 43);
    EXPECT_EQ(job.texts[7].y, 68);
    for (const auto& t : job.texts) {
        EXPECT_TRUE(t.bold);
    }
    const auto& pic = job.pictures.at(0);
    // 94 is 8 mm at 300 dpi, so the picture's left edge is at 310.
    EXPECT_EQ(pic.left, 94 + 208 + 8);
    // 72 mm at 300 dpi rounds to 850, which makes the top 552.
    EXPECT_EQ(pic.top, mmToDots(72, 300) - 300 + 2);
    EXPECT_EQ(pic.right - pic.left, 160);
}

TEST_F(LayoutTest, WristbandCopiesAndCategories) {
    const std::string name = gbk(":成人票(最多8 字)");
    struct Case {
        const char* count;
        bool perAdmission;
        std::vector<std::string> lines;
    };
    const std::string type = gbk("类别:");
    const std::string n = gbk("成人票(最多8 字)");
    // Name and count come from rows 2 and 5, each with its leading colon removed. With
    // per-admission copies, a count of 3 gives lines counting down from 3/3. Without them there is
    // one 1/3 line. Counts of 1, 0 or text give the bare category, and a negative count gives no
    // line.
    const Case cases[] = {
        {":3", true, {type + "3/3*" + n, type + "2/3*" + n, type + "1/3*" + n}},
        {":3", false, {type + "1/3*" + n}},
        {":1", true, {type + n}},
        {":0", true, {type + n}},
        {":x", true, {type + n}},
        {":-2", true, {}},
    };
    for (const Case& c : cases) {
        Rows rows{};
        rows[2].value = name;
        rows[5].value = c.count;
        EXPECT_EQ(wristbandCategories(rows, c.perAdmission), c.lines) << c.count;
    }
}

TEST_F(LayoutTest, WristbandJobs) {
    Ticket t = sample();
    t.count = gbk("次数:3");
    t.validityperiod = gbk("有效期至:2099-12-31");
    counters.printerWindowCountdown = 0;
    LayoutEnv e = env();
    ASSERT_TRUE(printTd2020Wristband(e, t));
    // A count of 3 yields three page jobs. The last one carries the 1/3 category line.
    ASSERT_EQ(page.jobs.size(), 3U);
    const auto& job = page.jobs[2];
    ASSERT_EQ(job.texts.size(), 4U);
    EXPECT_EQ(job.texts[0].text, gbk("入场:") + "14:05 16/04");
    // The ticket's validity is later than today, so tillDate keeps today's date.
    EXPECT_EQ(job.texts[1].text, gbk("截止:") + "2024-04-16");
    EXPECT_EQ(job.texts[2].text, gbk("类别:1/3*成人票(最多8 字)"));
    EXPECT_EQ(job.texts[3].text, "20596235");
    EXPECT_EQ(job.texts[3].size, 9);
    EXPECT_EQ(job.texts[0].x, 51);
    EXPECT_EQ(job.texts[1].y, 5);
    // Printing a wristband set this countdown from 0 to 6.
    EXPECT_EQ(counters.printerWindowCountdown, 6);
    // 179 is the code side that wristbandCodeSide gives at 203 and 300 dpi.
    EXPECT_EQ(job.pictures.at(0).right - job.pictures.at(0).left, 179);
    // A negative count prints nothing.
    page.jobs.clear();
    t.count = gbk("次数:-1");
    EXPECT_FALSE(printTd2020Wristband(e, t));
    EXPECT_TRUE(page.jobs.empty());
}

TEST_F(LayoutTest, TillDateAndCodeSide) {
    // tillDate returns the earlier of the two dates, so equal dates give that date.
    EXPECT_EQ(tillDate("2019-10-08", "2024-04-16"), "2019-10-08");
    EXPECT_EQ(tillDate("2024-04-16", "2024-04-16"), "2024-04-16");
    EXPECT_EQ(tillDate("2099-12-31", "2024-04-16"), "2024-04-16");
    // Each side is a multiple of 179: one at 203 and 300 dpi, two at 360 and 400, three at 600.
    const std::pair<int, int> sides[] = {
        {203, 179}, {300, 179}, {360, 358}, {400, 358}, {600, 537}};
    for (const auto& [dpi, side] : sides) {
        EXPECT_EQ(wristbandCodeSide(dpi), side) << dpi;
    }
}

TEST_F(LayoutTest, SnbcWristbandCallsAndLines) {
    LayoutEnv e = env();
    ASSERT_TRUE(printSnbcWristband(e, sample()));
    const std::string image = dir.path() + "/TicketBarcode/33000020596235.bmp";
    const std::vector<std::string> expected = {
        R"(Comm_OpenPort 3,BTP-L525,D:\\tmp\\BPLADLLDemo.dat)",
        "Set_BasePara 1,0,0,3,2,1,0,0",
        "Set_PaperLength 1,800",
        "Set_OutPosition 1,112",
        "Prt_EnterLabelMode 1,0,1000,0,0,0,20",
        "image 1,200,750," + image,
        "text 1,220,210,28,0,2,1,0,0",
        "text 1,280,210,28,0,2,1,0,0",
        "text 1,220,450,28,0,2,1,0,0",
        "text 1,280,450,28,0,2,1,0,0",
        "Prt_EndLabelAndPrint 1,1,1,1",
    };
    EXPECT_EQ(wristband.calls, expected);
    // The number shortened, the name without its colon, the entry time with the date's
    // hyphen, and the till word with one separator before the date.
    ASSERT_EQ(wristband.texts.size(), 4U);
    EXPECT_EQ(wristband.texts[0].text, "**20596235");
    EXPECT_EQ(wristband.texts[1].text, gbk("成人票(最多8 字)"));
    EXPECT_EQ(wristband.texts[2].text, gbk("入场:14:05 16-04"));
    // The ticket's validity is earlier than today, so it is printed as it stands.
    EXPECT_EQ(wristband.texts[3].text, gbk("截止:2019-10-08"));
    EXPECT_EQ(wristband.texts[0].face, heiTi());
    // The port stays open for the next wristband.
    wristband.calls.clear();
    // The handle kept from the first print skips Comm_OpenPort, and the sequence starts at
    // Set_BasePara.
    ASSERT_TRUE(printSnbcWristband(e, sample()));
    EXPECT_EQ(wristband.calls.front(), "Set_BasePara 1,0,0,3,2,1,0,0");
}

TEST_F(LayoutTest, SnbcWristbandFailuresStopTheSequenceAndAreNotPrinted) {
    struct Case {
        std::string call;
        std::string message;
        std::size_t calls; // made before the sequence stopped
    };
    // The count is the failing call's place in the sequence including the port opening. For
    // example, a failing first text stops at 7: open, four settings calls, image, text. The last
    // call fails only after all 11.
    const Case cases[] = {
        {"Set_BasePara", "Error: Set base parameter error -9", 2},
        {"Set_PaperLength", "Error: Set paper length error -9", 3},
        {"Set_OutPosition", "Error: Set out position error", 4},
        {"Prt_EnterLabelMode", "Error: Enter label mode error -9", 5},
        {"image", "Error: Set qr error -9", 6},
        {"text", "Error: Set TRUETYPE error -9", 7},
        {"Prt_EndLabelAndPrint", "Error: End label mode and print error -9", 11},
    };
    for (const Case& c : cases) {
        // A fresh wristband fake per case, so answers and calls from an earlier case cannot leak
        // in. It shadows the fixture's label fake.
        fake::RecordingWristbandLib lib;
        lib.answers[c.call] = -9;
        int handle = 0;
        LayoutEnv e = env();
        // Pointing the env at the local fake and handle isolates this case from the fixture's
        // stored port.
        e.wristband = &lib;
        e.wristbandHandle = &handle;
        Rows rows{};
        const BplaResult r = PrintBPLA(e, rows, "code.bmp");
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(lib.calls.size(), c.calls) << c.call;
        // The handle stays stored after a failure.
        EXPECT_EQ(handle, 1);
        EXPECT_FALSE(printSnbcWristband(e, sample()));
    }
}

TEST_F(LayoutTest, SnbcPortOpeningRules) {
    // A failed opening prints nothing and says nothing; the next wristband tries again.
    wristband.answers["Comm_OpenPort"] = -3;
    LayoutEnv e = env();
    // A failed open returns no message, so nothing is reported as printed.
    const BplaResult failed = PrintBPLA(e, Rows{}, "code.bmp");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "");
    EXPECT_EQ(wristband.calls.size(), 1U);
    EXPECT_FALSE(printSnbcWristband(e, sample()));
    EXPECT_EQ(wristband.calls.size(), 2U);
    // A handle of 0 serves its wristband and is opened again before the next one.
    wristband.answers.clear();
    // The fake now opens with handle 0. Such a handle prints its wristband but is not kept, so
    // each print opens the port again.
    wristband.nextHandle = 0;
    wristband.calls.clear();
    EXPECT_EQ(PrintBPLA(e, Rows{}, "code.bmp").message, "Print OK");
    EXPECT_EQ(PrintBPLA(e, Rows{}, "code.bmp").message, "Print OK");
    EXPECT_EQ(std::count_if(wristband.calls.begin(), wristband.calls.end(),
                            [](const std::string& c) { return c.rfind("Comm_OpenPort", 0) == 0; }),
              2);
}

TEST_F(LayoutTest, Os214LabelOnTheListedPrinterOrIntoItsFile) {
    const std::string image = dir.path() + "/TicketBarcode/33000020596235.bmp";
    const Ticket t = sample();
    // The label body that follows either output choice: setup and clearing first, then five
    // TrueType texts and one graphic, the print, and the close.
    const std::vector<std::string> label = {
        "A_Set_DebugDialog 0",
        "A_Set_Unit n",
        "A_Set_Syssetting 1,0,0,0,0",
        "A_Set_Darkness 8",
        "A_Del_Graphic 1,*",
        "A_Clear_Memory",
        "A_WriteData 0,nop_middle\r\n",
        "A_WriteData 1,nop_front\r\n",
        "A_Prn_Text_TrueType 20,60,20,1,400,0,0,0,1,AA," + t.sitename,
        "A_Prn_Text_TrueType 160,90,20,1,400,0,0,0,1,AB," + t.number,
        "A_Prn_Text_TrueType 360,90,20,1,400,0,0,0,1,AC," + t.name,
        "A_Prn_Text_TrueType 160,120,20,1,400,0,0,0,1,AD," + t.validityperiod,
        "A_Prn_Text_TrueType 360,120,20,1,400,0,0,0,1,AE," + t.explain,
        "A_Get_Graphic_ColorBMPEx 10,180,128,128,0,1,B,bb1," + image,
        "A_Print_Out 1,1,1,1",
        "A_ClosePrn",
    };
    LayoutEnv e = env();
    // No printer listed: the label's commands go into the file, whose folder is made.
    ASSERT_TRUE(printOs214Label(e, t));
    // With no USB printer listed, the commands go to a file under the env's directory.
    std::vector<std::string> expected = {"A_GetUSBBufferLen", "A_CreatePrn 0," + dir.path() +
                                                                  "/VEVidavo/OS214_PPLA_log.Prn"};
    expected.insert(expected.end(), label.begin(), label.end());
    EXPECT_EQ(os214.calls, expected);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/VEVidavo"));
    EXPECT_EQ(os214.faces, std::vector<std::string>(5, songTi()));
    // A listed printer: the first one's path.
    os214.calls.clear();
    // A non-zero count of listed printers makes the layout enumerate them and open the first
    // device's path with that count.
    os214.usbListed = 12;
    ASSERT_TRUE(printOs214Label(e, t));
    expected = {"A_GetUSBBufferLen", "A_EnumUSB", "A_GetUSBDeviceInfo 1",
                "A_CreatePrn 12,/dev/usb/lp3"};
    expected.insert(expected.end(), label.begin(), label.end());
    EXPECT_EQ(os214.calls, expected);
}

TEST_F(LayoutTest, Os214OutputThatFailsIsNotPrinted) {
    // An output that does not open ends the label at once.
    os214.answers["A_CreatePrn"] = 3;
    LayoutEnv e = env();
    EXPECT_FALSE(printOs214Label(e, sample()));
    EXPECT_EQ(os214.calls.size(), 2U);
    // A label that was not written out is closed and not reported as printed.
    os214.answers = {{"A_Print_Out", 1000}};
    os214.calls.clear();
    EXPECT_FALSE(printOs214Label(e, sample()));
    EXPECT_EQ(os214.calls.back(), "A_ClosePrn");
}

TEST(MillimetreText, RoundingHalvesToEven) {
    struct Case {
        double mm;
        int dpi;
        int dots;
    };
    // 0.254 mm at 250 dpi is exactly 2.5 dots and rounds down to even 2. 0.762 mm gives 7.5 and
    // rounds up to even 8. −4 mm at 300 dpi is −47.24, which gives −47.
    const Case cases[] = {{8, 300, 94},   {8, 203, 64},     {32, 300, 378},  {0, 600, 0},
                          {-4, 300, -47}, {25.4, 300, 300}, {0.254, 250, 2}, {0.762, 250, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(mmToDots(c.mm, c.dpi), c.dots) << c.mm << "@" << c.dpi;
    }
}

} // namespace
} // namespace devctl::printer
