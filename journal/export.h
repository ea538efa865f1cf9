#pragma once

// The journal of a day or a month as CSV for the venue's accounts (devctl --export-journal).

#include <iosfwd>
#include <string>
#include <string_view>

namespace devctl::journal {

// A field as CSV writes it: in double quotes, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::string csvField(std::string_view text);

// Writes the records of `period` ("2026-12-13", a day, or "2026-12", a month) from the journal
// under `programDir` to `out`, a header line first, every line ended with CRLF; texts in UTF-8.
// Torn records are skipped with a line on `err`. Returns the program's exit status: 0, or 2 for
// a period that is neither.
int exportJournal(const std::string& programDir, std::string_view period, std::ostream& out,
                  std::ostream& err);

} // namespace devctl::journal
