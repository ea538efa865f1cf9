// The deposit receipt through Qt PrintSupport on a cups-pdf queue of a CUPS scheduler of the
// test's own, with and without a logo: the PDF file cups-pdf writes carries the texts at their
// places and a code zbarimg reads. DEVCTL_KEEP_OUTPUT=<folder> keeps the pages as PNG files.

#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "devices/eater/receipt.h"
#include "devices/printer/qt/qt_page_printer.h"
#include "devices/printer/readback.h"
#include "support/cups_rig.h"
#include "support/tempdir.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace devctl::eater {
namespace {

using printer::readback::commandOutput;
using printer::readback::decodedCode;

const bool kStarted = (test::scheduler(), true);

// The top of the first word that starts with `utf8`, in millimetres from the page's top; -1
// when there is none.
double topOf(const std::string& pdf, const char* utf8) {
    const QString html =
        QString::fromStdString(commandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    static const QRegularExpression word(
        R"re(<word xMin="[-\d.]+" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="[-\d.]+">([^<]*)</word>)re");
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2)
                .normalized(QString::NormalizationForm_KC)
                .startsWith(QString::fromUtf8(utf8))) {
            return m.captured(1).toDouble() * 25.4 / 72.0;
        }
    }
    return -1;
}

class CupsReceiptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kStarted);
        if (!test::pdfQueue().skip.empty()) {
            GTEST_SKIP() << test::pdfQueue().skip;
        }
        ASSERT_TRUE(test::pdfQueue().ready);
        setLanguage(Language::GB);
        log.start();
        settings.billPrinterName = "devctl-pdf";
        data.shopName = gbk("乐途星城");
        data.deviceName = "E01";
        data.receiptNumber = "R20240416001";
        data.ticketCount = "300";
        data.receiptTime = "2024-04-16 14:05:09";
        data.receiptValid = "2024-12-31 23:59:59";
    }

    // Prints the receipt straight into a PDF file (whose texts read back whole) and then on the
    // cups-pdf queue, and renders the file CUPS wrote to `name`.png.
    struct Printed {
        std::string straight, cups;
    };
    Printed printed(const std::string& name) {
        ReceiptEnv env{settings, log, dir.path(), &page};
        const std::string straight = dir.file(name + "-straight.pdf");
        page.setPdfOutput(straight, 300);
        EXPECT_TRUE(PrintDepositReceipt(env, data)) << page.error();
        page.setPdfOutput("", 0);
        EXPECT_TRUE(PrintDepositReceipt(env, data)) << page.error();
        EXPECT_EQ(test::PdfQueue::finalState(page.job()), IPP_JSTATE_COMPLETED);
        const std::string pdf = test::pdfQueue().file(page.job());
        EXPECT_NE(pdf, "") << "no file of job " << page.job();
        commandOutput("pdftoppm -r 300 -png -singlefile '" + pdf + "' '" + dir.file(name) + "'");
        if (const char* keep = std::getenv("DEVCTL_KEEP_OUTPUT")) {
            std::filesystem::copy_file(dir.file(name + ".png"),
                                       std::string(keep) + "/" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        return {straight, pdf};
    }

    test::TempDir dir;
    VirtualClock clock;
    Logger log{dir.path(), clock};
    Settings settings;
    printer::QtPagePrinter page;
    ReceiptData data;
};

TEST_F(CupsReceiptTest, WithoutLogo) {
    const Printed p = printed("receipt-cups-pdf");
    EXPECT_EQ(decodedCode(dir.file("receipt-cups-pdf.png")), "R20240416001");
    // Lines in one font read back whole; the rest is looked at on the rendered page.
    const std::string text = commandOutput("pdftotext '" + p.straight + "' -");
    for (const char* expected : {"打印时间: 2024-04-16 14:05:09\n", "奖票有效期: 2024-12-31\n",
                                 "票数 300\n", "遗失不补"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in [" << text << "]";
    }
    EXPECT_NEAR(topOf(p.straight, "票数"), 24, 1);
    EXPECT_NEAR(topOf(p.straight, "备注"), 54, 1);
    // The title stays at the top edge through CUPS (the fonts cups-pdf embeds give the boxes
    // other tops).
    EXPECT_NEAR(topOf(p.cups, "自助存票收据"), 0, 2);
}

TEST_F(CupsReceiptTest, WithLogo) {
    QImage logo(360, 128, QImage::Format_RGB32);
    logo.fill(Qt::white);
    QPainter painter(&logo);
    painter.fillRect(10, 10, 340, 108, QColor(Qt::black));
    painter.end();
    ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("logo.bmp"))));
    const Printed p = printed("receipt-cups-pdf-logo");
    EXPECT_EQ(decodedCode(dir.file("receipt-cups-pdf-logo.png")), "R20240416001");
    EXPECT_NEAR(topOf(p.straight, "票数"), 44, 1);
    EXPECT_NEAR(topOf(p.straight, "备注"), 74, 1);
    EXPECT_NEAR(topOf(p.cups, "自助存票收据"), 20, 2);
}

} // namespace
} // namespace devctl::eater
