#include "support/tempdir.h"
#include "tests/app/program_copy.h"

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

using test::count;
using test::endOf;
using test::hasLine;
using test::makeProgramFolder;
using test::runLog;
using test::runLogStarts;
using test::startCopy;
using test::waitFor;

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
