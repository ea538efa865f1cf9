// The page printer on real CUPS queues: a scheduler of the test's own (its socket in a
// temporary folder, CUPS_SERVER pointing there) with a queue that throws its jobs away and a
// queue that refuses jobs: a refusing queue is a failure before anything is drawn, and an index
// that is no longer installed prints on the default queue, whose job CUPS then holds.

#include "devices/printer/qt/qt_page_printer.h"
#include "support/tempdir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devctl::printer {
namespace {

// Set before the test's QApplication starts, so Qt's CUPS support asks our scheduler.
struct Scheduler {
    devctl::test::TempDir dir;
    pid_t pid = -1;
    bool running = false;

    Scheduler() {
        const std::string d = dir.path();
        setenv("CUPS_SERVER", (d + "/cups.sock").c_str(), 1);
        setenv("FONTCONFIG_FILE", DEVCTL_SOURCE_DIR "/app/shell/fonts.conf", 1);
        for (const char* sub : {"/etc", "/spool", "/cache", "/state", "/log", "/tmp"}) {
            std::filesystem::create_directories(d + sub);
        }
        std::filesystem::permissions(d + "/tmp", std::filesystem::perms::all);
        write(d + "/etc/cupsd.conf", "Listen " + d +
                                         "/cups.sock\nLogLevel warn\nWebInterface No\n"
                                         "Browsing Off\nDefaultAuthType None\n<Location />\n"
                                         "  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         "  </Limit>\n</Policy>\n");
        write(d + "/etc/cups-files.conf",
              "ServerRoot " + d + "/etc\nRequestRoot " + d + "/spool\nCacheDir " + d +
                  "/cache\nStateDir " + d + "/state\nTempDir " + d +
                  "/tmp\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nErrorLog " + d +
                  "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                  "/log/page_log\nPrintcap " + d + "/etc/printcap\nFileDevice Yes\n");
        pid = fork();
        if (pid == 0) {
            // The scheduler learns from SIGCHLD that a backend is done: none of it blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGCHLD, SIG_DFL);
            execlp("cupsd", "cupsd", "-f", "-c", (d + "/etc/cupsd.conf").c_str(), "-s",
                   (d + "/etc/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            running = std::system("lpstat -r 2>/dev/null | grep -q 'is running'") == 0;
        }
        running =
            running &&
            std::system("lpadmin -p devctl-null -E -v file:///dev/null 2>/dev/null") == 0 &&
            std::system("lpadmin -p devctl-refusing -E -v file:///dev/null 2>/dev/null") == 0 &&
            std::system("cupsreject devctl-refusing 2>/dev/null") == 0 &&
            std::system("lpadmin -d devctl-null 2>/dev/null") == 0;
    }
    ~Scheduler() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    static void write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

Scheduler& scheduler() {
    static Scheduler s;
    return s;
}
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

} // namespace
} // namespace devctl::printer
