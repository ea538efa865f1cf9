// Input: one line of a journal file without its newline. A line the reader takes must come back
// as the same record through a write and a read, and that written line must hold no line end
// before its own.

#include "journal/record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool same(const devctl::journal::Record& a, const devctl::journal::Record& b) {
    return a.time == b.time && a.id == b.id && a.phase == b.phase && a.movement == b.movement &&
           a.event == b.event && a.amount == b.amount && a.reference == b.reference &&
           a.outcome == b.outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto record = devctl::journal::parseRecord(line);
    if (!record) {
        return 0;
    }
    const std::string written = devctl::journal::formatRecord(*record);
    if (written.find('\n') != written.size() - 1) {
        std::abort();
    }
    const auto again =
        devctl::journal::parseRecord(std::string_view(written).substr(0, written.size() - 1));
    if (!again || !same(*again, *record)) {
        std::abort();
    }
    return 0;
}
