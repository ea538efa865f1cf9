/*
 * Checks and installs self-upgrade files. parseUpgradeInfo turns the JSON information file into an
 * UpgradeInfo, rejecting it whole at the first bad field with the reason in why. checkUpgradeFile
 * then tests downloaded bytes against one entry by size, SHA-256 and an Ed25519 signature through
 * OpenSSL. AutoUpgraderPro1FileDone moves an accepted download beside the program, and
 * installedName maps the entry that stands for the program to the name the program runs under. The
 * anonymous helpers hold the parsing, digest and signature work and share no state.
 */
#include "upgrade.h"

#include "core/atomic_file.h"
#include "core/inifile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sstream>

namespace devctl {

namespace {

namespace fs = std::filesystem;

// Ed25519 signatures are 64 bytes, so any other decoded length is refused before OpenSSL is
// called.
constexpr std::size_t kEd25519SignatureSize = 64;

// Used wherever names, digests and suffixes are compared without regard to case. tolower keeps the
// length, so positions found in the lowered copy are valid in the original.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Every ".uTMP" removed, case ignored.
std::string withoutDownloadSuffix(const std::string& name) {
    std::string out = name;
    const std::string suffix = lower(kDownloadSuffix);
    // Searches the lowered text again after each erase, so "app.UTMP.utmp" loses both suffixes and
    // ends as "app".
    for (auto pos = lower(out).find(suffix); pos != std::string::npos;
         pos = lower(out).find(suffix)) {
        out.erase(pos, suffix.size());
    }
    return out;
}

bool plainFileName(const std::string& name) {
    // The two-character string_view is needed to put the NUL into the search set, because a plain
    // literal would end at it. Rejecting "/" keeps a name inside the target folder.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool hexDigest(const std::string& s) {
    // A SHA-256 digest is 32 bytes, written as 64 hex digits of either case.
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<std::string> base64Decode(const std::string& text) {
    // Base64 comes in groups of four characters, each giving three bytes, so the length must be a
    // non-zero multiple of four. That also guarantees the two characters examined for padding
    // exist.
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    const auto pad = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    // For "QQ==" the call returns 3 and two "=" are counted, leaving the single byte "A".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    // Each byte becomes two lower-case hex digits, giving 64 characters that compare directly with
    // the lowered digest kept by fileEntry.
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns an empty string when the signature holds and a short reason otherwise, which
// checkUpgradeFile prefixes with the file name.
std::string verifySignature(std::string_view bytes, const std::string& signatureB64,
                            const std::string& publicKeyB64) {
    const auto der = base64Decode(publicKeyB64);
    if (!der) {
        return "PublicKey is not base64";
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    // d2i_PUBKEY advances the pointer it is given, which is why a separate copy p is passed.
    KeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())), &EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        return "PublicKey is no Ed25519 public key";
    }
    const auto sig = base64Decode(signatureB64);
    if (!sig || sig->size() != kEd25519SignatureSize) {
        return "signature is not 64 bytes of base64";
    }
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and the whole message is
    // verified in one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return "signature check could not start";
    }
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()),
                         sig->size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size()) != 1) {
        return "signature does not verify";
    }
    return {};
}

std::optional<std::int64_t> versionNumber(const nlohmann::json& v) {
    if (!v.is_string()) {
        return std::nullopt;
    }
    const auto& s = v.get_ref<const std::string&>();
    // At most 18 digits keep the value below the int64 limit, so stoll cannot overflow; "0042"
    // gives 42. Signs, spaces and versions sent as JSON numbers are refused.
    if (s.empty() || s.size() > 18 ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoll(s);
}

// The name is checked and stored first so that later reasons can name the file.
std::optional<UpgradeFile> fileEntry(const nlohmann::json& f, std::string& why) {
    if (!f.is_object()) {
        why = "a file entry is no object";
        return std::nullopt;
    }
    const auto text = [&f](const char* key) -> std::optional<std::string> {
        const auto it = f.find(key);
        if (it == f.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    UpgradeFile e;
    const auto name = text("name");
    const auto url = text("url");
    const auto sha = text("sha256");
    const auto sig = text("signature");
    const auto size = f.find("size");
    if (!name || !plainFileName(*name)) {
        why = "a file entry has no plain file name";
        return std::nullopt;
    }
    e.name = *name;
    if (!url || url->rfind("https://", 0) != 0) {
        why = e.name + " has no https address";
        return std::nullopt;
    }
    // Only an unsigned JSON integer passes, so negative sizes and fractions are refused.
    if (size == f.end() || !size->is_number_unsigned()) {
        why = e.name + " has no size";
        return std::nullopt;
    }
    if (!sha || !hexDigest(*sha)) {
        why = e.name + " has no sha256 of 64 hex digits";
        return std::nullopt;
    }
    if (!sig || sig->empty()) {
        why = e.name + " is unsigned";
        return std::nullopt;
    }
    e.url = *url;
    e.size = size->get<std::int64_t>();
    // Stored lower-case so it compares equal to the output of sha256Hex.
    e.sha256 = lower(*sha);
    e.signature = *sig;
    return e;
}

// Reads the whole download into memory and hands the bytes to writeFileAtomically, passing error
// along for it to fill.
bool copyFile(const std::string& from, const std::string& to, std::string& error) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        error = "read " + from;
        return false;
    }
    std::ostringstream data;
    data << in.rdbuf();
    return writeFileAtomically(to, data.str(), error);
}

} // namespace

// Each key in section Upgrade defaults to empty. The order matches infoUrl, publicKey,
// caCertificates in UpgradeSettings.
UpgradeSettings loadUpgradeSettings(const IniFile& ini) {
    return {ini.readString("Upgrade", "InfoURL", ""), ini.readString("Upgrade", "PublicKey", ""),
            ini.readString("Upgrade", "CACertificates", "")};
}

std::optional<UpgradeInfo> parseUpgradeInfo(std::string_view json, std::string& why) {
    // Parsing without exceptions yields a discarded value on malformed JSON instead of throwing.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = "the information file is no JSON object";
        return std::nullopt;
    }
    UpgradeInfo info;
    const auto version = doc.find("version");
    const auto number = version == doc.end() ? std::nullopt : versionNumber(*version);
    if (!number) {
        why = "the information file has no version number";
        return std::nullopt;
    }
    info.version = *number;
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) {
        why = "the information file has no file list";
        return std::nullopt;
    }
    // An empty list is accepted and gives an UpgradeInfo with no files.
    for (const auto& f : *files) {
        auto e = fileEntry(f, why);
        if (!e) {
            return std::nullopt;
        }
        info.files.push_back(std::move(*e));
    }
    return info;
}

std::string checkUpgradeFile(const UpgradeFile& entry, std::string_view bytes,
                             const std::string& publicKey) {
    // Size and digest are checked first; the signature is only verified on bytes that already
    // match both.
    if (static_cast<std::int64_t>(bytes.size()) != entry.size) {
        return entry.name + " has " + std::to_string(bytes.size()) + " bytes, not " +
               std::to_string(entry.size);
    }
    if (sha256Hex(bytes) != entry.sha256) {
        return entry.name + " does not match its sha256";
    }
    if (std::string why = verifySignature(bytes, entry.signature, publicKey); !why.empty()) {
        return entry.name + ": " + why;
    }
    return {};
}

std::string installedName(const UpgradeFile& entry, const std::string& programName) {
    // The program entry is published as "devctl" but installed under the running program's own
    // name, such as "devctl.exe". Every other entry keeps its name.
    return entry.name == kProgramEntryName ? programName : entry.name;
}

bool AutoUpgraderPro1FileDone(const std::string& fileName, const std::string& programPath,
                              std::string& error) {
    const fs::path program(programPath);
    // For "/tmp/dl/devctl.uTMP" and program "/opt/devctl/devctl", the short name is "devctl", the
    // target is "/opt/devctl/devctl", and isProgram holds.
    const std::string shortName = withoutDownloadSuffix(fs::path(fileName).filename().string());
    const fs::path target = program.parent_path() / shortName;
    const bool isProgram = lower(shortName) == lower(program.filename().string());
    const fs::path backup = program.string() + ".bak";
    std::error_code ec;
    if (isProgram) {
        // An older backup is removed first so the rename has a free name. A failed removal is
        // ignored, since rename clears ec on success.
        fs::remove(backup, ec);
        fs::rename(program, backup, ec);
        if (ec) {
            error = "move " + program.string() + " to .bak: " + ec.message();
            return false;
        }
    }
    if (!copyFile(fileName, target.string(), error)) {
        if (isProgram) {
            // The reason copyFile left in error is what gets returned; a failure of this rename
            // back is not reported.
            fs::rename(backup, program, ec); // the program stays in place
        }
        return false;
    }
    if (isProgram) {
        // The new program runs with the rights the old one had.
        fs::permissions(target, fs::status(backup).permissions(), ec);
    }
    // Removal errors here and below only land in ec and never turn the result to false.
    fs::remove(fileName, ec);
    const std::string lowerTarget = lower(target.string());
    if (const auto exe = lowerTarget.find(".exe"); exe != std::string::npos) {
        std::string stray = target.string();
        // The match is found case-insensitively, so "/opt/App.EXE" leads to removing
        // "/opt/App.001". Only the first ".exe" is replaced.
        stray.replace(exe, 4, ".001");
        fs::remove(stray, ec);
    }
    return true;
}

} // namespace devctl
