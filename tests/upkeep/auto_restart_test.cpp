#include "core/clock.h"
#include "core/logger.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "upkeep/auto_restart.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace devctl {
namespace {

using test::readFile;
using test::TempDir;

constexpr std::int64_t kHourMs = 3600 * 1000;

TEST(RestartScriptTest, QuotesAFolderWithABlankAndKillsOnlyThatProgramFile) {
    EXPECT_EQ(restartScript("/opt/kiosk one/devctl", 4321),
              "#!/bin/sh\n"
              "prog='/opt/kiosk one/devctl'\n"
              "kill -9 4321 2>/dev/null\n"
              "for p in /proc/[0-9]*; do\n"
              "    if [ \"$(readlink \"$p/exe\" 2>/dev/null)\" = \"$prog\" ]; then kill -9 "
              "\"${p#/proc/}\" 2>/dev/null; fi\n"
              "done\n"
              "sleep 1\n"
              "cd '/opt/kiosk one/' && \"$prog\" >/dev/null 2>&1 &\n"
              "rm -f \"$0\"\n");
}

TEST(RestartScriptTest, QuotesSingleQuotesForSh) {
    EXPECT_EQ(shQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(shQuote(""), "''");
}

class AutoRestartTest : public ::testing::Test {
  protected:
    AutoRestartTest() {
        log.setMemoSink(&memo);
        restart.OnBeforeRestart = [this] {
            events.push_back("before");
            restart.CanRest = canRest;
        };
        restart.RunScript = [this](const std::string& path) {
            events.push_back("run " + readFile(path).substr(0, 9));
            return true;
        };
        restart.Busy = [this] {
            return busy;
        };
    }
    // The timer's checks from now until `ms` after start, at the restart's own period.
    void checksUntil(std::int64_t ms) {
        while (clock.localMs() + restart.intervalMs() <= start + ms) {
            clock.advance(restart.intervalMs());
            restart.check();
        }
    }
    bool logged(const std::string& text) const {
        for (const auto& line : memo.lines.at(Memo::RunLog)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::int64_t start = fromLocalTime({2024, 3, 1, 8, 0, 0, 0});
    VirtualClock clock{start};
    Logger log{dir.path(), clock};
    test::RecordingMemo memo;
    TAutoRestart restart{clock, log, dir.file("kiosk app"), 77};
    std::vector<std::string> events;
    bool canRest = true;
    bool busy = false;
};

TEST_F(AutoRestartTest, HourlyChecksRestartAtTheFirstCheckAfterTwoDays) {
    struct Case {
        std::int64_t hours;
        std::size_t events;
    };
    for (const Case c : {Case{47, 0}, Case{48, 2}}) {
        SCOPED_TRACE(c.hours);
        clock.set(start);
        events.clear();
        TAutoRestart fresh{clock, log, dir.file("kiosk app"), 77};
        fresh.OnBeforeRestart = [this, &fresh] {
            events.push_back("before");
            fresh.CanRest = true;
        };
        fresh.RunScript = restart.RunScript;
        EXPECT_EQ(fresh.intervalMs(), kHourMs);
        for (std::int64_t h = 1; h <= c.hours; ++h) {
            clock.advance(fresh.intervalMs());
            fresh.check();
        }
        EXPECT_EQ(events.size(), c.events);
    }
}

TEST_F(AutoRestartTest, ARestartStopsFirstThenWritesTheScriptBesideTheProgramAndRunsIt) {
    test::writeFile(dir.file("OpenApp.sh"), "old script");
    restart.restart();
    EXPECT_EQ(events, (std::vector<std::string>{"before", "run #!/bin/sh"}));
    EXPECT_EQ(restart.scriptPath(), dir.file("OpenApp.sh"));
    EXPECT_EQ(readFile(dir.file("OpenApp.sh")), restartScript(dir.file("kiosk app"), 77));
    EXPECT_EQ(restart.intervalMs(), TAutoRestart::kRetryIntervalMs);
}

TEST_F(AutoRestartTest, WithoutCanRestNothingIsWrittenAndTheCheckTriesAgainIn30s) {
    canRest = false;
    checksUntil(48 * kHourMs);
    EXPECT_EQ(events, std::vector<std::string>{"before"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("OpenApp.sh")));
    clock.advance(restart.intervalMs());
    restart.check();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(restart.intervalMs(), 30000);
}

TEST_F(AutoRestartTest, ADueRestartWaitsForACustomersOperationToEnd) {
    busy = true;
    checksUntil(48 * kHourMs);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(logged("Restart waits: a customer's operation is in progress"));
    EXPECT_EQ(restart.intervalMs(), 30000);
    checksUntil(48 * kHourMs + 10 * 60 * 1000);
    EXPECT_TRUE(events.empty());
    busy = false;
    checksUntil(48 * kHourMs + 10 * 60 * 1000 + 30000);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AutoRestartTest, AnOperationThatNeverEndsHoldsTheRestartOneHourAtMost) {
    busy = true;
    checksUntil(48 * kHourMs + kHourMs - 30000);
    EXPECT_TRUE(events.empty());
    checksUntil(48 * kHourMs + kHourMs);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(logged("Restart after an hour's wait"));
}

TEST_F(AutoRestartTest, RestartTimeMovesTheReferenceToTodayAtThatTime) {
    restart.setRestartTime("23:59:59");
    clock.set(start + 2 * 24 * kHourMs);
    restart.check();
    EXPECT_TRUE(events.empty());
    clock.set(fromLocalTime({2024, 3, 3, 23, 59, 59, 0}));
    restart.check();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AutoRestartTest, AScriptThatCannotBeWrittenIsLogged) {
    TAutoRestart nowhere{clock, log, dir.file("missing/devctl"), 77};
    nowhere.CanRest = true;
    nowhere.restart();
    bool found = false;
    for (const auto& line : memo.lines.at(Memo::RunLog)) {
        found = found || line.find("Restart ") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace devctl
