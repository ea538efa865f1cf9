#include "export.h"

#include "core/codec.h"
#include "journal/file_journal.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <utility>

namespace devctl::journal {

namespace {

// The year and month of "yyyy-mm" or "yyyy-mm-dd" (day 1..31), or nothing.
std::optional<std::pair<int, int>> periodMonth(std::string_view period) {
    const auto digits = [&](std::size_t at, std::size_t n, int& value) {
        if (at + n > period.size()) {
            return false;
        }
        const char* first = period.data() + at;
        const auto [end, ec] = std::from_chars(first, first + n, value);
        return ec == std::errc() && end == first + n;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    const bool monthOnly = period.size() == 7;
    if ((period.size() != 7 && period.size() != 10) || period[4] != '-' || !digits(0, 4, year) ||
        !digits(5, 2, month) || month < 1 || month > 12) {
        return std::nullopt;
    }
    if (!monthOnly && (period[7] != '-' || !digits(8, 2, day) || day < 1 || day > 31)) {
        return std::nullopt;
    }
    return std::pair{year, month};
}

} // namespace

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

int exportJournal(const std::string& programDir, std::string_view period, std::ostream& out,
                  std::ostream& err) {
    const auto month = periodMonth(period);
    if (!month) {
        err << "--export-journal takes a day (2026-12-13) or a month (2026-12), not \""
            << std::string(period) << "\"\n";
        return 2;
    }
    const std::string name = monthFileName(month->first, month->second);
    const FileContents c = readJournalFile(programDir + "/" + kJournalFolder + "/" + name);
    if (!c.exists) {
        err << "no journal file " << name << "\n";
    }
    for (const auto& [line, bytes] : c.torn) {
        err << name << " line " << line << ": torn record of " << bytes << " bytes skipped\n";
    }
    out << "time,movement,number,phase,event,amount,reference,outcome\r\n";
    for (const Record& r : c.records) {
        if (!r.time.starts_with(period)) {
            continue;
        }
        out << r.time << ',' << csvField(r.movement) << ',' << r.id << ',' << r.phase << ','
            << csvField(r.event) << ',' << r.amount << ',' << csvField(gbkToUtf8(r.reference))
            << ',' << csvField(r.outcome) << "\r\n";
    }
    return 0;
}

} // namespace devctl::journal
