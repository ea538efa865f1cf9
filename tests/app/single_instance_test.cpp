#include "support/tempdir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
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

int runLogStarts(const std::string& folder) {
    int starts = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder + "/log", ec)) {
        if (e.path().filename().string().rfind("Ctrl_Log_run", 0) == 0) {
            const std::string text = test::readFile(e.path().string());
            for (std::size_t p = text.find("Start...Version="); p != std::string::npos;
                 p = text.find("Start...Version=", p + 1)) {
                ++starts;
            }
        }
    }
    return starts;
}

// A program folder: devctl with the reader libraries it binds at load time.
void copyProgram(const std::string& folder) {
    const fs::path bin = DEVCTL_BIN_DIR;
    fs::copy_file(bin / "devctl", fs::path(folder) / "devctl");
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (entry.path().extension() == ".so") {
            fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename());
        }
    }
}

TEST(SingleInstance, SecondStartEndsTheOlderCopyAndRuns) {
    test::TempDir dir;
    copyProgram(dir.path());

    const pid_t first = startCopy(dir.path());
    ASSERT_TRUE(waitFor([&] { return runLogStarts(dir.path()) == 1; }));
    const pid_t second = startCopy(dir.path());

    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(first, &status, WNOHANG) == first; }))
        << "the first copy is still running";
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(waitFor([&] { return runLogStarts(dir.path()) == 2; }));
    EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second copy must keep running";

    kill(second, SIGKILL);
    waitpid(second, &status, 0);
}

TEST(SingleInstance, CopiesInOtherFoldersAreLeftAlone) {
    test::TempDir a;
    test::TempDir b;
    copyProgram(a.path());
    copyProgram(b.path());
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
