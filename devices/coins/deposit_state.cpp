#include "deposit_state.h"

#include "core/atomic_file.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace devctl::coins {

namespace {

// Limits far above anything a kiosk counts, low enough that sums of them cannot overflow.
constexpr std::int64_t kMaxTotal = 1'000'000'000'000'000;
constexpr std::int64_t kMaxCountValue = 0xFFFF;
constexpr std::int64_t kMaxJobTotal = 1'000'000'000;
constexpr std::int64_t kMaxBatches = 1000;

struct Field {
    const char* key;
    std::int64_t min;
    std::int64_t max;
    std::int64_t (*get)(const DepositState&);
    void (*set)(DepositState&, std::int64_t);
};

// clang-format off
constexpr std::array<Field, 11> kFields{{
    {"total", 0, kMaxTotal,
     [](const DepositState& s) { return s.total; },
     [](DepositState& s, std::int64_t v) { s.total = v; }},
    {"base", -kMaxTotal, kMaxTotal,
     [](const DepositState& s) { return s.base; },
     [](DepositState& s, std::int64_t v) { s.base = v; }},
    {"final", 0, 1,
     [](const DepositState& s) { return std::int64_t{s.finalSent}; },
     [](DepositState& s, std::int64_t v) { s.finalSent = v != 0; }},
    {"requested", 0, kMaxCountValue,
     [](const DepositState& s) { return std::int64_t{s.requested}; },
     [](DepositState& s, std::int64_t v) { s.requested = static_cast<int>(v); }},
    {"pending", 0, kMaxCountValue,
     [](const DepositState& s) { return std::int64_t{s.pending}; },
     [](DepositState& s, std::int64_t v) { s.pending = static_cast<int>(v); }},
    {"reported", 0, kMaxCountValue,
     [](const DepositState& s) { return std::int64_t{s.reported}; },
     [](DepositState& s, std::int64_t v) { s.reported = static_cast<int>(v); }},
    {"running", 0, kMaxCountValue,
     [](const DepositState& s) { return std::int64_t{s.running}; },
     [](DepositState& s, std::int64_t v) { s.running = static_cast<int>(v); }},
    {"jobtotal", 0, kMaxJobTotal,
     [](const DepositState& s) { return std::int64_t{s.jobTotal}; },
     [](DepositState& s, std::int64_t v) { s.jobTotal = static_cast<int>(v); }},
    {"batches", 0, kMaxBatches,
     [](const DepositState& s) { return std::int64_t{s.batchesLeft}; },
     [](DepositState& s, std::int64_t v) { s.batchesLeft = static_cast<int>(v); }},
    {"busy", 0, 1,
     [](const DepositState& s) { return std::int64_t{s.busy}; },
     [](DepositState& s, std::int64_t v) { s.busy = v != 0; }},
    {"error", 0, 1,
     [](const DepositState& s) { return std::int64_t{s.errorFlag}; },
     [](DepositState& s, std::int64_t v) { s.errorFlag = v != 0; }},
}};
// clang-format on

// The sequence numbers of the job's counted reports: a line of its own, which files written
// before it existed do not have.
constexpr std::string_view kCountedKey = "counted";

// Decimal digits, with a leading '-' where `negative` allows one.
std::optional<std::int64_t> decimal(std::string_view text, bool negative) {
    const bool minus = negative && text.starts_with('-');
    const std::string_view digits = minus ? text.substr(1) : text;
    std::int64_t v = 0;
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != digits.npos) {
        return std::nullopt;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return minus ? -v : v;
}

// "3,17,200": sequence numbers separated by commas; an empty text is the empty set.
std::optional<SequenceSet> sequences(std::string_view text) {
    SequenceSet set;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const auto v = decimal(text.substr(0, comma), false);
        if (!v || *v >= static_cast<std::int64_t>(set.size())) {
            return std::nullopt;
        }
        set.set(static_cast<std::size_t>(*v));
        if (comma == text.npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        if (text.empty()) {
            return std::nullopt; // a comma with nothing after it
        }
    }
    return set;
}

std::string stamp(const Clock& clock) {
    const LocalTime t = toLocalTime(clock.localMs());
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

} // namespace

std::string serializeState(const DepositState& s) {
    std::string out;
    for (const Field& f : kFields) {
        out += std::string(f.key) + "=" + std::to_string(f.get(s)) + "\n";
    }
    out.append(kCountedKey).append("=");
    bool first = true;
    for (std::size_t seq = 0; seq < s.countedSeqs.size(); ++seq) {
        if (s.countedSeqs.test(seq)) {
            if (!first) {
                out.push_back(',');
            }
            out.append(std::to_string(seq));
            first = false;
        }
    }
    return out + "\n";
}

std::optional<DepositState> parseState(std::string_view text, std::string& why) {
    DepositState s;
    std::array<bool, kFields.size()> seen{};
    bool seenCounted = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == text.npos ? text.size() : eol + 1);
        const std::size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        if (eq != line.npos && key == kCountedKey) {
            const auto counted = sequences(line.substr(eq + 1));
            if (!counted || seenCounted) {
                why = seenCounted ? "counted given twice" : "bad value of counted";
                return std::nullopt;
            }
            seenCounted = true;
            s.countedSeqs = *counted;
            continue;
        }
        std::size_t i = 0;
        while (i < kFields.size() && key != kFields[i].key) {
            ++i;
        }
        if (eq == line.npos || i == kFields.size()) {
            why = "unknown line '" + std::string(line.substr(0, 40)) + "'";
            return std::nullopt;
        }
        const auto value = decimal(line.substr(eq + 1), kFields[i].min < 0);
        if (!value || *value < kFields[i].min || *value > kFields[i].max) {
            why = "bad value of " + std::string(key);
            return std::nullopt;
        }
        if (seen[i]) {
            why = std::string(key) + " given twice";
            return std::nullopt;
        }
        seen[i] = true;
        kFields[i].set(s, *value);
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!seen[i]) {
            why = std::string(kFields[i].key) + " missing";
            return std::nullopt;
        }
    }
    return s;
}

DepositStore::DepositStore(std::string path, Logger& log, const Clock& clock)
    : path_(std::move(path)), log_(log), clock_(clock) {}

DepositState DepositStore::load() {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec) && !ec) {
        return last_;
    }
    std::string why;
    std::ifstream in(path_, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (const auto s = parseState(text.str(), why)) {
            last_ = *s;
            return last_;
        }
    } else {
        why = ec ? ec.message() : "it does not open";
    }
    // Whatever it holds stays for staff to look at; counting starts from nothing.
    const std::string aside = path_ + ".unreadable-" + stamp(clock_);
    std::filesystem::rename(path_, aside, ec);
    if (ec) {
        writable_ = false;
        log_.writeLog(kLogError, "Deposit state " + path_ + " cannot be read (" + why +
                                     ") nor moved aside (" + ec.message() +
                                     "): deposits are not kept this run");
    } else {
        log_.writeLog(kLogError, "Deposit state " + path_ + " cannot be read (" + why +
                                     "), kept as " + aside + "; the deposit starts from 0");
    }
    return last_;
}

void DepositStore::save(const DepositState& s) {
    if (!writable_ || s == last_) {
        return;
    }
    std::string error;
    if (!writeFileAtomically(path_, serializeState(s), error)) {
        if (!failing_) {
            log_.writeLog(kLogError, "Deposit state " + error);
        }
        failing_ = true;
        return;
    }
    failing_ = false;
    last_ = s;
}

} // namespace devctl::coins
