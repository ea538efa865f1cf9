// The journal and the status endpoint in the real program: devctl killed with SIGKILL in the
// middle of a token sale and of a deposit against the simulated seller and deposit machine, the
// next start reporting both, the endpoint scraped by curl and by prometheus_client's parser,
// a token asked for beyond 127.0.0.1, garbage requests, and the export of the journal.

#include "core/inifile.h"
#include "journal/file_journal.h"
#include "support/child_process.h"
#include "support/tempdir.h"
#include "support/unreachable_printer.h"
#include "tests/app/kiosk_support.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devctl {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;

// The output of a shell command (its standard output only).
std::string shell(const std::string& command) {
    // Runs the command through popen and returns only its standard output, since stderr is not
    // redirected. If popen fails, the result is an empty string. The exit status from pclose is
    // ignored.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::array<char, 4096> buf{};
    // The loop reads until fread returns 0, which happens at end of file or on an error.
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) {
        out.append(buf.data(), n);
    }
    pclose(p);
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The fixture runs the built devctl program as a forked child from a copy in the temporary
// directory, talking to a FrontEnd on loopback and, in some tests, to the seller and deposit
// simulators.
class JournalKioskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path bin = DEVCTL_BIN_DIR;
        // The binary and every .so beside it are copied, so the program runs from the temporary
        // directory where devctl.ini is written and where the log and journal directories are
        // read.
        fs::copy_file(bin / "devctl", dir.file("devctl"));
        for (const auto& entry : fs::directory_iterator(bin)) {
            if (entry.path().extension() == ".so") {
                fs::copy_file(entry.path(), dir.file(entry.path().filename().string()));
            }
        }
        // The port is chosen once per test, so both starts in the first test use the same status
        // port.
        port = test::freePort();
    }
    void TearDown() override {
        // stop does nothing when no child is running, so a test that has already stopped devctl is
        // not signalled twice.
        stop(SIGTERM);
        if (HasFailure()) {
            std::cerr << "run log:\n" << logs("run") << "error log:\n" << logs("err");
        }
    }

    void writeIni(const std::string& status) {
        // The GPRS and seller ports take a fresh free port on every call; only the front-end port
        // is fixed, because the test's server listens on it.
        std::string ini =
            "[Config]\nIP=127.0.0.1\nport=" + std::to_string(frontEnd.server.serverPort()) +
            "\nSignKey=" + test::kKey +
            "\n[DeviceServers]\nGprsPort=" + std::to_string(test::freePort()) +
            "\nSellerPort=" + std::to_string(test::freePort()) + "\n";
        // When both simulators are running, COM3 and COM4 name their pseudo-terminals and the
        // other six slots are switched off; otherwise all eight slots are off. The [Status] text
        // is appended last.
        if (seller && saver) {
            ini += "[SerialPorts]\nCOM3=" + sellerPty + "\nCOM4=" + saverPty + "\n";
            ini += test::slotsOff({1, 2, 5, 6, 7, 8});
        } else {
            ini += test::slotsOff({1, 2, 3, 4, 5, 6, 7, 8});
        }
        ini += printer.iniSections() + status;
        test::writeFile(dir.file("devctl.ini"), ini);
    }
    void startSimulators() {
        seller = std::make_unique<test::ChildProcess>("devctl-sim-seller",
                                                      std::vector<std::string>{"--rate", "50"});
        saver = std::make_unique<test::ChildProcess>("devctl-sim-saver",
                                                     std::vector<std::string>{"--idle-ms", "0"});
        const auto s = seller->lineStartingWith("PTY ");
        const auto d = saver->lineStartingWith("PTY ");
        ASSERT_TRUE(s && d);
        // As in the board fixture, substr(4) drops the "PTY " prefix.
        sellerPty = s->substr(4);
        saverPty = d->substr(4);
    }
    void start() {
        // The child sets the offscreen Qt platform, so no display is needed, and execs the copy
        // with no arguments. Exit code 127 marks a failed exec. The parent keeps the pid for stop.
        pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string exe = dir.file("devctl");
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void stop(int signal) {
        if (pid > 0) {
            kill(pid, signal);
            // waitpid reaps the child, so the next start gets a fresh process. Setting pid to -1
            // makes later calls do nothing.
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        // The peer is cleared so send waits for the next run's connection rather than using the
        // dead one.
        frontEnd.peer = nullptr;
    }
    // Every log file of a kind ("run", "err") together.
    std::string logs(const std::string& kind) const {
        std::string all;
        std::error_code ec;
        // The error_code overload makes a missing log directory yield an empty string instead of
        // throwing. Files are joined in whatever order the directory iterator gives.
        for (const auto& e : fs::directory_iterator(dir.file("log"), ec)) {
            if (contains(e.path().filename().string(), "Ctrl_Log_" + kind)) {
                all += test::readFile(e.path().string());
            }
        }
        return all;
    }
    bool waitForLog(const std::string& kind, const std::string& text) {
        // The log files are read again on each poll, for up to 30000 ms.
        return pumpUntil([&] { return contains(logs(kind), text); }, 30000);
    }
    std::string journalText() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.file("journal"), ec)) {
            all += test::readFile(e.path().string());
        }
        return all;
    }
    journal::FileContents journalFile() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.file("journal"), ec)) {
            // Only the first entry the iterator yields is parsed; with no journal directory or no
            // file, an empty FileContents is returned.
            return journal::readJournalFile(e.path().string());
        }
        return {};
    }
    std::string url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(port) + path;
    }
    // The metrics as prometheus_client's parser reads them.
    std::string parsedMetrics(const std::string& curlOptions = "") {
        // curl -f makes HTTP error statuses produce no body, so the parser script receives
        // nothing. DEVCTL_SOURCE_DIR is a string literal joined with the path at compile time.
        return shell("curl -sf " + curlOptions + " " + url("127.0.0.1", "/metrics") +
                     " | /usr/bin/python3 " DEVCTL_SOURCE_DIR "/tests/app/metrics_check.py");
    }
    void send(const std::string& json) {
        // Waits up to 30 s for devctl to connect to the front-end before sending.
        ASSERT_TRUE(pumpUntil([&] { return frontEnd.peer != nullptr; }, 30000));
        frontEnd.send(json);
    }

    test::TempDir dir;
    test::UnreachablePrinter printer;
    test::FrontEnd frontEnd;
    std::unique_ptr<test::ChildProcess> seller;
    std::unique_ptr<test::ChildProcess> saver;
    std::string sellerPty;
    std::string saverPty;
    int port = 0;
    pid_t pid = -1;
};

TEST_F(JournalKioskTest, KilledInASaleAndADepositTheNextStartReportsBoth) {
    startSimulators();
    writeIni("[Status]\nEnable=1\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\n");
    start();
    ASSERT_TRUE(waitForLog("run", "Status endpoint on 127.0.0.1:" + std::to_string(port)));
    // Before any sale, the sales counter is present and reads 0.
    EXPECT_TRUE(contains(parsedMetrics(), "counter devctl_token_sales_total 0\n"));

    // The slots open about ten seconds after start: the seller's first frame shows it.
    ASSERT_TRUE(pumpUntil([&] { return seller->lineStartingWith("RX ", 0).has_value(); }, 30000));
    // Command 9 with Coin 12 starts a sale of twelve tokens; the journal then records it as paid
    // with 12.
    send(R"({"cmd":9,"Coin":12,"Money":"12.00"})");
    ASSERT_TRUE(pumpUntil([&] { return frontEnd.find(9) != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return contains(journalText(), "\ttoken-sale\tpaid\t12\t"); }));
    send(R"({"cmd":501})");
    ASSERT_TRUE(pumpUntil([&] { return frontEnd.find(501) != nullptr; }));
    EXPECT_TRUE(contains(journalText(), "\tbegin\tdeposit\trequest\t"))
        << "the record comes before the front-end hears of the deposit";

    // The counters rose, as the endpoint shows them a moment later.
    ASSERT_TRUE(pumpUntil(
        [&] { return contains(parsedMetrics(), "counter devctl_tokens_sold_total 12\n"); }));
    const std::string metrics = parsedMetrics();
    EXPECT_TRUE(contains(metrics, "counter devctl_token_sales_total 1\n")) << metrics;
    EXPECT_TRUE(contains(metrics, "counter devctl_journal_records_total{event=\"request\","
                                  "movement=\"deposit\",outcome=\"started\"} 1\n"))
        << metrics;
    EXPECT_TRUE(contains(metrics, "gauge devctl_device_connected{device=\"frontend\"} 1\n"))
        << metrics;
    // The parser read the text to its end: the last family is there.
    EXPECT_TRUE(contains(metrics, "gauge devctl_device_status{device=\"seller\"} 1\n")) << metrics;
    EXPECT_TRUE(contains(metrics, "gauge devctl_unfinished_movements 0\n")) << metrics;
    // No command 11 has arrived, so devctl is killed while the sale is still open.
    EXPECT_TRUE(frontEnd.find(11) == nullptr) << "the sale is still under way";

    // SIGKILL gives devctl no chance to finish writing. The journal must still have no torn record
    // and exactly three records, the sale's first and the deposit's last.
    stop(SIGKILL);
    const journal::FileContents killed = journalFile();
    EXPECT_TRUE(killed.torn.empty());
    ASSERT_EQ(killed.records.size(), 3U);
    EXPECT_EQ(killed.records[0].movement, "token-sale");
    EXPECT_EQ(killed.records[2].movement, "deposit");

    // The next start, beyond 127.0.0.1 with a token.
    writeIni("[Status]\nEnable=1\nAddress=127.0.0.2\nPort=" + std::to_string(port) +
             "\nToken=s3cret\n");
    start();
    ASSERT_TRUE(
        waitForLog("run", "Status endpoint on 127.0.0.2:" + std::to_string(port) + ", with token"));
    const std::string errors = logs("err");
    // At start-up, the error log reports both movements as unfinished, with their numbers 1 and 2.
    EXPECT_TRUE(contains(errors, "Journal unfinished token-sale #1 begun "));
    EXPECT_TRUE(contains(errors, "Journal unfinished deposit #2 begun "));

    const std::string status = url("127.0.0.2", "/status");
    // A request without an Authorization header and one with the wrong bearer token both get 401.
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' " + status), "401");
    EXPECT_EQ(
        shell("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer wrong' " + status),
        "401");
    // Garbage does not disturb it.
    shell("printf 'GARBAGE\\r\\n\\r\\n\\0\\377' | curl -s -m 2 telnet://127.0.0.2:" +
          std::to_string(port) + " > /dev/null");
    shell("curl -s -m 2 -X DELETE -H 'Content-Length: 99999999' " + status + " > /dev/null");
    shell("curl -s -m 2 " + url("127.0.0.2", "/" + std::string(20000, 'a')) + " > /dev/null");
    const std::string json = shell("curl -sf -H 'Authorization: Bearer s3cret' " + status);
    EXPECT_TRUE(contains(json, R"("unfinished_movements":[{"amount":12,)")) << json;
    EXPECT_TRUE(contains(json, R"("movement":"deposit")")) << json;
    // waitpid with WNOHANG returns 0 while the child is still running.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "devctl keeps running";

    // The export leaves the running copy alone and lists the day's records, the closing ones
    // of the interrupted movements among them.
    const std::string csv =
        shell(dir.file("devctl") + " --export-journal " + killed.records[0].time.substr(0, 10));
    EXPECT_TRUE(contains(csv, ",token-sale,1,end,interrupted,0,,interrupted\r\n")) << csv;
    EXPECT_TRUE(contains(csv, ",deposit,2,begin,request,0,,started\r\n")) << csv;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "devctl keeps running";
    stop(SIGTERM);
    // The logs are read after the stop, so they hold everything this run wrote.
    EXPECT_FALSE(contains(logs("run") + logs("err"), "s3cret")) << "the token is never logged";
    // The refused requests above are logged with the address they came from.
    EXPECT_TRUE(contains(logs("err"), "Status request from 127.0.0.1 refused: no valid token"));
}

TEST_F(JournalKioskTest, BeyondLoopbackWithoutATokenTheEndpointDoesNotStart) {
    writeIni("[Status]\nEnable=1\nAddress=0.0.0.0\nPort=" + std::to_string(port) + "\n");
    start();
    ASSERT_TRUE(waitForLog("err", "Status endpoint 0.0.0.0:" + std::to_string(port) +
                                      " not started: beyond 127.0.0.1 and ::1 it needs a Token"));
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' " + url("127.0.0.1", "/status")),
              "000");
}

} // namespace
} // namespace devctl
