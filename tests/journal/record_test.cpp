/*
 * Tests the one-line record format: formatRecord writes a Record as a single line ending in '\n',
 * and parseRecord reads that line, without its '\n', back into a Record or yields nothing. Round
 * trips must keep all eight fields, and damaged lines must be refused.
 */
#include "journal/record.h"

#include <gtest/gtest.h>

namespace devctl::journal {
namespace {

// Every field is fixed except the reference, so the cases differ only there.
Record sample(std::string reference) {
    return Record{"2026-12-13 15:40:01.123", 7,   "end", "card-issue", "issued", 12,
                  std::move(reference),      "ok"};
}

bool same(const Record& a, const Record& b) {
    return a.time == b.time && a.id == b.id && a.phase == b.phase && a.movement == b.movement &&
           a.event == b.event && a.amount == b.amount && a.reference == b.reference &&
           a.outcome == b.outcome;
}

// Outside text in a field cannot end the record or forge a field of its own.
TEST(JournalRecord, FieldsWithSeparatorsComeBackAsTheyWere) {
    for (const std::string reference :
         {"04534900000001", "", "a\tb", "line\nnext", "cr\rlf", "back\\slash", "\\t", "\xB6\xFE"}) {
        // The only '\n' must be the last byte, whatever tabs, line ends or backslashes the
        // reference holds.
        const std::string line = formatRecord(sample(reference));
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << reference;
        const auto back = parseRecord(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_TRUE(same(*back, sample(reference))) << line;
    }
}

TEST(JournalRecord, DamagedLinesAreNoRecords) {
    const std::string good = formatRecord(sample("X"));
    const std::string line = good.substr(0, good.size() - 1);
    std::string flipped = line;
    // One bit changed at byte 30 is enough for the line to be refused.
    flipped[30] ^= 0x01;
    std::string zeros = line;
    // Every byte from position 20 to the end is zeroed.
    std::fill(zeros.begin() + 20, zeros.end(), '\0');
    for (const std::string& bad :
         {line.substr(0, line.size() - 3), line.substr(0, 25), flipped, zeros, std::string(),
          std::string("garbage"), line + "\t00000000"}) {
        EXPECT_FALSE(parseRecord(bad)) << bad;
    }
}

} // namespace
} // namespace devctl::journal
