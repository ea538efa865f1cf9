// Formats 1, 4 and 5 through Qt PrintSupport into PDF files: text positions read back with
// pdftotext -bbox against the layouts' millimetres, the code image read back with zbarimg from
// the page rendered by pdftoppm. DEVCTL_KEEP_OUTPUT=<folder> keeps the pages as PNG files.

#include "core/clock.h"
#include "core/codec.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/printer/layouts.h"
#include "devices/printer/qt/qt_page_printer.h"
#include "readback.h"
#include "support/tempdir.h"

#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace devctl::printer {
namespace {

// The project's font mapping (宋体 to Noto Serif CJK SC), as the program uses it; set before the
// test's QApplication starts.
const bool kProjectFonts =
    setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1) == 0;

struct Word {
    QString text;
    double xMm, yMm; // top-left corner of its box
};

constexpr double kMmPerPoint = 25.4 / 72.0;

std::vector<Word> words(const std::string& pdf) {
    const QString html = QString::fromStdString(
        readback::commandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    static const QRegularExpression re(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="[-\d.]+">([^<]*)</word>)re");
    std::vector<Word> out;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // CJK fonts share glyphs between ideographs and radicals: read them as ideographs.
        out.push_back({m.captured(3).normalized(QString::NormalizationForm_KC),
                       m.captured(1).toDouble() * kMmPerPoint,
                       m.captured(2).toDouble() * kMmPerPoint});
    }
    return out;
}

const Word* find(const std::vector<Word>& ws, const char* utf8Start) {
    for (const Word& w : ws) {
        if (w.text.startsWith(QString::fromUtf8(utf8Start))) {
            return &w;
        }
    }
    return nullptr;
}

// All words with their positions, for the message of a failed check.
std::string listed(const std::vector<Word>& ws) {
    std::string out;
    for (const Word& w : ws) {
        out +=
            w.text.toStdString() + "@" + std::to_string(w.xMm) + "," + std::to_string(w.yMm) + " ";
    }
    return out;
}

class PdfTest : public ::testing::Test {
  protected:
    PdfTest() {
        setLanguage(Language::GB);
        EXPECT_TRUE(kProjectFonts);
        page.setPdfOutput(pdf, 300);
    }
    LayoutEnv env() { return {settings, clock, log, dir.path(), &page, lib(), statuses, counters}; }
    static LabelPrinterLib& lib() { return lkbsdkLibrary(); }
    static Ticket sample() { return readback::sampleTicket(); }
    // The page as PNG at 300 dots per inch; kept when asked to.
    std::string png(const std::string& name) {
        readback::commandOutput("pdftoppm -r 300 -png -singlefile '" + pdf + "' '" +
                                dir.file(name) + "'");
        const std::string file = dir.file(name + ".png");
        if (const char* keep = std::getenv("DEVCTL_KEEP_OUTPUT")) {
            std::filesystem::copy_file(pdf, std::string(keep) + "/" + name + ".pdf",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(file, std::string(keep) + "/" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        return file;
    }

    devctl::test::TempDir dir;
    const std::string pdf = dir.file("page.pdf");
    Settings settings;
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 0})};
    Logger log{dir.path(), clock};
    DeviceStatuses statuses;
    LoopCounters counters;
    QtPagePrinter page;
};

// The top of a text's box in the PDF lies a little above the top PrintTextMM was given (the
// PDF font's box is taller than the ascent Qt places by, about a quarter of the size): every
// line of one size shares that distance, so the lines' millimetres are checked exactly against
// each other and to within a third of the size absolutely.
void expectLines(const std::vector<Word>& ws, int points,
                 const std::vector<std::pair<const char*, double>>& lines) {
    const double em = points * kMmPerPoint;
    std::optional<double> shift;
    for (const auto& [text, y] : lines) {
        const Word* w = find(ws, text);
        ASSERT_NE(w, nullptr) << text << " in " << listed(ws);
        if (!shift) {
            shift = w->yMm - y;
            EXPECT_LT(*shift, 0.05 * em) << text;
            EXPECT_GT(*shift, -0.33 * em) << text;
        }
        EXPECT_NEAR(w->yMm - y, *shift, 0.1) << text;
    }
}

TEST_F(PdfTest, ReceiptTicket) {
    LayoutEnv e = env();
    ASSERT_TRUE(printReceiptTicket(e, sample()));
    EXPECT_EQ(readback::decodedCode(png("format1-receipt")), "33000020596235");
    const auto ws = words(pdf);
    expectLines(ws, 10,
                {{"票种:次票", 8},
                 {"项目:成人票", 12},
                 {"价格:0.01元", 16},
                 {"次数:1", 20},
                 {"备注:扫描", 24},
                 {"有效期至:2019-10-08", 28}});
    expectLines(ws, 16, {{"乐途星城", 0}});
    // x 0 mm moved right by two average character widths (a CJK character is about 1 em).
    for (const char* text : {"票种:次票", "有效期至:2019-10-08"}) {
        EXPECT_LT(find(ws, text)->xMm, 2 * 10 * kMmPerPoint + 0.3) << text;
    }
}

TEST_F(PdfTest, ContinuousTicketWithOffsets) {
    settings.printX = 2;
    settings.printY = 3;
    LayoutEnv e = env();
    ASSERT_TRUE(printContinuousTicket(e, sample()));
    EXPECT_EQ(readback::decodedCode(png("format4-continuous")), "33000020596235");
    const auto ws = words(pdf);
    expectLines(ws, 11,
                {{"票号:20596235", 38},
                 {"次数:1", 43},
                 {"价格:0.01元", 48},
                 {"票种:次票", 53},
                 {"项目:成人票", 58},
                 {"备注:扫描", 63},
                 {"有效期至:2019-10-08", 68}});
    expectLines(ws, 16, {{"乐途星城", 30}});
    // The number line starts 1 mm left of the rows (x = py - 1 against py).
    EXPECT_NEAR(find(ws, "次数:1")->xMm - find(ws, "票号:20596235")->xMm, 1, 0.1);
}

TEST_F(PdfTest, Td2020WristbandLines) {
    Ticket t = sample();
    t.validityperiod = gbk("有效期至:2099-12-31");
    // The code's top is 4 mm above the page plus px + 5 pixels: px 50 brings it onto a PDF page
    // (texts move 50 mm down).
    settings.printX = 50;
    LayoutEnv e = env();
    ASSERT_TRUE(printTd2020Wristband(e, t));
    EXPECT_EQ(readback::decodedCode(png("format5-wristband")), "33000020596235");
    const auto ws = words(pdf);
    expectLines(ws, 10, {{"入场:14:05", 51}, {"截止:2024-04-16", 55}, {"类别:成人票", 59}});
    expectLines(ws, 9, {{"20596235", 63}});
    for (const char* text : {"入场:14:05", "截止:2024-04-16", "类别:成人票", "20596235"}) {
        EXPECT_GT(find(ws, text)->xMm, 51) << text; // 51 mm and two average characters
    }
    EXPECT_EQ(counters.printerWindowCountdown, 6);
}

// What a queue's job list says of a document it took: only a new job that CUPS aborted or
// cancelled was not printed. A job the list does not show (a scheduler without job history has
// forgotten it) is no failure, or the front-end would print the ticket again.
TEST(DocumentPrinted, OnlyAnAbortedOrCancelledJobFails) {
    struct Case {
        std::optional<int> before;
        std::optional<int> after;
        ipp_jstate_t state; // of job `after`
        bool printed;
    };
    const auto none = static_cast<ipp_jstate_t>(0);
    const Case cases[] = {
        {7, 8, IPP_JSTATE_COMPLETED, true},
        {7, 8, IPP_JSTATE_PENDING, true},
        {7, 8, IPP_JSTATE_ABORTED, false},
        {7, 8, IPP_JSTATE_CANCELED, false},
        {7, 7, IPP_JSTATE_ABORTED, true}, // no new job listed: an older job's state is not ours
        {0, 0, none, true},               // the scheduler keeps no job history
        {std::nullopt, std::nullopt, none, true},
        {7, std::nullopt, none, true},
    };
    for (const Case& c : cases) {
        int asked = 0;
        const bool printed = documentPrinted(c.before, c.after, [&](int job) {
            asked = job;
            return c.state;
        });
        EXPECT_EQ(printed, c.printed) << c.before.value_or(-1) << " " << c.after.value_or(-1);
        if (!c.printed) {
            EXPECT_EQ(asked, *c.after);
        }
    }
}

} // namespace
} // namespace devctl::printer
