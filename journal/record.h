#pragma once

// One line of a journal file: tab-separated fields ending with the CRC-32 of the rest of the line,
//   <time>\t<id>\t<phase>\t<movement>\t<event>\t<amount>\t<reference>\t<outcome>\t<crc>\n
// A record is written with one write and flushed, but a power cut can still leave the end of the
// last line unwritten or, on some file systems, filled with zeros. A line without its newline, or
// whose CRC does not match, is such a torn record: readers skip it and say so.

#include "core/journal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devctl::journal {

// Where a record stands in its movement.
inline constexpr std::string_view kBegin = "begin";
inline constexpr std::string_view kStep = "step";
inline constexpr std::string_view kEnd = "end";

struct Record {
    std::string time; // "2026-12-13 15:40:01.123", local time
    MovementId id = 0;
    std::string phase;
    std::string movement;
    std::string event;
    std::int64_t amount = 0;
    std::string reference;
    std::string outcome;
};

// "2026-12-13 15:40:01.123"
std::string recordTime(std::int64_t localMs);

// The line with its CRC and newline. Tabs, line ends and backslashes inside a field are
// escaped, so no field can end a record or forge the next one.
std::string formatRecord(const Record& r);
// A line without its newline; nullopt when it is torn or no record.
std::optional<Record> parseRecord(std::string_view line);

} // namespace devctl::journal

namespace devctl::journal {

// A journal file as read: its records in order and the torn lines skipped (line number, bytes).
struct FileContents {
    bool exists = false;
    std::vector<Record> records;
    std::vector<std::pair<std::size_t, std::size_t>> torn;
};
FileContents readJournalFile(const std::string& path);

// "journal-2026-12.log": the file of a month, in the folder "journal" beside the program.
std::string monthFileName(int year, int month);

} // namespace devctl::journal
