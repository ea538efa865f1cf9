#include "card_key.h"

#include "core/inifile.h"
#include "core/logger.h"
#include "devices/dispenser/protocol.h"
#include "messaging/des.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace devctl::dispenser {

namespace {

constexpr const char* kConfig = "Config";
// The front-end sends new card keys as 16 encrypted bytes.
constexpr std::size_t kCipherDigits = 32;
// Characters 5 to 16 of the plain hex text are the card key.
constexpr std::size_t kKeyOffset = 4;

} // namespace

bool isCardKey(std::string_view key) {
    return key.size() == kCardKeyDigits &&
           std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c); });
}

void loadCardKeys(const IniFile& ini, CardKeys& keys, Logger* log) {
    const CardKeys defaults;
    keys.transport = ini.readString(kConfig, "CardKeyTransport", defaults.transport);
    keys.defaultCardKey = ini.readString(kConfig, "DefaultCardKey", defaults.defaultCardKey);
    if (!isCardKey(keys.defaultCardKey)) {
        if (log != nullptr) {
            log->writeLog(kLogError, "Config DefaultCardKey is not 12 hex digits, setting refused");
        }
        keys.defaultCardKey = defaults.defaultCardKey;
    }
    if (keys.replaced) {
        return;
    }
    keys.cardKey = ini.readString(kConfig, "sCardPassword", "");
    if (keys.cardKey.empty()) {
        keys.cardKey = keys.defaultCardKey;
    } else if (!isCardKey(keys.cardKey)) {
        if (log != nullptr) {
            log->writeLog(
                kLogError,
                "Config sCardPassword is not 12 hex digits, the default card key is used");
        }
        keys.cardKey = keys.defaultCardKey;
    }
}

bool replaceCardKey(CardKeys& keys, std::string_view sCardPassword, Logger& log) {
    if (sCardPassword.size() != kCipherDigits) {
        return false;
    }
    std::string plain;
    try {
        plain = des::tripleDecryptHex(sCardPassword, keys.transport);
    } catch (const std::exception&) {
        log.writeLog(kLogError, "CardKey sCardPassword is not hex text, card key unchanged");
        return false;
    }
    // Trailing zero bytes of the plain text are dropped by the decryption, which can leave
    // fewer than 16 digits: such a key cannot be loaded into the dispenser.
    const std::string key = plain.size() >= kKeyOffset + kCardKeyDigits
                                ? plain.substr(kKeyOffset, kCardKeyDigits)
                                : std::string();
    if (!isCardKey(key)) {
        log.writeLog(kLogError, "CardKey sCardPassword holds no 12-digit key, card key unchanged");
        return false;
    }
    keys.cardKey = key;
    keys.replaced = true;
    return true;
}

} // namespace devctl::dispenser
