// The kiosk where the machine fails under it: devctl killed (SIGKILL) while it saves its
// settings and in the middle of a deposit, and a program folder whose disk fills up while the
// program logs. Each ends with nothing lost: settings whole, counted tokens counted once.

#include "app/modules.h"
#include "core/codec.h"
#include "devices/coins/module.h"
#include "support/child_process.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"
#include "tests/app/program_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl {
namespace {

using frontend::Message;
using test::FrontEnd;
using test::pumpUntil;

// The text without its "TransSN=" line (the token seller's sequence, new at every start).
std::string withoutSequence(const std::string& ini) {
    std::istringstream in(ini);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("TransSN=")) {
            out += line + "\n";
        }
    }
    return out;
}

// devctl is killed at moments spread over its close, which saves devctl.ini (a large one, so
// that the write takes a while): the file is always the old or the new one, never a mix, and
// the program starts and saves normally afterwards.
TEST(KilledKiosk, AKillDuringTheSettingsSaveLeavesTheOldOrTheNewFile) {
    test::TempDir dir;
    std::string settings = test::noSerialPorts() + "[VenueNotes]\n";
    for (int i = 0; i < 20000; ++i) {
        settings += "Note" + std::to_string(i) + "=a note the venue keeps beside the program\n";
    }
    test::makeProgramFolder(dir, settings);
    const std::string before = test::readFile(dir.file("devctl.ini"));
    // Starts devctl and asks it to close; kills it `killAfterUs` later. Returns how long it
    // took from the request to its end.
    const auto run = [&](int starts, std::int64_t killAfterUs) {
        const pid_t copy = test::startCopy(dir.path());
        EXPECT_TRUE(test::waitFor([&] { return test::runLogStarts(dir.path()) == starts; }));
        const auto asked = std::chrono::steady_clock::now();
        kill(copy, SIGTERM);
        if (killAfterUs >= 0) {
            usleep(static_cast<useconds_t>(killAfterUs));
            kill(copy, SIGKILL);
        }
        EXPECT_NE(test::endOf(copy), -1);
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - asked)
            .count();
    };
    // A close that is not interrupted adds the seller's sequence.
    const std::int64_t closeUs = run(1, -1);
    const std::string after = test::readFile(dir.file("devctl.ini"));
    ASSERT_NE(after.find("TransSN="), std::string::npos);

    int starts = 1;
    int old = 0;
    int saved = 0;
    int cut = 0; // kills that left the temporary file of a save behind
    constexpr int kKills = 8;
    for (int k = 0; k < kKills; ++k) {
        const std::int64_t killAfterUs = closeUs * k / kKills;
        SCOPED_TRACE(killAfterUs);
        test::writeFile(dir.file("devctl.ini"), before);
        std::filesystem::remove(dir.file("devctl.ini.tmp"));
        run(++starts, killAfterUs);
        cut += std::filesystem::exists(dir.file("devctl.ini.tmp")) ? 1 : 0;
        const std::string text = test::readFile(dir.file("devctl.ini"));
        if (text == before) {
            ++old;
        } else {
            ASSERT_EQ(withoutSequence(text), withoutSequence(after));
            ASSERT_NE(text.find("TransSN="), std::string::npos);
            ++saved;
        }
    }
    std::cerr << "close took " << closeUs << " us; after a kill: " << old << " old files, " << saved
              << " new files, " << cut << " saves cut short\n";
    // The next start reads the settings and saves at its close as ever.
    run(++starts, -1);
    EXPECT_EQ(withoutSequence(test::readFile(dir.file("devctl.ini"))), withoutSequence(after));
}

// Whether the process has the file open.
bool holdsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (std::filesystem::read_symlink(fd.path(), ec) == path) {
            return true;
        }
    }
    return false;
}

// devctl is killed in the middle of a deposit, after the machine counted 13 tokens, and started
// again: it goes on with the job where it was, counts the tokens poured afterwards on top, sends
// one final report of all of them, and the front-end's credit books them once.
TEST(KilledKiosk, AKillInTheMiddleOfADepositKeepsTheCountedTokensAndCreditsThemOnce) {
    test::TempDir dir;
    test::ChildProcess saver("devctl-sim-saver", {"--idle-ms", "0"});
    const auto pty = saver.lineStartingWith("PTY ");
    ASSERT_TRUE(pty);
    FrontEnd frontEnd;
    test::makeProgramFolder(
        dir, "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
                 "\nSignKey=" + test::kKey + "\n[SerialPorts]\nCOM4=" + pty->substr(4) + "\n" +
                 test::slotsOff({1, 2, 3, 5, 6, 7, 8}));
    const auto count = [&](int cmd) {
        return std::count_if(frontEnd.received.begin(), frontEnd.received.end(),
                             [cmd](const Message& m) { return m.getInt("cmd") == cmd; });
    };
    const auto last = [&](int cmd) {
        return *std::find_if(frontEnd.received.rbegin(), frontEnd.received.rend(),
                             [cmd](const Message& m) { return m.getInt("cmd") == cmd; });
    };
    const auto got = [&](int cmd, long n) {
        return pumpUntil([&] { return count(cmd) >= n; }, 30000);
    };
    // The machine's operator; `sends` starts the line of the frame it writes.
    const auto machine = [&](const std::string& command, const std::string& sends) {
        saver.say(command);
        ASSERT_TRUE(saver.lineStartingWith(sends)) << command;
    };
    // devctl asks for the next batch and the machine takes it (after devctl's 2 s pause).
    const auto nextBatch = [&] {
        std::optional<std::string> line;
        ASSERT_TRUE(pumpUntil(
            [&] { return (line = saver.lineStartingWith("COUNTING up to 8888", 0)).has_value(); }));
        ASSERT_TRUE(saver.lineStartingWith("TX EA EA 00 00 00"));
    };
    // A start: the front-end link comes up, the slots open at slow tick 100 (about 10 s).
    const auto start = [&] {
        frontEnd.peer = nullptr;
        const pid_t copy = test::startCopy(dir.path());
        EXPECT_TRUE(pumpUntil([&] { return frontEnd.peer != nullptr; }, 30000));
        EXPECT_TRUE(pumpUntil([&] { return holdsOpen(copy, pty->substr(4)); }, 30000));
        return copy;
    };

    pid_t copy = start();
    frontEnd.send(R"({"cmd":501})");
    ASSERT_TRUE(got(501, 1));
    ASSERT_TRUE(saver.lineStartingWith("COUNTING up to 10000"));
    machine("pour 9", "TX EA EA 04 00 09");
    ASSERT_TRUE(got(502, 1));
    machine("finish", "TX EA EA 02 00 09");
    nextBatch();
    machine("pour 4", "TX EA EA 04 00 04");
    ASSERT_TRUE(got(502, 2));
    EXPECT_EQ(last(502).getInt("Coin"), 13);

    kill(copy, SIGKILL);
    ASSERT_NE(test::endOf(copy), -1);
    copy = start();
    machine("pour 3", "TX EA EA 04 00 07");
    ASSERT_TRUE(got(502, 3));
    EXPECT_EQ(last(502).getInt("Coin"), 16);
    machine("finish", "TX EA EA 02 00 07");
    nextBatch();
    machine("finish", "TX EA EA 02 00 00");
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(503).getInt("Coin"), 16);

    frontEnd.send(R"({"cmd":504,"savecoin":16})");
    ASSERT_TRUE(got(504, 1));
    ASSERT_TRUE(got(503, 2));
    EXPECT_EQ(last(504).getInt("coinnum"), 16);
    EXPECT_EQ(last(503).getInt("coinnum"), 0);
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(count(503), 2);
    EXPECT_EQ(count(504), 1);
    kill(copy, SIGTERM);
    EXPECT_NE(test::endOf(copy), -1);
    EXPECT_NE(test::readFile(dir.file("deposit.state")).find("total=0\n"), std::string::npos);
}

} // namespace
} // namespace devctl
