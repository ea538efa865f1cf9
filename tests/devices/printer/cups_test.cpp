// The page printer on real CUPS queues: a scheduler of the test's own (its socket in a
// temporary folder, CUPS_SERVER pointing there) with a queue that throws its jobs away and a
// queue that refuses jobs: a refusing queue is a failure before anything is drawn, and an index
// that is no longer installed prints on the default queue, whose job CUPS then holds.
// Formats 1, 4 and 5 also go through a cups-pdf queue of that scheduler: the PDF file cups-pdf
// writes must carry the texts where the same layout printed straight to a PDF file has them,
// and a code zbarimg reads. DEVCTL_KEEP_OUTPUT=<folder> keeps those pages as PDF and PNG files.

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
#include "support/cups_rig.h"
#include "support/tempdir.h"

#include <QRegularExpression>
#include <QString>
#include <csignal>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl::printer {
namespace {

using test::pdfQueue;
using test::PdfQueue;
using test::Scheduler;
using test::scheduler;

const bool kStarted = (scheduler(), true);

int indexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

class CupsTest : public ::testing::Test {
  protected:
    CupsTest() { EXPECT_TRUE(kStarted); }

    QtPagePrinter page;
};

TEST_F(CupsTest, ARefusingQueueIsAFailureNotASilentSuccess) {
    ASSERT_TRUE(scheduler().running);
    const int refusing = indexOf(page.printers(), "devctl-refusing");
    ASSERT_GE(refusing, 0);
    EXPECT_FALSE(page.begin(refusing, Orientation::Landscape));
    EXPECT_EQ(page.error(), " printer devctl-refusing refuses jobs");
    // An index no longer installed prints on the default queue.
    EXPECT_TRUE(page.begin(99, Orientation::Portrait)) << page.error();
    EXPECT_TRUE(page.end()) << page.error();
}

constexpr double kMmPerPoint = 25.4 / 72.0;

struct Word {
    QString text;
    double left, top, right, bottom; // its box, millimetres from the page's top-left corner
};

struct Page {
    double width = 0, height = 0; // millimetres
    std::vector<Word> words;
};

Page readPage(const std::string& pdf) {
    const QString html = QString::fromStdString(
        readback::commandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    static const QRegularExpression size(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const QRegularExpression word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    Page out;
    const auto s = size.match(html);
    out.width = s.captured(1).toDouble() * kMmPerPoint;
    out.height = s.captured(2).toDouble() * kMmPerPoint;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // CJK fonts share glyphs between ideographs and radicals: read them as ideographs.
        out.words.push_back(
            {m.captured(5).normalized(QString::NormalizationForm_KC),
             m.captured(1).toDouble() * kMmPerPoint, m.captured(2).toDouble() * kMmPerPoint,
             m.captured(3).toDouble() * kMmPerPoint, m.captured(4).toDouble() * kMmPerPoint});
    }
    return out;
}

// Where a text starts along its line and where the middle of its line lies, in the millimetres
// of the page as drawn. A landscape page comes out of CUPS turned a quarter anticlockwise onto
// the portrait sheet: its left edge along the sheet's bottom, its top along the sheet's left.
struct Place {
    double start, middle;
};

Place place(const Page& p, const Word& w, bool turned) {
    return turned ? Place{p.height - w.bottom, (w.left + w.right) / 2}
                  : Place{w.left, (w.top + w.bottom) / 2};
}

std::string listed(const Page& p) {
    std::string out;
    for (const Word& w : p.words) {
        out +=
            w.text.toStdString() + "@" + std::to_string(w.left) + "," + std::to_string(w.top) + " ";
    }
    return out;
}

// Each text starts in the cups-pdf file where it starts in the straight PDF file, to within
// 1 mm. The middles of the boxes are compared across the line: the fonts cups-pdf embeds give
// the boxes other tops and bottoms. The filter chain may split a line into several words.
void expectSamePlaces(const Page& printed, const Page& straight,
                      std::initializer_list<const char*> texts) {
    const auto find = [](const Page& p, const char* utf8) -> const Word* {
        const QString text = QString::fromUtf8(utf8);
        for (const Word& w : p.words) {
            if (w.text.startsWith(text)) {
                return &w;
            }
        }
        return nullptr;
    };
    const bool turned = straight.width > straight.height && printed.width < printed.height;
    for (const char* text : texts) {
        const Word* p = find(printed, text);
        const Word* s = find(straight, text);
        ASSERT_NE(p, nullptr) << text << " in " << listed(printed);
        ASSERT_NE(s, nullptr) << text << " in " << listed(straight);
        const Place pp = place(printed, *p, turned);
        const Place sp = place(straight, *s, false);
        EXPECT_NEAR(pp.start, sp.start, 1) << text;
        EXPECT_NEAR(pp.middle, sp.middle, 1) << text;
    }
}

// The default destination of this process while it lives.
struct DefaultDestination {
    explicit DefaultDestination(const char* queue) { setenv("LPDEST", queue, 1); }
    ~DefaultDestination() { unsetenv("LPDEST"); }
    DefaultDestination(const DefaultDestination&) = delete;
    DefaultDestination& operator=(const DefaultDestination&) = delete;
};

class CupsPdfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pdfQueue().skip.empty()) {
            GTEST_SKIP() << pdfQueue().skip;
        }
        ASSERT_TRUE(pdfQueue().ready);
        setLanguage(Language::GB);
        settings.printerIndex = indexOf(page.printers(), "devctl-pdf");
        ASSERT_GE(settings.printerIndex, 0);
    }
    LayoutEnv env() { return {settings, clock, log, dir.path(), &page, lib(), statuses, counters}; }
    static LabelPrinterLib& lib() { return lkbsdkLibrary(); }
    static Ticket sample() { return readback::sampleTicket(); }

    // Prints a format straight into a PDF file and then on the cups-pdf queue, and waits for
    // the job to complete; the texts of both files, and the code zbarimg reads from the
    // cups-pdf page rendered at 300 dots per inch.
    struct Printed {
        Page printed, straight;
        std::string code;
    };
    Printed printBoth(const std::string& name, bool (*print)(LayoutEnv&, const Ticket&),
                      const Ticket& t) {
        const std::string straight = dir.file("straight.pdf");
        page.setPdfOutput(straight, 300);
        LayoutEnv e = env();
        EXPECT_TRUE(print(e, t));
        page.setPdfOutput("", 0);
        EXPECT_TRUE(print(e, t)) << page.error();
        EXPECT_EQ(PdfQueue::finalState(page.job()), IPP_JSTATE_COMPLETED) << page.job();
        const std::string pdf = pdfQueue().file(page.job());
        EXPECT_NE(pdf, "") << "no file of job " << page.job();
        if (pdf.empty()) {
            return {};
        }
        readback::commandOutput("pdftoppm -r 300 -png -singlefile '" + pdf + "' '" +
                                dir.file(name) + "'");
        const std::string png = dir.file(name + ".png");
        if (const char* keep = std::getenv("DEVCTL_KEEP_OUTPUT")) {
            const auto over = std::filesystem::copy_options::overwrite_existing;
            std::filesystem::copy_file(pdf, std::string(keep) + "/" + name + ".pdf", over);
            std::filesystem::copy_file(png, std::string(keep) + "/" + name + ".png", over);
        }
        return {readPage(pdf), readPage(straight), readback::decodedCode(png)};
    }

    devctl::test::TempDir dir;
    Settings settings;
    VirtualClock clock{fromLocalTime({2024, 4, 16, 14, 5, 9, 0})};
    Logger log{dir.path(), clock};
    DeviceStatuses statuses;
    LoopCounters counters;
    QtPagePrinter page;
};

TEST_F(CupsPdfTest, ReceiptTicketOnTheDefaultQueue) {
    const DefaultDestination pdf("devctl-pdf");
    const Printed p = printBoth("format1-cups-pdf", printReceiptTicket, sample());
    EXPECT_EQ(p.code, "33000020596235");
    expectSamePlaces(p.printed, p.straight, {"乐途星城", "票种", "有效期至:2019-10-08"});
}

TEST_F(CupsPdfTest, ContinuousTicketLandscape) {
    settings.printX = 2;
    settings.printY = 3;
    const Printed p = printBoth("format4-cups-pdf", printContinuousTicket, sample());
    EXPECT_EQ(p.code, "33000020596235");
    expectSamePlaces(p.printed, p.straight, {"乐途星城", "票号", "有效期至"});
}

TEST_F(CupsPdfTest, Td2020WristbandLandscape) {
    Ticket t = sample();
    t.validityperiod = gbk("有效期至:2099-12-31");
    settings.printX = 50; // brings the code onto the page, as in the straight PDF tests
    const Printed p = printBoth("format5-cups-pdf", printTd2020Wristband, t);
    EXPECT_EQ(p.code, "33000020596235");
    expectSamePlaces(p.printed, p.straight, {"入场", "截止", "类别"});
}

} // namespace
} // namespace devctl::printer
