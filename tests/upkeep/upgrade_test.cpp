/*
 * Tests the upgrade steps that need no network, one at a time. parseUpgradeInfo turns the
 * information file's JSON into a version and a file list, or fills `why` with the reason it
 * refuses. checkUpgradeFile returns an empty string only when size, digest and signature all hold.
 * installedName and AutoUpgraderPro1FileDone decide where a downloaded ".uTMP" file lands. Each
 * test uses literal JSON, bytes in memory or a fresh temporary folder, so no test depends on
 * another.
 */
#include "core/inifile.h"
#include "support/tempdir.h"
#include "upkeep/signing.h"
#include "upkeep/upgrade.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace devctl {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

namespace fs = std::filesystem;

// A well-formed digest of 64 hex digits, so a case that uses it fails only on the field it
// changes.
const std::string kSha(64, 'a');

// Wraps the fields of one file entry, given without braces, in an information file with version
// "9002" and a one-element file list.
std::string entry(const std::string& fields) {
    return R"({"version": "9002", "files": [{)" + fields + "}]}";
}

TEST(UpgradeInfoTest, ReadsVersionAndFiles) {
    std::string why;
    // The digest is given in upper case and expected back in lower case, so parsing folds its hex
    // digits to lower case.
    const auto info = parseUpgradeInfo(
        entry(R"("name": "devctl", "url": "https://h/devctl", "size": 12, "sha256": ")" +
              std::string(64, 'A') + R"(", "signature": "c2ln")"),
        why);
    ASSERT_TRUE(info) << why;
    // The version is written as the JSON string "9002" and read back as the number 9002.
    EXPECT_EQ(info->version, 9002);
    ASSERT_EQ(info->files.size(), 1u);
    EXPECT_EQ(info->files[0].name, "devctl");
    EXPECT_EQ(info->files[0].url, "https://h/devctl");
    EXPECT_EQ(info->files[0].size, 12);
    EXPECT_EQ(info->files[0].sha256, std::string(64, 'a'));
    EXPECT_EQ(info->files[0].signature, "c2ln");
}

TEST(UpgradeInfoTest, RefusesWhatIsNoReleaseWithTheReason) {
    const std::string good =
        R"("url": "https://h/f", "size": 1, "sha256": ")" + kSha + R"(", "signature": "c2ln")";
    struct Case {
        std::string json;
        std::string why;
    };
    // Each case breaks one rule. A numeric 9002 and "9.0" are both refused, so the version must be
    // a string of digits. An empty name, ".." and a path are refused as file names.
    const Case cases[] = {
        {"not json", "no JSON object"},
        {"[1]", "no JSON object"},
        {R"({"files": []})", "no version number"},
        {R"({"version": 9002, "files": []})", "no version number"},
        {R"({"version": "9.0", "files": []})", "no version number"},
        {R"({"version": "9002"})", "no file list"},
        {R"({"version": "9002", "files": [1]})", "no object"},
        {entry(R"("name": "../devctl", )" + good), "no plain file name"},
        {entry(R"("name": "", )" + good), "no plain file name"},
        {entry(R"("name": "..", )" + good), "no plain file name"},
        {entry(R"("name": "a", "url": "http://h/a", "size": 1, "sha256": ")" + kSha +
               R"(", "signature": "c2ln")"),
         "a has no https address"},
        {entry(R"("name": "a", "url": "https://h/a", "size": -1, "sha256": ")" + kSha +
               R"(", "signature": "c2ln")"),
         "a has no size"},
        {entry(R"("name": "a", "url": "https://h/a", "size": 1, "sha256": "abc", )"
               R"("signature": "c2ln")"),
         "a has no sha256"},
        {entry(R"("name": "a", "url": "https://h/a", "size": 1, "sha256": ")" + kSha + R"(")"),
         "a is unsigned"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parseUpgradeInfo(c.json, why)) << c.json;
        // The reason only has to contain the phrase, so messages may carry more, such as the file
        // name "a".
        EXPECT_NE(why.find(c.why), std::string::npos) << c.json << " -> " << why;
    }
}

TEST(UpgradeFileTest, SizeDigestAndSignatureMustAllHold) {
    const test::SigningKey venue;
    const test::SigningKey other;
    const std::string bytes = "the new program";
    // "the new program" is 15 bytes, so this entry lists size 15 with that content's digest and
    // venue's signature.
    const UpgradeFile good{"devctl", "https://h/devctl", static_cast<std::int64_t>(bytes.size()),
                           test::sha256Hex(bytes), venue.sign(bytes)};
    EXPECT_EQ(checkUpgradeFile(good, bytes, venue.publicKey()), "");

    struct Case {
        const char* what;
        UpgradeFile file;
        std::string bytes;
        std::string key;
        std::string why;
    };
    UpgradeFile longer = good;
    // Size 16 against 15 real bytes gives the message "has 15 bytes, not 16".
    longer.size += 1;
    UpgradeFile foreign = good;
    foreign.signature = other.sign(bytes);
    UpgradeFile shortSig = good;
    // Decodes to 5 bytes, so the length check refuses it before any verification.
    shortSig.signature = test::base64("short");
    std::string tampered = bytes;
    tampered[0] = 'T';
    UpgradeFile tamperedWithDigest = good;
    // The digest matches the tampered bytes, so only the signature, made over the original bytes,
    // can catch the change.
    tamperedWithDigest.sha256 = test::sha256Hex(tampered);
    const Case cases[] = {
        {"size", longer, bytes, venue.publicKey(), "has 15 bytes, not 16"},
        {"digest", good, tampered, venue.publicKey(), "does not match its sha256"},
        {"tampered", tamperedWithDigest, tampered, venue.publicKey(), "signature does not verify"},
        {"other key", foreign, bytes, venue.publicKey(), "signature does not verify"},
        {"short signature", shortSig, bytes, venue.publicKey(), "not 64 bytes"},
        {"no key", good, bytes, "", "PublicKey is not base64"},
        {"not a key", good, bytes, test::base64("not a key at all"), "no Ed25519 public key"},
    };
    for (const Case& c : cases) {
        // The reason is computed again for the failure message, so a mismatch shows the whole
        // text.
        EXPECT_NE(checkUpgradeFile(c.file, c.bytes, c.key).find(c.why), std::string::npos)
            << c.what << ": " << checkUpgradeFile(c.file, c.bytes, c.key);
    }
}

TEST(UpgradeFileTest, TheProgramEntryIsInstalledUnderTheProgramsOwnName) {
    // The entry named "devctl" lands under the running program's own file name; any other entry
    // keeps its name.
    EXPECT_EQ(installedName({"devctl", "", 0, "", ""}, "kiosk-ctl"), "kiosk-ctl");
    EXPECT_EQ(installedName({"logo.jpg", "", 0, "", ""}, "kiosk-ctl"), "logo.jpg");
}

// InfoURL, PublicKey and CACertificates from [Upgrade] fill infoUrl, publicKey and caCertificates.
TEST(UpgradeSettingsTest, ComeFromTheUpgradeSection) {
    TempDir dir;
    writeFile(dir.file("devctl.ini"), "[Upgrade]\nInfoURL=https://h/i.json\nPublicKey=MCow\n"
                                      "CACertificates=/etc/venue-ca.pem\n");
    IniFile ini(dir.file("devctl.ini"));
    ASSERT_TRUE(ini.load());
    const UpgradeSettings s = loadUpgradeSettings(ini);
    EXPECT_EQ(s.infoUrl, "https://h/i.json");
    EXPECT_EQ(s.publicKey, "MCow");
    EXPECT_EQ(s.caCertificates, "/etc/venue-ca.pem");
}

// The program name holds a space, so paths must pass through as they are.
TEST(FileDoneTest, TheProgramMovesToBakAndTheDownloadTakesItsPlace) {
    TempDir dir;
    writeFile(dir.file("kiosk app"), "old program");
    // Mode 0750 lets the last check show that the new program gets the permissions the old one
    // had, which the moved ".bak" keeps.
    chmod(dir.file("kiosk app").c_str(), 0750);
    // An existing backup is overwritten by the program being replaced.
    writeFile(dir.file("kiosk app.bak"), "older backup");
    writeFile(dir.file("kiosk app.uTMP"), "new program");
    std::string error;
    ASSERT_TRUE(AutoUpgraderPro1FileDone(dir.file("kiosk app.uTMP"), dir.file("kiosk app"), error))
        << error;
    EXPECT_EQ(readFile(dir.file("kiosk app")), "new program");
    EXPECT_EQ(readFile(dir.file("kiosk app.bak")), "old program");
    EXPECT_FALSE(fs::exists(dir.file("kiosk app.uTMP")));
    EXPECT_EQ(fs::status(dir.file("kiosk app")).permissions(),
              fs::status(dir.file("kiosk app.bak")).permissions());
}

TEST(FileDoneTest, AnyOtherFileLandsWithoutUTmpAndTheProgramStays) {
    struct Case {
        std::string download;
        std::string target;
        std::string removed; // a stray file the handling deletes, or empty
    };
    // Every ".uTMP" in the name, in any case, is dropped: "s1.UTMP.png.utmp" lands as "s1.png".
    // Landing "tool.exe" also deletes a "tool.001" beside it.
    const Case cases[] = {
        {"logo.jpg.uTMP", "logo.jpg", ""},
        {"s1.UTMP.png.utmp", "s1.png", ""},
        {"tool.exe.uTMP", "tool.exe", "tool.001"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("devctl"), "program");
        writeFile(dir.file(c.download), "picture");
        if (!c.removed.empty()) {
            writeFile(dir.file(c.removed), "stray");
        }
        std::string error;
        ASSERT_TRUE(AutoUpgraderPro1FileDone(dir.file(c.download), dir.file("devctl"), error))
            << error;
        EXPECT_EQ(readFile(dir.file(c.target)), "picture") << c.download;
        EXPECT_FALSE(fs::exists(dir.file(c.download)));
        EXPECT_EQ(readFile(dir.file("devctl")), "program");
        // Only the program entry makes a backup.
        EXPECT_FALSE(fs::exists(dir.file("devctl.bak")));
        if (!c.removed.empty()) {
            EXPECT_FALSE(fs::exists(dir.file(c.removed)));
        }
    }
}

TEST(FileDoneTest, AFailedCopyPutsTheProgramBack) {
    TempDir dir;
    writeFile(dir.file("devctl"), "program");
    std::string error;
    // No "devctl.uTMP" exists, so the step fails. The program must still hold its old bytes,
    // whether or not it was moved aside on the way.
    EXPECT_FALSE(AutoUpgraderPro1FileDone(dir.file("devctl.uTMP"), dir.file("devctl"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(dir.file("devctl")), "program");
}

} // namespace
} // namespace devctl
