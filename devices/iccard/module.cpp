#include "module.h"

#include "core/codec.h"
#include "core/inifile.h"
#include "core/logger.h"
#include "core/status_loop.h"
#include "libs/duoreader/reader.h"

#include <algorithm>
#include <cctype>

namespace devctl::iccard {

namespace {

constexpr const char* kConfig = "Config";
// Shared with the system that issues the member cards.
constexpr const char* kDefaultAuthorTag = "5A4B3C2D";

bool isHex(const std::string& text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::uint16_t word(const std::string& hex, std::size_t at) {
    return static_cast<std::uint16_t>(std::stoul(hex.substr(at, 4), nullptr, 16));
}

// The handshake key and delta of the dual-interface reader: 16 and 4 hex digits.
void readDuoKey(const IniFile& ini, Logger& log, LibrarySettings& s) {
    s.duoKey = duo::kDefaultKey.key;
    s.duoDelta = duo::kDefaultKey.delta;
    const std::string key = ini.readString(kConfig, "DuoReaderKey", "");
    const std::string delta = ini.readString(kConfig, "DuoReaderDelta", "");
    if (key.empty() && delta.empty()) {
        return;
    }
    if (!isHex(key, 16) || !isHex(delta, 4)) {
        log.writeLog(kLogError, "DuoReaderKey/DuoReaderDelta are not 16 and 4 hexadecimal digits");
        return;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        s.duoKey[i] = word(key, i * 4);
    }
    s.duoDelta = word(delta, 0);
}

} // namespace

ReaderModule::ReaderModule(ModuleEnv& env)
    : ReaderModule(env, std::make_unique<LinkedLibraries>()) {}

ReaderModule::ReaderModule(ModuleEnv& env, std::unique_ptr<LinkedLibraries> linked)
    : env_(env), linked_(std::move(linked)),
      configure_([libs = linked_.get()](const LibrarySettings& s) { libs->configure(s); }),
      reader_({*linked_, env.log, env.clock, env.frontend, env.settings}) {
    attach();
}

ReaderModule::ReaderModule(ModuleEnv& env, ReaderLibraries& libs,
                           std::function<void(const LibrarySettings&)> configure)
    : env_(env), configure_(std::move(configure)),
      reader_({libs, env.log, env.clock, env.frontend, env.settings}) {
    attach();
}

void ReaderModule::attach() {
    env_.loop.on(Duty::CardPoll, [this] { reader_.CardPoll(); });
    // The title bar's lblStatus shows the card check value on every refresh.
    env_.loop.on(Duty::RefreshLabels, [this] {
        const std::uint16_t check = reader_.cardCheck();
        env_.showStatus(
            toHex(std::string{static_cast<char>(check >> 8), static_cast<char>(check)}));
    });
    // The scanner's label shows the reader connected while the contactless reader is open.
    env_.calls.answer(kContactlessReaderOpen, [this] { return reader_.readerOpen(); });
}

void ReaderModule::loadSettings(const IniFile& ini) {
    LibrarySettings s;
    s.mifareReader = ini.readString(kConfig, "MifareReader", "");
    s.contactReader = ini.readString(kConfig, "ContactReader", "");
    s.pcscContactSlot =
        ini.readString(kConfig, "PcscReaderICC", "ACS ACR1281 1S Dual Reader ICC 0");
    s.pcscContactlessSlot =
        ini.readString(kConfig, "PcscReaderPICC", "ACS ACR1281 1S Dual Reader PICC 0");
    readDuoKey(ini, env_.log, s);
    s.duoSocket = ini.readString(kConfig, "DuoReaderSocket", "");
    configure_(s);

    reader_.setMemberKey(upper(ini.readString(kConfig, "MemberKey", kDefaultMemberKey)));
    const std::string tag = upper(ini.readString(kConfig, "AuthorTag", kDefaultAuthorTag));
    if (isHex(tag, 8)) {
        reader_.setAuthorTag(tag);
    } else {
        env_.log.writeLog(kLogError, "AuthorTag is not 8 hexadecimal digits");
        reader_.setAuthorTag(kDefaultAuthorTag);
    }
    // The contactless reader opens once the libraries know their readers.
    if (!opened_) {
        opened_ = true;
        reader_.setReaderKind(kAcr120);
        reader_.ReaderInit();
    }
}

} // namespace devctl::iccard
