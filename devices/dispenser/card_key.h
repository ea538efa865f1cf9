#pragma once

// The card key: the 6-byte MIFARE sector key of the member cards, as 12 hex digits. The
// dispenser's copy comes from devctl.ini and may be replaced by the front-end at run time.

#include <string>
#include <string_view>

namespace devctl {
class IniFile;
class Logger;
} // namespace devctl

namespace devctl::dispenser {

struct CardKeys {
    std::string cardKey;                         // the key in use
    std::string defaultCardKey = "C4A1D6C4A1D6"; // used when sCardPassword is empty
    std::string transport = "E3D07A64C1B5F28A";  // the front-end encrypts new card keys with it
    // The front-end replaced the key: reading the file again keeps the replacement.
    bool replaced = false;
};

bool isCardKey(std::string_view key);

// Reads Config/sCardPassword, DefaultCardKey and CardKeyTransport. A key that is not 12 hex
// digits is refused with an error line (never holding the value) and the default used.
void loadCardKeys(const IniFile& ini, CardKeys& keys, Logger* log);

// Card key replacement: an "sCardPassword" of exactly 32 characters is triple-DES decrypted
// with the transport key and characters 5 to 16 of the plain hex become the card key (in
// memory only). Other lengths change nothing; a value that does not decrypt to a usable key is
// refused with an error log line that never holds the value. True when the key was replaced.
bool replaceCardKey(CardKeys& keys, std::string_view sCardPassword, Logger& log);

} // namespace devctl::dispenser
