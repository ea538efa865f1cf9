/*
 * Runs Upgrader end to end against a local HTTPS server. Each test writes an information file and
 * the served files into the server's folder. It then runs one check on a Qt event loop until
 * `finished` and inspects the program folder, the run log memo and the callbacks. fileEntry can
 * serve bytes other than those it lists and signs, which is how tampering is staged. The fixture
 * trusts the server's certificate and venue's key; single tests change the settings to show
 * refusals.
 */
#include "core/clock.h"
#include "core/logger.h"
#include "support/memo.h"
#include "support/tempdir.h"
#include "upkeep/https_server.h"
#include "upkeep/qt/upgrader.h"
#include "upkeep/signing.h"

#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace devctl {
namespace {

using test::readFile;
using test::writeFile;

namespace fs = std::filesystem;

// One upgrade from a real HTTPS server on loopback into a program folder holding "kiosk app",
// a renamed copy of the program.
class UpgraderTest : public ::testing::Test {
  protected:
    // Log lines go to the memo for the tests to read. The program starts as "old program", and the
    // end callback only counts, so the test process keeps running.
    UpgraderTest() {
        log.setMemoSink(&memo);
        writeFile(program(), "old program");
        upgrader.AutoUpgraderPro1EndUpgrade = [this] {
            ++ended;
        };
        // Points the check at this server and trusts its own certificate as the CA.
        settings.infoUrl = server.url("info.json");
        settings.publicKey = venue.publicKey();
        settings.caCertificates = server.certificate();
    }
    std::string program() const { return folder.file("kiosk app"); }
    // Serves `served` under `name` and lists it with the size, digest and signature of
    // `signedBytes` (the same bytes for an honest release).
    std::string fileEntry(const std::string& name, const std::string& served,
                          const std::string& signedBytes, bool withSignature = true) {
        writeFile(server.www().file(name), served);
        // Size, digest and signature all come from signedBytes, not from served. When the two
        // differ, the download must fail its check.
        std::string e = R"({"name": ")" + name + R"(", "url": ")" + server.url(name) +
                        R"(", "size": )" + std::to_string(signedBytes.size()) + R"(, "sha256": ")" +
                        test::sha256Hex(signedBytes) + R"(")";
        if (withSignature) {
            e += R"(, "signature": ")" + venue.sign(signedBytes) + R"(")";
        }
        return e + "}";
    }
    void offer(const std::string& version, const std::string& entries) {
        writeFile(server.www().file("info.json"),
                  R"({"version": ")" + version + R"(", "files": [)" + entries + "]}");
    }
    void check(bool automatic = true) {
        // Waits in a local loop for `finished`, or 20 s at most. A still busy upgrader afterwards
        // means only the timeout ended the wait.
        QEventLoop loop;
        QObject::connect(&upgrader, &Upgrader::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        upgrader.check(settings, automatic);
        loop.exec();
        ASSERT_FALSE(upgrader.busy()) << "no answer from the server";
    }
    // at() throws when nothing has been logged to the run log yet.
    std::vector<std::string> lines() const { return memo.lines.at(Memo::RunLog); }
    bool leftovers() const {
        for (const auto& f : fs::directory_iterator(folder.path())) {
            // Any ".uTMP" name left in the program folder means a download was not moved into
            // place.
            if (f.path().string().find(".uTMP") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    test::TempDir folder;
    test::HttpsServer server;
    test::SigningKey venue;
    VirtualClock clock{fromLocalTime({2024, 3, 1, 8, 0, 0, 0})};
    Logger log{folder.path(), clock};
    test::RecordingMemo memo;
    // The program path is "kiosk app", so the "devctl" entry installs under that name.
    Upgrader upgrader{log, program(), nullptr};
    UpgradeSettings settings;
    int ended = 0;
};

TEST_F(UpgraderTest, ASignedReleaseReplacesTheProgramKeepsABakAndAPictureLandsWithoutUTmp) {
    // Two honest entries: the program entry replaces "kiosk app", and the picture lands as
    // "logo.jpg".
    offer("9002", fileEntry("devctl", "new program", "new program") + "," +
                      fileEntry("logo.jpg", "picture", "picture"));
    check();
    EXPECT_EQ(readFile(program()), "new program");
    EXPECT_EQ(readFile(program() + ".bak"), "old program");
    EXPECT_EQ(readFile(folder.file("logo.jpg")), "picture");
    // No file is created under the entry's own name "devctl".
    EXPECT_FALSE(fs::exists(folder.file("devctl")));
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(ended, 1);
    EXPECT_NE(lines().back().find("Upgrade to version 9002 installed"), std::string::npos);
}

TEST_F(UpgraderTest, ABadFileIsRefusedInOneLineAndNothingMoves) {
    // The entries are made one case at a time: each serves its own bytes.
    struct Case {
        const char* what;
        std::function<std::string()> entries;
        std::string why;
    };
    // "evil program" is 12 bytes against the 11 listed, so the download is cut off at the size
    // limit. "NEW program" has the right size, so only its digest fails.
    const Case cases[] = {
        {"tampered", [this] { return fileEntry("devctl", "evil program", "new program"); },
         "devctl is longer than 11 bytes"},
        {"tampered, same size",
         [this] { return fileEntry("devctl", "NEW program", "new program"); },
         "devctl does not match its sha256"},
        {"unsigned", [this] { return fileEntry("devctl", "new program", "new program", false); },
         "devctl is unsigned"},
        {"one bad file of two",
         [this] {
             // The good picture comes first, yet it must not be written, because nothing lands
             // before every file has passed.
             return fileEntry("logo.jpg", "picture", "picture") + "," +
                    fileEntry("devctl", "NEW program", "new program");
         },
         "devctl does not match its sha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so each case expects exactly its own refusal line.
        memo.lines.clear();
        offer("9002", c.entries());
        check();
        EXPECT_EQ(readFile(program()), "old program");
        EXPECT_FALSE(fs::exists(program() + ".bak"));
        EXPECT_FALSE(fs::exists(folder.file("logo.jpg")));
        EXPECT_FALSE(leftovers());
        EXPECT_EQ(ended, 0);
        // Exactly one line: the refusal, with no per-file install lines before it.
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_NE(lines()[0].find("Upgrade refused: " + c.why), std::string::npos) << lines()[0];
    }
}

TEST_F(UpgraderTest, ASignatureByAnotherKeyIsRefused) {
    const test::SigningKey stranger;
    // The release is signed by venue, but only the stranger's key is trusted.
    settings.publicKey = stranger.publicKey();
    offer("9002", fileEntry("devctl", "new program", "new program"));
    check();
    EXPECT_EQ(readFile(program()), "old program");
    EXPECT_NE(lines().back().find("Upgrade refused: devctl: signature does not verify"),
              std::string::npos);
}

TEST_F(UpgraderTest, TheOperatorsCheckAsksBeforeItInstallsAndTellsHowItEnded) {
    offer("9002", fileEntry("devctl", "new program", "new program"));
    struct Case {
        bool yes;
        const char* told;
        const char* program;
    };
    // Both cases check the same offer. The declined first one leaves the program old, so 9002 is
    // still newer on the second.
    for (const Case c : {Case{false, "Upgrade to 9002 declined", "old program"},
                         Case{true, "Upgrade to version 9002 installed", "new program"}}) {
        std::vector<QString> asked;
        std::vector<QString> told;
        upgrader.askUpgrade = [&](const QString& text) {
            asked.push_back(text);
            return c.yes;
        };
        upgrader.tell = [&](const QString& text) {
            told.push_back(text);
        };
        // A check the operator started asks once before installing and tells the end line.
        check(false);
        EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("Install version 9002?")});
        EXPECT_EQ(told, std::vector<QString>{QString::fromLatin1(c.told)});
        EXPECT_EQ(readFile(program()), c.program);
    }
}

TEST_F(UpgraderTest, NoNewerVersionChangesNothing) {
    // 9001 is not above the program's own version, so nothing is fetched beyond the information
    // file.
    offer("9001", fileEntry("devctl", "new program", "new program"));
    check();
    EXPECT_EQ(readFile(program()), "old program");
    EXPECT_NE(lines().back().find("no newer version (9001)"), std::string::npos);
}

TEST_F(UpgraderTest, AServerNotTrustedIsNoInformationFile) {
    // Without the extra CA, the server's certificate is not trusted, so the TLS failure shows as
    // no information file.
    settings.caCertificates.clear();
    offer("9002", fileEntry("devctl", "new program", "new program"));
    check();
    EXPECT_EQ(readFile(program()), "old program");
    EXPECT_NE(lines().back().find("Upgrade no information file"), std::string::npos);
}

TEST_F(UpgraderTest, AnAddressThatIsNotHttpsIsNotAsked) {
    settings.infoUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/info.json";
    // The http address is refused before any request, so busy() is false at once, with no event
    // loop needed.
    upgrader.check(settings, true);
    EXPECT_FALSE(upgrader.busy());
    EXPECT_NE(lines().back().find("InfoURL is no https address"), std::string::npos);
}

} // namespace
} // namespace devctl
