#pragma once

#include "libs/hex/hex.h"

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

} // namespace devctl
