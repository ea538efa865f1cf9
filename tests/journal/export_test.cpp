/*
 * Tests the journal's CSV export. csvField quotes one field. exportJournal reads a month's journal
 * file under the given folder and writes a header plus the records of a day (YYYY-MM-DD) or month
 * (YYYY-MM) as CSV with CRLF line ends; it sends notes to a second stream and returns an exit
 * code. Before each test, the fixture writes three records through FileJournal across two December
 * 2026 days. run() clears both streams before every export, so each check sees only that call's
 * output.
 */
#include "journal/export.h"
#include "journal/file_journal.h"
#include "support/tempdir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace devctl::journal {
namespace {

TEST(JournalCsv, FieldsAreQuotedOnlyWhereCsvNeedsIt) {
    // A field is quoted only for a comma, a double quote, LF or CR, and quotes inside it are
    // doubled; a semicolon or empty text stays bare.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nnext", "\"line\nnext\""},
        {"cr\r", "\"cr\r\""},
        {"semi;colon", "semi;colon"},
    };
    for (const auto& [text, csv] : cases) {
        EXPECT_EQ(csvField(text), csv) << text;
    }
}

class JournalExportTest : public ::testing::Test {
  protected:
    JournalExportTest() {
        FileJournal j(dir.path(), clock, log);
        j.open();
        // A stand-alone record with number 0 at 09:30 on the 13th; its reference holds a comma and
        // quotes, so the export has to quote it.
        j.end(0, {"ticket-print", "print", 1, "T,1 \"x\"", "ok"});
        // One day later, so the token-sale's begin and end both fall on the 14th, under movement
        // number 1.
        clock.advance(24 * 3600 * 1000);
        const MovementId sale = j.begin({"token-sale", "request", 12, "", "started"});
        j.end(sale, {"token-sale", "end", 12, "", "ok"});
    }
    // Returns exportJournal's exit code: 0 for a run that wrote CSV, 2 for a refused period in the
    // tests below.
    int run(const std::string& period) {
        out.str("");
        err.str("");
        return exportJournal(dir.path(), period, out, err);
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2026, 12, 13, 9, 30, 0, 0})};
    Logger log{dir.path(), clock};
    std::ostringstream out;
    std::ostringstream err;
};

constexpr const char* kHeader = "time,movement,number,phase,event,amount,reference,outcome\r\n";

TEST_F(JournalExportTest, ADayOrAMonth) {
    ASSERT_EQ(run("2026-12-13"), 0);
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "2026-12-13 09:30:00.000,ticket-print,0,end,print,1,"
                             "\"T,1 \"\"x\"\"\",ok\r\n");
    EXPECT_EQ(err.str(), "");
    // The month lists the records of the 13th and the 14th in file order.
    ASSERT_EQ(run("2026-12"), 0);
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "2026-12-13 09:30:00.000,ticket-print,0,end,print,1,"
                             "\"T,1 \"\"x\"\"\",ok\r\n"
                             "2026-12-14 09:30:00.000,token-sale,1,begin,request,12,,started\r\n"
                             "2026-12-14 09:30:00.000,token-sale,1,end,end,12,,ok\r\n");
}

TEST_F(JournalExportTest, ATornRecordIsLeftOutAndNamed) {
    std::ofstream(dir.file("journal/journal-2026-12.log"), std::ios::app) << "2026-12-14 10:";
    ASSERT_EQ(run("2026-12-14"), 0);
    EXPECT_EQ(err.str(), "journal-2026-12.log line 4: torn record of 14 bytes skipped\n");
    const std::string csv = out.str();
    // Three line ends: the header and the two whole records of the 14th, the torn line being left
    // out.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
}

TEST_F(JournalExportTest, AMonthWithoutJournalGivesTheHeaderAlone) {
    // A month with no file is not refused: exit 0, the header alone, and a note naming the file
    // that was looked for.
    ASSERT_EQ(run("2026-11"), 0);
    EXPECT_EQ(out.str(), kHeader);
    EXPECT_EQ(err.str(), "no journal file journal-2026-11.log\n");
}

TEST_F(JournalExportTest, APeriodThatIsNeitherDayNorMonthIsRefused) {
    // Each is refused with exit 2 and nothing on out: a wrong length, month 00 or 13, day 00 or
    // 32, another separator, trailing text, or a path.
    for (const char* period : {"", "2026", "2026-13", "2026-00", "2026-12-32", "2026-12-00",
                               "26-12-13", "2026/12", "2026-12-1", "2026-12-13x", "../../etc"}) {
        EXPECT_EQ(run(period), 2) << period;
        EXPECT_EQ(out.str(), "") << period;
        EXPECT_NE(err.str().find("--export-journal takes a day"), std::string::npos) << period;
    }
}

} // namespace
} // namespace devctl::journal
