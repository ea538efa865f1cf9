/*
 * Builds the status endpoint's answers from a Snapshot. answer() checks the bearer token when the
 * endpoint is bound beyond loopback, then checks the method and path, and hands /status to
 * statusJson and /metrics to metricsText. Both views read the journal tallies through the
 * kCounters table, so each named counter has the same value in JSON and in the text format.
 * loadStatusSettings reads [Status], and refusal decides whether those settings may start the
 * endpoint. ErrorTally counts error-log lines by kind in a bounded table and keeps a bounded list
 * of recent lines.
 */
#include "report.h"

#include "core/codec.h"

#include <array>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace devctl::status {

namespace {

constexpr const char* kSection = "Status";

// The named counters of the journal: which records they count, and whether they add up the
// records or their amounts.
struct Counter {
    const char* name;
    const char* help;
    const char* movement;
    const char* event;
    const char* outcome;
    bool amount;
};
// Entries may share a tally key: ticket_deposits and tickets_eaten both read
// ticket-deposit/end/ok, the first counting records and the second summing amounts.
constexpr std::array<Counter, 11> kCounters = {{
    {"cards_issued", "Cards issued to customers", "card-issue", "issued", "ok", false},
    {"cards_collected", "Cards taken back", "card-collect", "collected", "ok", false},
    {"cards_recycled", "Cards moved to the recycle box", "card-recycle", "recycled", "ok", false},
    {"token_sales", "Token sales asked for", "token-sale", "request", "started", false},
    {"tokens_sold", "Tokens the seller reported paid out", "token-sale", "paid", "ok", true},
    {"deposits", "Coin deposits with their final report", "deposit", "final", "ok", false},
    {"tokens_credited", "Deposited tokens credited", "deposit-credit", "credit", "ok", true},
    {"ticket_deposits", "Ticket-eater deposits ended", "ticket-deposit", "end", "ok", false},
    {"tickets_eaten", "Tickets counted by the eater", "ticket-deposit", "end", "ok", true},
    {"tickets_printed", "Tickets printed", "ticket-print", "print", "ok", false},
    {"receipts_printed", "Deposit receipts printed", "receipt-print", "print", "ok", false},
}};

// A key with no tally reads as 0, so every named counter appears at zero before its first record.
std::int64_t counterValue(const Counter& c, const journal::Tallies& t) {
    const auto it = t.find(journal::TallyKey{c.movement, c.event, c.outcome});
    if (it == t.end()) {
        return 0;
    }
    return c.amount ? it->second.amount : it->second.records;
}

// A label value of the text format: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// An error's kind: the first word of its text, in letters, digits, '_' and '.' only.
std::string kindOf(std::string_view text) {
    std::string kind;
    // find returns npos when there is no space, and substr then takes the whole text; "open: COM3
    // failed" gives "open:", which becomes "open_". An empty text or a leading space leaves the
    // kind empty, and it becomes "other".
    for (const char c : text.substr(0, text.find(' '))) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.';
        kind += plain ? c : '_';
    }
    return kind.empty() ? "other" : kind;
}

nlohmann::json recordJson(const journal::Record& r) {
    return {{"time", r.time},   {"number", r.id},     {"movement", r.movement},
            {"event", r.event}, {"amount", r.amount}, {"reference", gbkToUtf8(r.reference)}};
}

nlohmann::json partsJson(const std::vector<Part>& parts) {
    nlohmann::json list = nlohmann::json::array();
    for (const Part& p : parts) {
        list.push_back(
            {{"name", p.name}, {"label", gbkToUtf8(p.label)}, {"connected", p.connected}});
    }
    return list;
}

void family(std::string& out, const std::string& name, const char* type, const char* help) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// SHA-256 always fills the 32 bytes, so both sides of a token comparison have the same length
// whatever their input lengths.
std::array<unsigned char, 32> digest(std::string_view text) {
    std::array<unsigned char, 32> d{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), d.data(), &size, EVP_sha256(), nullptr);
    return d;
}

} // namespace

StatusSettings loadStatusSettings(const IniFile& ini) {
    StatusSettings s;
    // Any value other than exactly 1, including a missing key, leaves the endpoint disabled.
    s.enable = ini.readInt(kSection, "Enable", 0) == 1;
    s.address = ini.readString(kSection, "Address", s.address);
    s.port = ini.readInt(kSection, "Port", s.port);
    s.token = ini.readString(kSection, "Token", "");
    return s;
}

bool isLoopback(std::string_view address) {
    return address == "127.0.0.1" || address == "::1";
}

std::string refusal(const StatusSettings& s) {
    const std::string where = s.address + ":" + std::to_string(s.port);
    // The port check comes first, so a bad port is reported even when the token is also missing.
    if (s.port < 1 || s.port > 65535) {
        return "Status endpoint " + where + " not started: Port is no port number";
    }
    if (!isLoopback(s.address) && s.token.empty()) {
        return "Status endpoint " + where +
               " not started: beyond 127.0.0.1 and ::1 it needs a Token in [Status]";
    }
    return {};
}

void ErrorTally::add(std::string_view line, std::string_view text) {
    std::string kind = kindOf(text);
    // Once kMaxKinds kinds exist, only unseen kinds are diverted to "other"; known kinds keep
    // their own count.
    if (byKind_.size() >= kMaxKinds && !byKind_.contains(kind)) {
        kind = "other";
    }
    ++byKind_[kind];
    last_.emplace_back(line);
    // last_ holds at most kLastLines lines; the 21st line pushes out the oldest.
    if (last_.size() > kLastLines) {
        last_.pop_front();
    }
}

std::string statusJson(const Snapshot& s) {
    nlohmann::json counters = nlohmann::json::object();
    for (const Counter& c : kCounters) {
        counters[c.name] = counterValue(c, s.tallies);
    }
    nlohmann::json unfinished = nlohmann::json::array();
    for (const journal::Record& r : s.unfinished) {
        unfinished.push_back(recordJson(r));
    }
    nlohmann::json lastErrors = nlohmann::json::array();
    for (const std::string& line : s.lastErrors) {
        lastErrors.push_back(gbkToUtf8(line));
    }
    // Device labels, record references and error lines are GBK and are converted with gbkToUtf8
    // before they enter the JSON.
    const nlohmann::json j = {{"devices", partsJson(s.devices)},
                              {"links", partsJson(s.links)},
                              {"statuses", s.statuses},
                              {"counters", counters},
                              {"errors_by_kind", s.errorsByKind},
                              {"last_errors", lastErrors},
                              {"unfinished_movements", unfinished}};
    // Compact output; with replace, any invalid UTF-8 left in a string becomes U+FFFD instead of
    // making dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string metricsText(const Snapshot& s) {
    std::string out;
    for (const Counter& c : kCounters) {
        // The cards_issued entry, for example, gives the metric name devctl_cards_issued_total.
        const std::string name = std::string("devctl_") + c.name + "_total";
        family(out, name, "counter", c.help);
        out += name + " " + std::to_string(counterValue(c, s.tallies)) + "\n";
    }
    family(out, "devctl_journal_records_total", "counter",
           "Journal records since start by movement, event and outcome");
    // Unlike the named counters, this family has one line per tally key that exists, and it always
    // counts records, never amounts.
    for (const auto& [key, tally] : s.tallies) {
        const auto& [movement, event, outcome] = key;
        out += "devctl_journal_records_total{movement=\"" + labelValue(movement) + "\",event=\"" +
               labelValue(event) + "\",outcome=\"" + labelValue(outcome) + "\"} " +
               std::to_string(tally.records) + "\n";
    }
    family(out, "devctl_errors_total", "counter", "Error-log lines since start by kind");
    for (const auto& [kind, count] : s.errorsByKind) {
        out += "devctl_errors_total{kind=\"" + labelValue(kind) + "\"} " + std::to_string(count) +
               "\n";
    }
    family(out, "devctl_device_connected", "gauge", "1 while the device or link is connected");
    // Devices and links share one family and are told apart only by the device label.
    for (const auto* parts : {&s.devices, &s.links}) {
        for (const Part& p : *parts) {
            out += "devctl_device_connected{device=\"" + labelValue(p.name) + "\"} " +
                   (p.connected ? "1" : "0") + "\n";
        }
    }
    family(out, "devctl_device_status", "gauge", "The device statuses of the front-end messages");
    for (const auto& [name, value] : s.statuses) {
        out += "devctl_device_status{device=\"" + labelValue(name) + "\"} " +
               std::to_string(value) + "\n";
    }
    family(out, "devctl_unfinished_movements", "gauge",
           "Movements the start found begun and never finished");
    out += "devctl_unfinished_movements " + std::to_string(s.unfinished.size()) + "\n";
    return out;
}

Answer answer(const Snapshot& s, const Request& r, const StatusSettings& settings) {
    // The token is checked before the method and path, so without a valid token every request gets
    // the same 401 and challenge, whatever the route. On loopback no check is made.
    if (!isLoopback(settings.address)) {
        constexpr std::string_view kBearer = "Bearer ";
        const bool bearer = r.authorization.starts_with(kBearer);
        // The prefix is checked first, so substr never starts beyond the header's length.
        if (!bearer || !tokenMatches(r.authorization.substr(kBearer.size()), settings.token)) {
            return Answer{401, "text/plain; charset=utf-8", "a valid token is needed\n", true};
        }
    }
    if (r.method != "GET") {
        return Answer{405, "text/plain; charset=utf-8", "only GET is served\n"};
    }
    if (r.path == "/status") {
        return Answer{200, "application/json", statusJson(s)};
    }
    if (r.path == "/metrics") {
        return Answer{200, "text/plain; version=0.0.4; charset=utf-8", metricsText(s)};
    }
    return Answer{404, "text/plain; charset=utf-8", "/status or /metrics\n"};
}

bool tokenMatches(std::string_view given, std::string_view expected) {
    const auto a = digest(given);
    const auto b = digest(expected);
    // Both digests are computed before the empty check, so the work does not depend on the input.
    // An empty expected token never matches, not even an empty bearer value.
    return !expected.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace devctl::status
