#include "core/clock.h"
#include "core/codec.h"
#include "core/logger.h"
#include "support/memo.h"
#include "support/tempdir.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace devctl {
namespace {

using test::readFile;
using test::RecordingMemo;
using test::TempDir;

const char* kHeader = "*******======================*****\n"
                      "Generate Log in computer:  Version=10.2.61 DEBUG\n";

class LoggerTest : public ::testing::Test {
  protected:
    LoggerTest() : clock(fromLocalTime({2024, 3, 31, 23, 59, 58, 0})), log(dir.path(), clock) {
        log.setMemoSink(&memo);
        log.start();
    }
    std::string logFile(const std::string& name) const { return dir.path() + "/log/" + name; }

    TempDir dir;
    VirtualClock clock;
    Logger log;
    RecordingMemo memo;
};

TEST_F(LoggerTest, NewMonthFileGetsHeaderThenLinesAndKeepsStartMonthPastMidnight) {
    EXPECT_TRUE(log.writeLog(kLogRun, "first"));
    clock.advance(3000); // 2024-04-01 00:00:01
    EXPECT_TRUE(log.writeLog(kLogRun, "second"));
    EXPECT_EQ(readFile(logFile("Ctrl_Log_run2403.log")),
              std::string(kHeader) + "03-31 23:59:58  first\n04-01 00:00:01  second\n");
    EXPECT_FALSE(std::filesystem::exists(logFile("Ctrl_Log_run2404.log")));
    ASSERT_EQ(memo.lines[Memo::RunLog].size(), 2u);
    EXPECT_EQ(memo.lines[Memo::RunLog][1], "04-01 00:00:01  second");
}

TEST_F(LoggerTest, KindsChooseTheirFiles) {
    struct Case {
        int kind;
        const char* file; // nullptr: memo only
    };
    const Case cases[] = {
        {kLogRun, "Ctrl_Log_run2403.log"},
        {kLogError, "Ctrl_Log_err2403.log"},
        {kLogCloud, "Ctrl_Log_cloud2403.log"},
        {kLogMsgServer, "Ctrl_Log_msgsvr2403.log"},
        {kLogMsgClient, nullptr},
        {7, "Ctrl_Log_err2403.log"},
        {-1, "Ctrl_Log_err2403.log"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.path() + "/log");
        std::filesystem::create_directories(dir.path() + "/log");
        const std::string text = "kind " + std::to_string(c.kind);
        EXPECT_TRUE(log.writeLog(c.kind, text, Memo::Debug)) << text;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/log")) {
            files.push_back(e.path().filename().string());
        }
        if (c.file == nullptr) {
            EXPECT_TRUE(files.empty()) << text;
        } else {
            ASSERT_EQ(files.size(), 1u) << text;
            EXPECT_EQ(files[0], c.file);
            EXPECT_NE(readFile(logFile(c.file)).find(text), std::string::npos);
        }
        EXPECT_EQ(memo.lines[Memo::Debug].back(), "03-31 23:59:58  " + text);
    }
}

TEST_F(LoggerTest, NoMemoWritesNothing) {
    EXPECT_FALSE(log.writeLog(kLogRun, "invisible", Memo::None));
    EXPECT_FALSE(std::filesystem::exists(logFile("Ctrl_Log_run2403.log")));
    EXPECT_TRUE(memo.lines.empty());
}

TEST(LoggerFolder, UnwritableLogFolderLosesOnlyTheFileCopy) {
    TempDir dir;
    test::writeFile(dir.file("log"), "a file where the folder should be");
    VirtualClock clock(fromLocalTime({2024, 3, 1, 8, 5, 9, 0}));
    Logger log(dir.path(), clock);
    RecordingMemo memo;
    log.setMemoSink(&memo);
    log.start();
    EXPECT_FALSE(log.writeLog(kLogError, "still shown"));
    ASSERT_EQ(memo.lines[Memo::RunLog].size(), 1u);
    EXPECT_EQ(memo.lines[Memo::RunLog][0], "03-01 08:05:09  still shown");
    log.debugToFile = true;
    log.addDebug("traffic still shown");
    EXPECT_EQ(memo.lines[Memo::Debug], std::vector<std::string>{"traffic still shown"});
}

// The disk fills up in the middle of a line (a file size limit stands in for it): the file
// keeps no part of that line, so the first line written once there is room again starts a line
// of its own. The debug file is written the same way.
TEST_F(LoggerTest, ALineTheDiskHasNoRoomForLeavesNoPartOfItInTheFile) {
    log.debugToFile = true;
    struct Case {
        const char* what;
        std::function<bool(std::string_view)> write;
        std::string file;
        std::string header;
    };
    const Case cases[] = {
        {"run log", [&](std::string_view t) { return log.writeLog(kLogRun, t); },
         logFile("Ctrl_Log_run2403.log"), kHeader},
        {"debug file",
         [&](std::string_view t) {
             log.addDebug(t);
             return true;
         },
         logFile("Ctrl_Log_debug240331.log"), ""},
    };
    const auto stamp = [&](const Case& c) {
        return c.header.empty() ? std::string() : formatLogStamp(toLocalTime(clock.localMs()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.write("before"));
        const std::string before = readFile(c.file);
        ASSERT_EQ(before, c.header + stamp(c) + "before\n");

        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a signal
        rlimit full = old;
        full.rlim_cur = before.size() + 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        const bool written = c.write("a line longer than the room that is left");
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        if (!c.header.empty()) {
            EXPECT_FALSE(written); // the debug view does not report its file copy
        }
        EXPECT_EQ(readFile(c.file), before);

        ASSERT_TRUE(c.write("after"));
        EXPECT_EQ(readFile(c.file), before + stamp(c) + "after\n");
    }
}

TEST_F(LoggerTest, DebugLinesGoToTheFileOfTheirDayOnlyWhenAsked) {
    log.addDebug("before the setting");
    EXPECT_FALSE(std::filesystem::exists(logFile("Ctrl_Log_debug240331.log")));

    log.debugToFile = true;
    const std::vector<std::string> lines = {"Rece:02 00 03 31 30 03", "{\"cmd\":2}",
                                            "23:59:59.999 last of the day", "after midnight"};
    log.addDebug(lines[0]);
    log.addDebug(lines[1]);
    clock.advance(1999); // 23:59:59.999
    log.addDebug(lines[2]);
    clock.advance(1); // 2024-04-01 00:00:00
    log.addDebug(lines[3]);
    EXPECT_EQ(readFile(logFile("Ctrl_Log_debug240331.log")),
              lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    EXPECT_EQ(readFile(logFile("Ctrl_Log_debug240401.log")), lines[3] + "\n");
    std::vector<std::string> shown = {"before the setting"};
    shown.insert(shown.end(), lines.begin(), lines.end());
    EXPECT_EQ(memo.lines[Memo::Debug], shown);
}

TEST_F(LoggerTest, OutsideTextCannotBreakOrForgeALine) {
    struct Case {
        const char* what;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain text", "Ticket 33000020596235", "Ticket 33000020596235"},
        {"a forged line", "No.1\r\n03-31 23:59:58  Start...", "No.1\\r\\n03-31 23:59:58  Start..."},
        {"a lone line feed", "a\nb", "a\\nb"},
        {"terminal escape", "\x1B[2Jcleared", "\\x1B[2Jcleared"},
        {"NUL", std::string("card\0id", 7), "card\\x00id"},
        {"tab and DEL", "a\tb\x7F", "a\\tb\\x7F"},
        {"every other control byte", "\x01\x1F", "\\x01\\x1F"},
        {"GBK text", gbk("票号:张三"), gbk("票号:张三")},
        {"GBK pair ending in a backslash", "\x95\x5C", "\x95\x5C"},
        {"high bytes", "\x80\x9B\xFF", "\x80\x9B\xFF"},
        {"a backslash typed", "C:\\new", "C:\\new"},
    };
    log.debugToFile = true;
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.path() + "/log");
        std::filesystem::create_directories(dir.path() + "/log");
        memo.lines.clear();
        EXPECT_EQ(escapeControls(c.text), c.written) << c.what;
        log.writeLog(kLogRun, "Name=" + c.text);
        log.addDebug(c.text);
        log.memoLine(Memo::RunLog, c.text);
        EXPECT_EQ(readFile(logFile("Ctrl_Log_run2403.log")),
                  std::string(kHeader) + "03-31 23:59:58  Name=" + c.written + "\n")
            << c.what;
        EXPECT_EQ(readFile(logFile("Ctrl_Log_debug240331.log")), c.written + "\n") << c.what;
        EXPECT_EQ(memo.lines[Memo::RunLog],
                  (std::vector<std::string>{"03-31 23:59:58  Name=" + c.written, c.written}))
            << c.what;
        EXPECT_EQ(memo.lines[Memo::Debug], std::vector<std::string>{c.written}) << c.what;
    }
}

// The status endpoint counts the error log's lines: it sees them as written, escapes and all.
TEST_F(LoggerTest, TheErrorObserverSeesErrorLinesOnly) {
    std::vector<std::pair<std::string, std::string>> seen;
    log.setErrorObserver(
        [&](std::string_view line, std::string_view text) { seen.emplace_back(line, text); });
    log.writeLog(kLogRun, "run line");
    log.writeLog(kLogError, "Journal write\nforged");
    log.writeLog(kLogCloud, "cloud line");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"03-31 23:59:58  Journal write\\nforged", "Journal write\\nforged"}}));
}

TEST_F(LoggerTest, DebugViewIsClearedOnlyAbove4000Lines) {
    for (int i = 0; i < 4000; ++i) {
        log.addDebug("line");
    }
    log.trimDebugView();
    EXPECT_EQ(memo.lineCount(Memo::Debug), 4000);
    log.addDebug("one more");
    log.trimDebugView();
    EXPECT_EQ(memo.lineCount(Memo::Debug), 0);
}

TEST_F(LoggerTest, DebugStampHasMilliseconds) {
    clock.advance(1234);
    EXPECT_EQ(log.debugStamp(), "23:59:59.234 ");
}

} // namespace
} // namespace devctl
