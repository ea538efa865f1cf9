// The automatic restart and the self-upgrade in the program: the restart stops the devices and
// saves before its script runs, waits for a customer, and a real devctl in a folder with a blank
// upgrades itself from a local HTTPS server and is restarted by its script.
#include "app/shell/mainwindow.h"
#include "devices/coins/module.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "upkeep/https_server.h"
#include "upkeep/signing.h"

#include <QApplication>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

namespace fs = std::filesystem;

class RestartInProgramTest : public ::testing::Test {
  protected:
    RestartInProgramTest() {
        writeFile(dir.file("devctl.ini"),
                  "[Config]\nIP=127.0.0.1\nport=1\n" + printer.iniSections());
        window = std::make_unique<TfrmCtrlMain>(dir.path(), clock);
        controller().autoRestart().RunScript = [this](const std::string& path) {
            ranWithDevicesStarted = controller().devicesStarted();
            iniWhenRun = readFile(dir.file("devctl.ini"));
            scripts.push_back(path);
            return true;
        };
    }
    Controller& controller() { return window->controller(); }

    TempDir dir;
    test::UnreachablePrinter printer;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 8, 0, 0, 0})};
    std::unique_ptr<TfrmCtrlMain> window;
    std::vector<std::string> scripts;
    bool ranWithDevicesStarted = true;
    std::string iniWhenRun;
};

TEST_F(RestartInProgramTest, RestartNowStopsTheDevicesAndSavesWhatTheCloseSavesFirst) {
    controller().btnStartClick();
    ASSERT_TRUE(controller().devicesStarted());
    const int seq = controller().module<coins::SellerModule>()->seller().record().seq;
    controller().restartNow();
    ASSERT_EQ(scripts, std::vector<std::string>{dir.file("OpenApp.sh")});
    EXPECT_FALSE(ranWithDevicesStarted);
    EXPECT_NE(iniWhenRun.find("TransSN=" + std::to_string(seq)), std::string::npos) << iniWhenRun;
    EXPECT_EQ(readFile(dir.file("OpenApp.sh")).rfind("#!/bin/sh\n", 0), 0u);
}

TEST_F(RestartInProgramTest, ACardIssueOrADepositUnderWayHoldsTheTwoDayRestart) {
    const char* commands[] = {R"({"cmd":5})", R"({"cmd":501})"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        window = std::make_unique<TfrmCtrlMain>(dir.path(), clock);
        EXPECT_FALSE(controller().customerBusy());
        controller().frontend().dispatch(command);
        EXPECT_TRUE(controller().customerBusy());
    }
}

// A copy of the built program with its libraries in a folder whose name has a blank.
struct ProgramFolder {
    ProgramFolder() {
        fs::create_directory(folder);
        for (const auto& f : fs::directory_iterator(DEVCTL_BIN_DIR)) {
            const std::string name = f.path().filename().string();
            if (name == "devctl" || name == "fonts.conf" || f.path().extension() == ".so") {
                fs::copy_file(f.path(), folder + "/" + name);
            }
        }
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }
    TempDir root;
    std::string folder = root.file("kiosk folder");
};

// The processes running `program`, found by their executable as the restart script finds them.
std::vector<pid_t> running(const std::string& program) {
    std::vector<pid_t> pids;
    for (const auto& p : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const std::string name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(p.path() / "exe", ec).string() == program) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

template <class F> bool waitFor(F done, int ms) {
    for (int waited = 0; !done(); waited += 50) {
        if (waited > ms) {
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

TEST(UpgradeAndRestartE2eTest, ASignedReleaseReplacesTheProgramWhichItsScriptStartsAgain) {
    ProgramFolder kiosk;
    const std::string program = kiosk.file("devctl");
    test::HttpsServer server;
    test::SigningKey venue;
    const test::UnreachablePrinter printer;
    const std::string release = readFile(program);
    writeFile(server.www().file("devctl"), release);
    const auto info = [&](const char* version) {
        writeFile(server.www().file("info.json"),
                  std::string(R"({"version": ")") + version +
                      R"(", "files": [{"name": "devctl", "url": ")" + server.url("devctl") +
                      R"(", "size": )" + std::to_string(release.size()) + R"(, "sha256": ")" +
                      test::sha256Hex(release) + R"(", "signature": ")" + venue.sign(release) +
                      R"("}]})");
    };
    info("9002");
    writeFile(kiosk.file("devctl.ini"),
              "[Config]\nIP=127.0.0.1\nport=1\n[Upgrade]\nInfoURL=" + server.url("info.json") +
                  "\nPublicKey=" + venue.publicKey() + "\nCACertificates=" + server.certificate() +
                  "\n" + printer.iniSections());

    const pid_t first = fork();
    if (first == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // 3 s after its start devctl finds version 9002, installs it and restarts.
    ASSERT_TRUE(waitFor([&] { return fs::exists(program + ".bak"); }, 30000));
    info("9001"); // the restarted program finds nothing newer
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(first, &status, WNOHANG) == first; }, 20000));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<pid_t> again;
    ASSERT_TRUE(waitFor(
        [&] {
            again = running(program);
            return !again.empty();
        },
        20000));
    EXPECT_NE(again.front(), first);
    EXPECT_FALSE(fs::exists(kiosk.file("OpenApp.sh"))); // the script removed itself
    EXPECT_FALSE(fs::exists(program + ".uTMP"));
    EXPECT_EQ(readFile(program), release);
    const auto runLog = [&] {
        std::string text;
        for (const auto& f : fs::directory_iterator(kiosk.folder + "/log")) {
            if (f.path().filename().string().rfind("Ctrl_Log_run", 0) == 0) {
                text = readFile(f.path().string());
            }
        }
        return text;
    };
    EXPECT_TRUE(waitFor(
        [&] { return runLog().find("Upgrade: no newer version (9001)") != std::string::npos; },
        20000))
        << runLog();
    for (const pid_t pid : again) {
        kill(pid, SIGTERM); // the new copy is no child of this test: ask it to stop
    }
    ASSERT_TRUE(waitFor([&] { return running(program).empty(); }, 20000));
    EXPECT_NE(runLog().find("Upgrade installed devctl"), std::string::npos) << runLog();
    EXPECT_NE(runLog().find("Restart by " + kiosk.file("OpenApp.sh")), std::string::npos);
}

} // namespace
} // namespace devctl
