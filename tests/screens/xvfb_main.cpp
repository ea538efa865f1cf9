// main() of tests that need a real X display: an Xvfb of their own on a free display number,
// so that the video pipeline draws as on the kiosk's screen.
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The sound server's client, D-Bus, GLib and GStreamer keep what they set up once until the
// process ends, and the media plugins are unloaded before LeakSanitizer reports, so their
// allocations show as "unknown module" and cannot be told apart: this program checks the
// window, the Qt-free parts are leak-checked by their own tests.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

namespace {

// Starts Xvfb on the first free display from :140 on and returns its pid; `display` gets
// ":<n>". A display in use makes Xvfb exit at once; its socket shows that it is up.
pid_t startXvfb(std::string& display) {
    for (int n = 140; n < 200; ++n) {
        const std::string name = ":" + std::to_string(n);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(socket.c_str(), F_OK) == 0) {
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // no display outlives a test that crashed
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                break; // the display was taken
            }
            if (access(socket.c_str(), F_OK) == 0) {
                display = name;
                return pid;
            }
            usleep(20'000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    std::string display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return result;
}
