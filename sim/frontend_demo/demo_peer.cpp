#include "demo_peer.h"

#include "core/codec.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <variant>

namespace devctl::sim {

namespace {

constexpr std::int64_t kUnsignedPlaceholder = 12345677;
constexpr int kUnsignedReplyCmd = 6;
// Reports a front-end answers in kind: card reads (1), card numbers (2, 3, 13), the heartbeat
// (7) and the token report (11).
constexpr int kAnsweredCmds[] = {1, 2, 3, 7, 11, 13};
// Deposit reports that await an answer; cmd 502 answers them without asking for anything.
constexpr int kDepositReportCmd = 503;
constexpr int kDepositAnswerCmd = 502;

bool isUnsignedReply(const frontend::Message& m) {
    const auto* sign = m.find("sign");
    const auto* cmd = m.find("cmd");
    return cmd != nullptr && *cmd == frontend::Message::Value{std::int64_t{kUnsignedReplyCmd}} &&
           !m.has("timestamp") && sign != nullptr &&
           *sign == frontend::Message::Value{kUnsignedPlaceholder};
}

std::optional<int> decimal(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

} // namespace

Verdict verify(std::string_view object, std::string_view key) {
    const auto m = frontend::Message::parse(object);
    if (!m) {
        return Verdict::NotAMessage;
    }
    if (isUnsignedReply(*m)) {
        return Verdict::Unsigned;
    }
    const auto* sign = m->find("sign");
    if (sign == nullptr || !m->has("timestamp") || !std::holds_alternative<std::string>(*sign)) {
        return Verdict::BadSignature;
    }
    const std::string expected =
        frontend::md5Hex(frontend::signingText(*m) + "&key=" + std::string(key));
    return std::get<std::string>(*sign) == expected ? Verdict::Ok : Verdict::BadSignature;
}

const char* verdictText(Verdict v) {
    static constexpr const char* kTexts[] = {"OK", "unsigned, as expected", "BAD SIGN",
                                             "NOT A MESSAGE"};
    return kTexts[static_cast<int>(v)];
}

std::optional<std::string> autoAnswer(std::string_view object) {
    const auto m = frontend::Message::parse(object);
    if (!m || !m->has("cmd")) {
        return std::nullopt;
    }
    const std::int64_t cmd = m->getInt("cmd");
    frontend::Message answer;
    if (cmd == kDepositReportCmd) {
        answer.set("cmd", kDepositAnswerCmd).set("result_code", "400");
        return answer.serialize();
    }
    if (std::ranges::find(kAnsweredCmds, cmd) == std::end(kAnsweredCmds)) {
        return std::nullopt;
    }
    answer.set("cmd", cmd).set("result_code", "400");
    return answer.serialize();
}

void DemoCommands::seen(std::string_view object) {
    const auto m = frontend::Message::parse(object);
    if (!m) {
        return;
    }
    const std::int64_t cmd = m->getInt("cmd");
    if (cmd != kDepositAnswerCmd && cmd != kDepositReportCmd) {
        return;
    }
    // Counting reports carry the total as "Coin", the report after a credit as "coinnum".
    if (m->has("Coin")) {
        deposit_ = m->getInt("Coin");
    } else if (m->has("coinnum")) {
        deposit_ = m->getInt("coinnum");
    }
}

std::optional<std::string> DemoCommands::fromLine(std::string_view line, std::string& why) const {
    const std::string_view text = trimmed(line);
    if (const auto cmd = decimal(text)) {
        return "{\"cmd\":" + std::to_string(*cmd) + "}";
    }
    if (!text.empty() && text.front() == '{') {
        return gbk(text);
    }
    const std::size_t blank = text.find(' ');
    const std::string_view verb = text.substr(0, blank);
    const std::string_view arg =
        blank == std::string_view::npos ? std::string_view() : trimmed(text.substr(blank));
    frontend::Message m;
    if (verb == "sell" && decimal(arg)) {
        return m.set("cmd", 9).set("Coin", *decimal(arg)).serialize();
    }
    if (verb == "deposit" && arg.empty()) {
        return m.set("cmd", 501).serialize();
    }
    if (verb == "credit" && (arg.empty() ? deposit_.has_value() : decimal(arg).has_value())) {
        const std::int64_t tokens = arg.empty() ? *deposit_ : *decimal(arg);
        return m.set("cmd", 504).set("savecoin", tokens).serialize();
    }
    why = verb == "credit" && arg.empty() ? "no deposit reported yet: type credit N"
                                          : "type a cmd number, a JSON object, sell N, deposit "
                                            "or credit [N]";
    return std::nullopt;
}

std::string printable(std::string_view gbkText) {
    std::string out = gbkToUtf8(gbkText);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return out;
}

} // namespace devctl::sim
