#include "record.h"

#include "core/clock.h"
#include "core/codec.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>
#include <zlib.h>

namespace devctl::journal {

namespace {

constexpr std::size_t kFields = 9; // with the CRC

// Tabs separate the fields and a line end ends the record, so neither stands raw in a field.
constexpr Escape kFieldEscapes[] = {{'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

std::uint32_t crcOf(std::string_view text) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

template <class T> std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string recordTime(std::int64_t localMs) {
    const LocalTime t = toLocalTime(localMs);
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.ms);
    return buf.data();
}

std::string formatRecord(const Record& r) {
    std::string line;
    const std::string id = std::to_string(r.id);
    for (const std::string_view field :
         {std::string_view(r.time), std::string_view(id), std::string_view(r.phase),
          std::string_view(r.movement), std::string_view(r.event)}) {
        appendEscaped(line, field, kFieldEscapes);
        line += '\t';
    }
    line += std::to_string(r.amount);
    line += '\t';
    appendEscaped(line, r.reference, kFieldEscapes);
    line += '\t';
    appendEscaped(line, r.outcome, kFieldEscapes);
    std::array<char, 16> crc{};
    std::snprintf(crc.data(), crc.size(), "\t%08x\n", crcOf(line));
    return line + crc.data();
}

std::optional<Record> parseRecord(std::string_view line) {
    const std::size_t lastTab = line.rfind('\t');
    if (lastTab == std::string_view::npos) {
        return std::nullopt;
    }
    const auto crc = number<std::uint32_t>(line.substr(lastTab + 1), 16);
    if (!crc || *crc != crcOf(line.substr(0, lastTab))) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    if (fields.size() != kFields) {
        return std::nullopt;
    }
    std::array<std::optional<std::string>, 5> text{
        unescaped(fields[0], kFieldEscapes), unescaped(fields[2], kFieldEscapes),
        unescaped(fields[3], kFieldEscapes), unescaped(fields[4], kFieldEscapes),
        unescaped(fields[7], kFieldEscapes)};
    auto reference = unescaped(fields[6], kFieldEscapes);
    const auto id = number<MovementId>(fields[1]);
    const auto amount = number<std::int64_t>(fields[5]);
    for (const auto& t : text) {
        if (!t) {
            return std::nullopt;
        }
    }
    if (!reference || !id || !amount) {
        return std::nullopt;
    }
    return Record{*text[0], *id, *text[1], *text[2], *text[3], *amount, *reference, *text[4]};
}

} // namespace devctl::journal

namespace devctl::journal {

FileContents readJournalFile(const std::string& path) {
    FileContents c;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return c;
    }
    c.exists = true;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        const std::size_t nl = text.find('\n', start);
        // The last line without its newline is torn, whatever it holds.
        const std::optional<Record> r =
            nl == std::string::npos ? std::nullopt
                                    : parseRecord(std::string_view(text).substr(start, nl - start));
        const std::size_t length = (nl == std::string::npos ? text.size() : nl) - start;
        if (r) {
            c.records.push_back(*r);
        } else if (length > 0) {
            c.torn.emplace_back(number, length);
        }
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return c;
}

std::string monthFileName(int year, int month) {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "journal-%04d-%02d.log", year, month);
    return buf.data();
}

} // namespace devctl::journal
