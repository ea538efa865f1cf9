#pragma once

#include "core/message.h"

#include <cstdint>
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

// The front-end's answer to a message from devctl that awaits one: the heartbeat cmd 7, the card
// reports cmd 1, 2, 3 and 13 and the token report cmd 11 are answered with the same cmd and
// "result_code" "400"; the deposit reports cmd 503 with cmd 502, which asks devctl for nothing.
std::optional<std::string> autoAnswer(std::string_view object);

// The operator's commands, and the deposit total the demo last heard of.
class DemoCommands {
  public:
    // Notes the deposit total of a deposit message from devctl (cmd 502 and 503).
    void seen(std::string_view object);
    // An input line as the text to send: "sell N" sells N tokens (cmd 9), "deposit" starts the
    // coin deposit machine (cmd 501), "credit" credits the deposit total last heard of and
    // "credit N" N tokens (cmd 504); a bare number N gives {"cmd":N}, a line starting with '{'
    // goes as it is (typed as UTF-8, sent as code page 936). Nothing for other lines, with the
    // reason in `why`.
    std::optional<std::string> fromLine(std::string_view line, std::string& why) const;
    std::optional<std::int64_t> deposit() const { return deposit_; }

  private:
    std::optional<std::int64_t> deposit_;
};

// Received code page 936 text as UTF-8 for the terminal, control characters shown as '?'.
std::string printable(std::string_view gbkText);

} // namespace devctl::sim
