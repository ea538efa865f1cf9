#pragma once

#include <string>
#include <string_view>

namespace devctl {

// Writes `data` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a kill or a power cut at any moment leaves either the old or the new file, never a
// torn one. Returns false with `error` set ("<step> <file>: <reason>") when it could not.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error);

// Writes all of `data` to the open file `fd`, however many writes it takes. Returns false with
// `error` set ("write: <reason>") when it could not.
bool writeAll(int fd, std::string_view data, std::string& error);

// Flushes a folder's entries (a file just created in it) to disk; false when it could not.
bool syncFolder(const std::string& folder);

} // namespace devctl
