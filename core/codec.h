#pragma once

#include "libs/hex/hex.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace devctl {

// Every text inside the program is a byte string in code page 936 (GBK). Fixed Chinese texts are
// written as UTF-8 in the source and converted with gbk() where they are used; conversion to and
// from Unicode happens only at the edges (widgets, fonts, JSON parsing, STOMP bodies).
// Bytes that cannot be converted become '?' rather than being dropped, so lengths stay visible.
std::string gbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbkText);
std::string big5ToUtf8(std::string_view big5Text);

// Each byte as `before` + two upper-case hex digits + `after` (the debug view's dumps). toHex and
// hexDigit come from libs/hex/hex.h, which the libraries share.
std::string hexDump(std::string_view bytes, const char* before, const char* after);

// `prefix` and `digits` upper-case hex digits of a random number below `below`: the names a
// link draws anew at each start (an MQTT client id, a heartbeat topic).
std::string randomHexName(std::string_view prefix, unsigned below, int digits);

// Backslash escapes of a line-based format: each entry is a character and the letter that
// stands for it after a backslash. A backslash itself is always written as two.
struct Escape {
    char plain;
    char letter;
};
void appendEscaped(std::string& out, std::string_view text, std::span<const Escape> escapes);
std::string escaped(std::string_view text, std::span<const Escape> escapes);
// Nullopt for a backslash at the end or before a letter that is not in `escapes`.
std::optional<std::string> unescaped(std::string_view text, std::span<const Escape> escapes);

} // namespace devctl
