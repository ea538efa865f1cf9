#include "support/tempdir.h"
#include "support/unreachable_printer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl {
namespace {

namespace fs = std::filesystem;

// Starts the devctl binary copied into `folder` (its program folder), offscreen.
pid_t startCopy(const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string exe = folder + "/devctl";
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A program folder with a copy of devctl and settings that open no serial port.
// A program folder: devctl with the libraries it binds at load time, and a devctl.ini.
void makeProgramFolder(const test::TempDir& dir) {
    const fs::path bin = DEVCTL_BIN_DIR;
    fs::copy_file(bin / "devctl", dir.file("devctl"));
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (entry.path().extension() == ".so") {
            fs::copy_file(entry.path(), dir.file(entry.path().filename().string()));
        }
    }
    std::string ini = "[Config]\nDeviceSN=T1\n";
    for (int n = 1; n <= 8; ++n) {
        ini += "[ConfigComm" + std::to_string(n) + "]\nComm" + std::to_string(n) + "Use=0\n";
    }
    // Nothing leaves loopback: the label printer is a printer that never answers.
    static const test::UnreachablePrinter printer;
    ini += printer.iniSections();
    test::writeFile(dir.file("devctl.ini"), ini);
}

// Waits for `done`, up to 30 s of real time (the sanitizer build starts slowly).
template <class F> bool waitFor(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string runLog(const std::string& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder + "/log", ec)) {
        if (e.path().filename().string().rfind("Ctrl_Log_run", 0) == 0) {
            text += test::readFile(e.path().string());
        }
    }
    return text;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

int runLogStarts(const std::string& folder) {
    return count(runLog(folder), "Start...Version=");
}

bool hasLine(const std::string& folder, const std::string& line) {
    return runLog(folder).find(line) != std::string::npos;
}

// Waits for the end of a child; its wait status, or -1 when it did not end.
int endOf(pid_t pid) {
    int status = 0;
    return waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }) ? status : -1;
}

TEST(SingleInstance, SecondStartAsksTheOlderCopyToStopAndItsShutdownRuns) {
    test::TempDir dir;
    makeProgramFolder(dir);

    const pid_t first = startCopy(dir.path());
    ASSERT_TRUE(waitFor([&] { return runLogStarts(dir.path()) == 1; }));
    ASSERT_EQ(test::readFile(dir.file("devctl.ini")).find("TransSN"), std::string::npos);
    const pid_t second = startCopy(dir.path());

    const int status = endOf(first);
    ASSERT_NE(status, -1) << "the first copy is still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Its shutdown ran: the token seller's transaction number is saved.
    EXPECT_NE(test::readFile(dir.file("devctl.ini")).find("TransSN="), std::string::npos);
    EXPECT_TRUE(hasLine(dir.path(), "Asked to stop (SIGTERM): closing without the question"));
    const std::string ended = "Older copy pid=" + std::to_string(first) + " asked to stop";
    ASSERT_TRUE(waitFor([&] { return hasLine(dir.path(), ended); }));
    EXPECT_EQ(runLogStarts(dir.path()), 2);
    EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0) << "the second copy must keep running";

    // The newer copy stops the same way when asked.
    kill(second, SIGTERM);
    const int secondStatus = endOf(second);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
    EXPECT_EQ(count(runLog(dir.path()), "Asked to stop (SIGTERM)"), 2);
}

TEST(SingleInstance, AnOlderCopyThatDoesNotEndWhenAskedIsKilled) {
    test::TempDir dir;
    makeProgramFolder(dir);
    // A hung older copy: a program of the other name in the folder that holds the lock and
    // ignores SIGTERM (an ignored signal stays ignored across exec).
    fs::copy_file("/bin/sleep", dir.file("devctl_Debug"));
    const pid_t older = fork();
    if (older == 0) {
        const int fd = open(dir.file("devctl.lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            _exit(127);
        }
        signal(SIGTERM, SIG_IGN);
        const std::string exe = dir.file("devctl_Debug");
        execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(older) + "/exe", ec) ==
               dir.file("devctl_Debug");
    }));

    const pid_t copy = startCopy(dir.path());
    const int status = endOf(older);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(waitFor([&] {
        return hasLine(dir.path(), "Older copy pid=" + std::to_string(older) +
                                       " did not end within 5 s of the stop request (SIGTERM): "
                                       "killed (SIGKILL)");
    }));
    EXPECT_EQ(waitpid(copy, nullptr, WNOHANG), 0) << "the new copy must keep running";
    kill(copy, SIGKILL);
    waitpid(copy, nullptr, 0);
}

TEST(SingleInstance, CopiesInOtherFoldersAreLeftAlone) {
    test::TempDir a;
    test::TempDir b;
    makeProgramFolder(a);
    makeProgramFolder(b);
    const pid_t first = startCopy(a.path());
    ASSERT_TRUE(waitFor([&] { return runLogStarts(a.path()) == 1; }));
    const pid_t second = startCopy(b.path());
    ASSERT_TRUE(waitFor([&] { return runLogStarts(b.path()) == 1; }));
    int status = 0;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
    for (pid_t p : {first, second}) {
        kill(p, SIGKILL);
        waitpid(p, &status, 0);
    }
}

} // namespace
} // namespace devctl
