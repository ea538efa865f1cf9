/*
 * Tests FileJournal, which appends records to one file per month, named by monthFileName, under
 * journal/ in the given folder. begin opens a movement and returns its number; step and end add
 * records under that number; end with 0 writes a stand-alone record. tallies sum records and
 * amounts per movement, event and outcome. Each test calls open() before writing: it reads this
 * month's and last month's files, logs torn records, closes every movement left without an end as
 * interrupted and lists it in unfinishedAtStart. The virtual clock fixes record times, and the
 * memo sink captures log lines.
 */
#include "journal/file_journal.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace devctl::journal {
namespace {

class FileJournalTest : public ::testing::Test {
  protected:
    FileJournalTest() { log.setMemoSink(&memo); }

    std::string monthFile(int year, int month) const {
        return dir.path() + "/journal/" + monthFileName(year, month);
    }
    // Reads the December 2026 file back as whole records plus torn entries.
    FileContents december() const { return readJournalFile(monthFile(2026, 12)); }
    // The run memo's lines that contain `text`.
    std::vector<std::string> logLines(const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& l : memo.lines[Memo::RunLog]) {
            if (l.find(text) != std::string::npos) {
                found.push_back(l);
            }
        }
        return found;
    }

    test::TempDir dir;
    VirtualClock clock{fromLocalTime({2026, 12, 13, 15, 0, 0, 0})};
    Logger log{dir.path(), clock};
    test::RecordingMemo memo;
};

TEST_F(FileJournalTest, AMovementsRecordsShareItsNumberInTheMonthsFile) {
    FileJournal j(dir.path(), clock, log);
    j.open();
    const MovementId sale = j.begin({"token-sale", "request", 12, "", "started"});
    // 1500 ms later, so the step and the end carry 15:00:01.500 while the begin keeps
    // 15:00:00.000.
    clock.advance(1500);
    j.step(sale, {"token-sale", "paid", 12, "", "ok"});
    j.end(sale, {"token-sale", "end", 12, "", "ok"});
    j.end(0, {"ticket-print", "print", 1, "33000020596235", "ok"});

    const FileContents c = december();
    ASSERT_EQ(c.records.size(), 4U);
    EXPECT_TRUE(c.torn.empty());
    EXPECT_EQ(c.records[0].time, "2026-12-13 15:00:00.000");
    EXPECT_EQ(c.records[1].time, "2026-12-13 15:00:01.500");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.records[i].id, sale);
    }
    EXPECT_EQ(c.records[0].phase, "begin");
    EXPECT_EQ(c.records[1].phase, "step");
    EXPECT_EQ(c.records[2].phase, "end");
    EXPECT_EQ(c.records[3].id, 0U);
    EXPECT_EQ(c.records[3].reference, "33000020596235");
    // Only the step record has event "paid", so its tally counts one record with amount 12.
    const Tally paid = j.tallies().at(TallyKey{"token-sale", "paid", "ok"});
    EXPECT_EQ(paid.records, 1);
    EXPECT_EQ(paid.amount, 12);
}

// The program was killed between a movement's first and last records: the next start lists
// it, closes it, and the start after that lists nothing.
TEST_F(FileJournalTest, AnUnfinishedMovementIsListedAtTheNextStartOnly) {
    {
        FileJournal j(dir.path(), clock, log);
        j.open();
        // The deposit gets number 1 and is ended; the token-sale gets 2, and the block closes
        // without ending it.
        const MovementId done = j.begin({"deposit", "request", 0, "", "started"});
        j.end(done, {"deposit", "final", 20, "", "ok"});
        j.begin({"token-sale", "request", 12, "", "started"});
    }
    FileJournal second(dir.path(), clock, log);
    // open finds number 2 without an end: it lists it, logs it, and appends an end record with
    // outcome interrupted as the file's fourth record.
    second.open();
    ASSERT_EQ(second.unfinishedAtStart().size(), 1U);
    EXPECT_EQ(second.unfinishedAtStart()[0].movement, "token-sale");
    EXPECT_EQ(second.unfinishedAtStart()[0].amount, 12);
    ASSERT_EQ(logLines("Journal unfinished token-sale #2 begun 2026-12-13 15:00:00.000 "
                       "(request 12): closed as interrupted")
                  .size(),
              1U);
    const FileContents c = december();
    ASSERT_EQ(c.records.size(), 4U);
    EXPECT_EQ(c.records[3].phase, "end");
    EXPECT_EQ(c.records[3].id, 2U);
    EXPECT_EQ(c.records[3].outcome, "interrupted");
    // New movements take numbers of their own.
    EXPECT_EQ(second.begin({"deposit", "request", 0, "", "started"}), 3U);

    // Only the deposit begun as number 3 is listed, because the second start already closed the
    // token-sale.
    FileJournal third(dir.path(), clock, log);
    third.open();
    ASSERT_EQ(third.unfinishedAtStart().size(), 1U) << "the deposit begun by the second start";
    EXPECT_EQ(third.unfinishedAtStart()[0].id, 3U);
}

// A power cut left half a record at the end: it is skipped with a log line, and the next record
// starts on a line of its own, whole.
TEST_F(FileJournalTest, ATornLastRecordIsSkippedAndNeverSpoilsTheNext) {
    {
        FileJournal j(dir.path(), clock, log);
        j.open();
        j.end(0, {"ticket-print", "print", 1, "A1", "ok"});
    }
    const std::string torn = formatRecord(Record{"2026-12-13 15:00:00.000", 9, "begin", "deposit",
                                                 "request", 0, "", "started"})
                                 .substr(0, 30);
    std::ofstream(monthFile(2026, 12), std::ios::app) << torn;

    FileJournal j(dir.path(), clock, log);
    j.open();
    EXPECT_EQ(
        logLines("Journal journal-2026-12.log line 2: torn record of 30 bytes skipped").size(), 1U);
    // The begin of number 9 lies in the torn bytes, so no movement is opened by it.
    EXPECT_TRUE(j.unfinishedAtStart().empty()) << "a torn record begins nothing";
    j.end(0, {"ticket-print", "print", 1, "A2", "ok"});

    const FileContents c = december();
    ASSERT_EQ(c.records.size(), 2U);
    EXPECT_EQ(c.records[1].reference, "A2");
    ASSERT_EQ(c.torn.size(), 1U);
    // first holds the line number of the torn record, matching the log line.
    EXPECT_EQ(c.torn[0].first, 2U);
}

// A movement begun on the last evening of a month and ended in the next is no unfinished one;
// each record lies in the file of its own month.
TEST_F(FileJournalTest, RecordsGoToTheFileOfTheirMonthAndAStartReadsTheMonthBefore) {
    // 100 ms before midnight on 30 November.
    clock.set(fromLocalTime({2026, 11, 30, 23, 59, 59, 900}));
    MovementId sale = 0;
    {
        FileJournal j(dir.path(), clock, log);
        j.open();
        sale = j.begin({"token-sale", "request", 5, "", "started"});
        j.begin({"card-issue", "request", 0, "", "started"});
        // 200 ms later it is 00:00:00.100 on 1 December, so the sale's end goes to the December
        // file while both begins stay in November's.
        clock.advance(200);
        j.end(sale, {"token-sale", "end", 5, "", "ok"});
    }
    EXPECT_EQ(readJournalFile(monthFile(2026, 11)).records.size(), 2U);
    EXPECT_EQ(december().records.size(), 1U);

    // The start reads November as well as December, so the sale, begun in one month and ended in
    // the next, counts as finished and only card-issue is listed.
    FileJournal j(dir.path(), clock, log);
    j.open();
    ASSERT_EQ(j.unfinishedAtStart().size(), 1U);
    EXPECT_EQ(j.unfinishedAtStart()[0].movement, "card-issue");
}

TEST_F(FileJournalTest, AFolderThatCannotBeWrittenCostsARecordAndALogLineNotTheProgram) {
    // A plain file named journal keeps the journal folder from being made.
    test::writeFile(dir.file("journal"), "a file where the folder should be");
    FileJournal j(dir.path(), clock, log);
    j.open();
    j.end(0, {"ticket-print", "print", 1, "A1", "ok"});
    // The failed open is logged once with the month file's path and the system error text, and the
    // write above returned, so the program goes on.
    EXPECT_EQ(logLines("Journal open " + monthFile(2026, 12) + ": Not a directory").size(), 1U);
}

} // namespace
} // namespace devctl::journal
