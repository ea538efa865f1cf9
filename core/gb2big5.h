#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace devctl {

// One entry per cell of the GB2312 double-byte area: 87 rows (lead 0xA1..0xF7) of 94 cells
// (trail 0xA1..0xFE), index (lead - 0xA1) * 94 + (trail - 0xA1). Each entry is the BIG5 code of
// the cell's character (traditional form where it differs), high byte = BIG5 lead byte; 0x2020
// (two blanks) where BIG5 has no counterpart and in unassigned cells.
inline constexpr int kGb2Big5Rows = 87;
inline constexpr int kGb2Big5Cells = 94;
inline constexpr int kGb2Big5Size = kGb2Big5Rows * kGb2Big5Cells; // 8178
extern const std::uint16_t kGb2Big5Table[kGb2Big5Size];

// Converts a GB2312 text to BIG5 cell by cell; bytes that do not start a GB2312 pair, and a
// lone lead byte at the end, pass through unchanged.
std::string GB2312ToBIG5(std::string_view gb);

// True when every character is a digit or a point (also for an empty text).
bool isDottedAddress(std::string_view text);

} // namespace devctl
