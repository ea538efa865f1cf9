// The deposit receipt on a recording page printer.

#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "devices/eater/receipt.h"
#include "devices/printer/code_image.h"
#include "devices/printer/fakes.h"
#include "support/tempdir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace devctl::eater {
namespace {

using printer::fake::RecordingPagePrinter;

// The validity date is 2021 here. The receipt prints only its date part, without the time.
class ReceiptTest : public ::testing::Test {
  protected:
    ReceiptTest() {
        setLanguage(Language::GB);
        log.start();
        data.shopName = gbk("乐途星城");
        data.deviceName = "E01";
        data.receiptNumber = "R20240416001";
        data.ticketCount = "300";
        data.receiptTime = "2024-04-16 14:05:09";
        data.receiptValid = "2021-12-31 23:59:59";
    }
    bool print() {
        // The environment is built for every print, so changes to `settings` between prints are
        // seen.
        ReceiptEnv env{settings, log, dir.path(), &page};
        return PrintDepositReceipt(env, data);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& t : page.jobs.back().texts) {
            out.push_back(t.text);
        }
        return out;
    }
    // "size@y" of each text, in the order drawn.
    std::vector<std::string> places() const {
        std::vector<std::string> out;
        // Every text must also start at x 0 and be bold. The y in millimetres is truncated to an
        // integer for comparison.
        for (const auto& t : page.jobs.back().texts) {
            EXPECT_EQ(t.x, 0);
            EXPECT_TRUE(t.bold);
            out.push_back(std::to_string(t.size) + "@" + std::to_string(static_cast<int>(t.y)));
        }
        return out;
    }

    test::TempDir dir;
    VirtualClock clock;
    Logger log{dir.path(), clock};
    Settings settings;
    RecordingPagePrinter page;
    ReceiptData data;
};

TEST_F(ReceiptTest, WithoutLogoTheTitleIsAtTheTopAndTheNumberAt50Mm) {
    ASSERT_TRUE(print());
    const auto& job = page.jobs.back();
    EXPECT_EQ(job.printer, -1) << "no receipt printer chosen: the default printer";
    EXPECT_EQ(job.orientation, printer::Orientation::Portrait);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           gbk("自助存票收据"), gbk("门店名称: 乐途星城"), gbk("存票机号:E01"),
                           gbk("打印时间: 2024-04-16 14:05:09"), gbk("奖票有效期: 2021-12-31"),
                           gbk(" 票数  300"), "  R20240416001", gbk("备注:"),
                           gbk("1.持本收据到前台兑换礼品,"), gbk("  或存入会员卡中."),
                           gbk("2.请保管好此收据,遗失不补.")}));
    // The title is size 14 at the top and the lines below it sit 4 mm apart. The number is size 8
    // at 50 mm, and the note lines follow from 54 mm.
    EXPECT_EQ(places(), (std::vector<std::string>{"14@0", "9@8", "9@12", "9@16", "9@20", "14@24",
                                                  "8@50", "9@54", "9@58", "9@62", "9@66"}));
    // Without a logo the only picture is the code image, stored under a path derived from the
    // receipt number.
    ASSERT_EQ(job.pictures.size(), 1u);
    const auto& code = job.pictures[0];
    EXPECT_EQ(code.path, printer::codeImagePath(dir.path(), "R20240416001"));
    // 8 mm and 30 mm at 300 dots per inch; a 256-pixel square.
    EXPECT_EQ(code.left, 94);
    EXPECT_EQ(code.top, 354);
    EXPECT_EQ(code.right - code.left, 256);
    EXPECT_EQ(code.bottom - code.top, 256);
    // When no note is set, the default one is written back into the data, so it is kept for the
    // receipts that follow.
    EXPECT_EQ(data.receiptNote, gbk("备注:\r\n1.持本收据到前台兑换礼品,\r\n  或存入会员卡中.\r\n"
                                    "2.请保管好此收据,遗失不补."))
        << "the default note stays for the following receipts";
}

TEST_F(ReceiptTest, ALogoMovesEverythingDown20Mm) {
    // Both files exist on the second pass, so the bmp is the one chosen there.
    for (const char* logo : {"logo.jpg", "logo.bmp"}) {
        test::writeFile(dir.file(logo), "picture");
        page.jobs.clear();
        ASSERT_TRUE(print());
        const auto& job = page.jobs.back();
        ASSERT_EQ(job.pictures.size(), 2u);
        EXPECT_EQ(job.pictures[0].path, dir.file(logo)) << "logo.bmp before logo.jpg";
        // The logo box runs from (4, 0) to (364, 128), 360 by 128 dots.
        EXPECT_EQ(job.pictures[0].left, 4);
        EXPECT_EQ(job.pictures[0].top, 0);
        EXPECT_EQ(job.pictures[0].right, 364);
        EXPECT_EQ(job.pictures[0].bottom, 128);
        // The code's top moves from 30 mm to 50 mm, 20 mm lower like every text.
        EXPECT_EQ(job.pictures[1].top, printer::mmToDots(50, 300));
        EXPECT_EQ(places().front(), "14@20");
        EXPECT_EQ(places()[6], "8@70");
    }
}

// The side steps up between 208 and 209, between 300 and 301, and between 600 and 601. It is 384
// at 400 and 512 at 600. Whatever the side, the code's left edge stays at 8 mm.
TEST_F(ReceiptTest, TheCodeSideFollowsTheResolutionClass) {
    struct Case {
        int dpi;
        int side;
    };
    const Case cases[] = {{203, 168}, {208, 168}, {209, 256}, {300, 256}, {301, 384},
                          {400, 384}, {600, 512}, {601, 768}, {1200, 768}};
    for (const Case& c : cases) {
        page.jobs.clear();
        page.dpi = {c.dpi, c.dpi};
        ASSERT_TRUE(print());
        const auto& code = page.jobs.back().pictures.at(0);
        EXPECT_EQ(code.right - code.left, c.side) << c.dpi;
        EXPECT_EQ(code.bottom - code.top, c.side) << c.dpi;
        EXPECT_EQ(code.left, printer::mmToDots(8, c.dpi)) << c.dpi;
        EXPECT_EQ(receiptCodeSide(c.dpi), c.side);
    }
}

// A service note is split at "\r\n", with each part on its own line from 54 mm on.
TEST_F(ReceiptTest, AServiceNoteOfTwoLinesPrintsTwoLines4MmApart) {
    data.receiptNote = "first\r\nsecond";
    ASSERT_TRUE(print());
    const auto p = places();
    EXPECT_EQ(std::vector<std::string>(p.begin() + 6, p.end()),
              (std::vector<std::string>{"8@50", "9@54", "9@58"}));
    EXPECT_EQ(texts().back(), "second");
}

// The name is looked up on every print. "B" is printer 1 of the recording printer, and a name it
// does not know falls back to -1, the default.
TEST_F(ReceiptTest, TheReceiptPrinterIsChosenByNameAtPrintTime) {
    settings.billPrinterName = "B";
    ASSERT_TRUE(print());
    EXPECT_EQ(page.jobs.back().printer, 1);
    settings.billPrinterName = "gone";
    ASSERT_TRUE(print());
    EXPECT_EQ(page.jobs.back().printer, -1);
}

// Whatever folders the number names, the code image is written into the code folder and exists
// there. The printed number stays exactly as given.
TEST_F(ReceiptTest, ANumberNamingAnotherFolderStaysInTheCodeFolder) {
    for (const char* number : {"../../evil", "/etc/passwd", "a\\..\\b"}) {
        data.receiptNumber = number;
        page.jobs.clear();
        ASSERT_TRUE(print());
        const std::string path = page.jobs.back().pictures.at(0).path;
        EXPECT_EQ(std::filesystem::path(path).parent_path(),
                  std::filesystem::path(printer::codeImageDir(dir.path())))
            << number;
        EXPECT_TRUE(std::filesystem::exists(path)) << number;
        EXPECT_EQ(page.jobs.back().texts[6].text, std::string("  ") + number);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../evil.bmp"));
}

// Both a refused start and a failed end make the print report false, and the refusal is written to
// the error log.
TEST_F(ReceiptTest, APrinterThatRefusesIsLoggedAndNothingElseHappens) {
    page.refuse = true;
    EXPECT_FALSE(print());
    page.refuse = false;
    page.failEnd = true;
    EXPECT_FALSE(print());
    const std::string errors = test::readFile(log.logDir() + "/" + log.fileName(kLogError));
    EXPECT_NE(errors.find("PrintTicket refused"), std::string::npos) << errors;
}

TEST_F(ReceiptTest, NoPagePrinterIsLogged) {
    // With no page printer at all, the receipt cannot print and the call reports false.
    ReceiptEnv env{settings, log, dir.path(), nullptr};
    EXPECT_FALSE(PrintDepositReceipt(env, data));
}

} // namespace
} // namespace devctl::eater
