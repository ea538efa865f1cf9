#pragma once

#include "core/message.h"

#include <optional>
#include <string>
#include <string_view>

namespace devctl::sim {

enum class Verdict { Ok, Unsigned, BadSignature, NotAMessage };

// Checks the signature of one received object with the shared key, over its own "timestamp".
// The reply to cmd 6 goes out unsigned: "sign" 12345677 and no "timestamp" is correct there
// and only there (Unsigned).
Verdict verify(std::string_view object, std::string_view key);
// What the log line of a received object says about it: "OK", "unsigned, as expected",
// "BAD SIGN", "NOT A MESSAGE".
const char* verdictText(Verdict v);

// The front-end's answer to a message from devctl: the heartbeat cmd 7 and the card number
// reports cmd 2, 3 and 13 are answered with the same cmd and "result_code" "400".
std::optional<std::string> autoAnswer(std::string_view object);

// An operator input line as the text to send: a bare number N gives {"cmd":N}, a line starting
// with '{' goes as it is (typed as UTF-8, sent as code page 936). Nothing for other lines.
std::optional<std::string> commandFromLine(std::string_view line);

// Received code page 936 text as UTF-8 for the terminal, control characters shown as '?'.
std::string printable(std::string_view gbkText);

} // namespace devctl::sim
