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
#include <cstring>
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

// devctl is killed in the middle of a deposit, after the machine counted 9 tokens, and started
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

    kill(copy, SIGKILL);
    ASSERT_NE(test::endOf(copy), -1);
    copy = start();
    // The first batch goes on from 9; then the two further batches come back empty.
    machine("pour 7", "TX EA EA 04 00 10");
    ASSERT_TRUE(got(502, 2));
    EXPECT_EQ(last(502).getInt("Coin"), 16);
    machine("finish", "TX EA EA 02 00 10");
    for (int batch = 2; batch <= 3; ++batch) {
        nextBatch();
        machine("finish", "TX EA EA 02 00 00");
    }
    ASSERT_TRUE(got(503, 1));
    EXPECT_EQ(last(503).getInt("Coin"), 16);
    EXPECT_EQ(count(502), 2);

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

// Lines of a log file that are not one whole line as the program writes it: the time stamp, two
// blanks and one text (the file's header lines aside).
std::vector<std::string> brokenLines(const std::string& file) {
    std::vector<std::string> broken;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) {
        const bool header = line.starts_with("*******") || line.starts_with("Generate Log");
        const bool whole =
            line.size() > 16 && line[2] == '-' && line.substr(14, 2) == "  " &&
            test::count(line, "PosRead") <= 1 &&
            (line.find("PosRead") == std::string::npos || line.ends_with("bytes discarded"));
        if (!header && !whole) {
            broken.push_back(line);
        }
    }
    if (!file.empty() && !file.ends_with("\n")) {
        broken.push_back("(no line break at the end)");
    }
    return broken;
}

// The program folder is on a small disk of its own that fills up while the program runs: the
// kiosk keeps answering, a settings save leaves devctl.ini as it was, no log line is left half
// written, and once there is room again the logs and the settings are written as before.
TEST(FullDisk, TheKioskAnswersOnAndTheLogsResumeWhenThereIsRoomAgain) {
    test::TempDir dir;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        GTEST_SKIP() << "a full disk needs a small tmpfs of its own, and mounting one takes root "
                        "(mount: "
                     << std::strerror(errno) << ")";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};

    FrontEnd frontEnd;
    test::UnreachablePrinter printer;
    test::writeFile(dir.file("devctl.ini"),
                    "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
                        "\nDeviceSN=K9\nSignKey=" + test::kKey + "\n" +
                        test::slotsOff({1, 2, 3, 4, 5, 6, 7, 8}) + printer.iniSections());
    VirtualClock clock{fromLocalTime({2024, 3, 1, 9, 0, 0, 0})};
    test::NullView view;
    test::QtPlatform platform;
    test::RecordingMemo memo;
    auto controller =
        std::make_unique<Controller>(dir.path(), clock, view, platform, programModules());
    controller->logger.setMemoSink(&memo);
    controller->formCreate();
    for (int i = 0; i < 100; ++i) {
        clock.advance(100);
        controller->loop.slowTick();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(pumpUntil([&] { return controller->frontend().posLinkUp(); }));
    const std::string errorLog =
        controller->logger.logDir() + "/" + controller->logger.fileName(kLogError);
    const auto& lines = memo.lines[Memo::RunLog];
    const auto logged = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    };
    // A command cut short by the next one: one error-log line each.
    const auto cutShort = [&](int n) {
        const long before = logged("PosRead object cut short, 11 bytes discarded");
        for (int i = 0; i < n; ++i) {
            frontEnd.send(R"({"cmd":501,{"cmd":999})");
            ASSERT_TRUE(pumpUntil([&] {
                return logged("PosRead object cut short, 11 bytes discarded") > before + i;
            }));
        }
    };
    const auto depositStarts = [&] {
        const std::size_t from = frontEnd.received.size();
        frontEnd.send(R"({"cmd":501})");
        return pumpUntil([&] { return frontEnd.find(501, from) != nullptr; });
    };
    cutShort(1);
    ASSERT_NE(test::readFile(errorLog).find("PosRead object cut short"), std::string::npos);
    const std::string settings = test::readFile(dir.file("devctl.ini"));

    // The disk fills up.
    {
        const int fd = ::open(dir.file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    cutShort(200); // more than the room left in the log file's last page
    EXPECT_TRUE(depositStarts());
    EXPECT_GE(logged("Deposit state "), 1);
    controller->btnSetupApplyClick();
    EXPECT_EQ(logged("Save settings "), 1);
    EXPECT_EQ(test::readFile(dir.file("devctl.ini")), settings);
    EXPECT_TRUE(controller->frontend().posLinkUp());

    // Room again: the next lines reach the file, and nothing of the full disk's remains in it.
    std::filesystem::remove(dir.file("filler"));
    const std::size_t logSize = test::readFile(errorLog).size();
    cutShort(1);
    const std::string log = test::readFile(errorLog);
    EXPECT_NE(log.find("PosRead object cut short", logSize), std::string::npos);
    EXPECT_EQ(brokenLines(log), std::vector<std::string>{});
    EXPECT_TRUE(depositStarts());
    EXPECT_NE(test::readFile(dir.file("deposit.state")).find("total=0\n"), std::string::npos);
    controller->btnSetupApplyClick();
    EXPECT_EQ(logged("Save settings "), 1);
    EXPECT_NE(test::readFile(dir.file("devctl.ini")).find("DeviceSN=K9"), std::string::npos);
    controller.reset();
}

} // namespace
} // namespace devctl
