#pragma once

// The self-upgrade, Qt-free: the settings, the information file, the checks every downloaded
// file must pass before anything moves, and the file handling once a file is accepted.
//
// The information file (JSON) at the https address `Upgrade/InfoURL`:
//   {"version": "9002", "files": [{"name": "devctl", "url": "https://...", "size": N,
//    "sha256": "hex", "signature": "base64 of the Ed25519 signature of the file's bytes"}]}
// A file is installed only when its size, its SHA-256 digest and its signature against
// `Upgrade/PublicKey` all hold. docs/upgrade.md tells a venue how to write one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl {

class IniFile;

// The program's own version number (set by the build, 9001 unless a release sets it); a release
// is newer when its number is greater.
inline constexpr std::int64_t kUpgradeVersion = DEVCTL_UPGRADE_VERSION;
// The name that stands for the program file in the information file, whatever the program is
// called where it runs.
inline constexpr const char* kProgramEntryName = "devctl";
inline constexpr const char* kDownloadSuffix = ".uTMP";

struct UpgradeSettings {
    std::string infoUrl;        // Upgrade/InfoURL
    std::string publicKey;      // Upgrade/PublicKey: base64 DER SubjectPublicKeyInfo (Ed25519)
    std::string caCertificates; // Upgrade/CACertificates: PEM file trusted beside the system's
};

UpgradeSettings loadUpgradeSettings(const IniFile& ini);

struct UpgradeFile {
    std::string name;
    std::string url;
    std::int64_t size = 0;
    std::string sha256;    // lower-case hex
    std::string signature; // base64
};

struct UpgradeInfo {
    std::int64_t version = 0;
    std::vector<UpgradeFile> files;
};

// The information file, or nothing with the reason in `why`. Every file must have a plain
// file name (no folder), an https address, a size, a digest of 64 hex digits and a signature.
std::optional<UpgradeInfo> parseUpgradeInfo(std::string_view json, std::string& why);

// Empty when `bytes` are the file the entry describes and signed by the key; else the reason.
std::string checkUpgradeFile(const UpgradeFile& entry, std::string_view bytes,
                             const std::string& publicKey);

// The name an entry is installed under in the program folder.
std::string installedName(const UpgradeFile& entry, const std::string& programName);

// A downloaded file `fileName` (<folder>/<name>.uTMP) moves into the program's folder: the
// program file itself is first moved to "<program>.bak" (a running program can be moved, not
// overwritten), then the file is copied to its name without ".uTMP" and the download removed; a
// target with ".exe" in its name removes the matching ".001" file. False, with `error`, when a
// step fails; the running program is then put back under its name.
bool AutoUpgraderPro1FileDone(const std::string& fileName, const std::string& programPath,
                              std::string& error);

} // namespace devctl
