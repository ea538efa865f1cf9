#include "gb2big5.h"

namespace devctl {

std::string GB2312ToBIG5(std::string_view gb) {
    std::string out;
    out.reserve(gb.size());
    std::size_t i = 0;
    while (i < gb.size()) {
        const auto b = static_cast<unsigned char>(gb[i]);
        const auto n = i + 1 < gb.size() ? static_cast<unsigned char>(gb[i + 1]) : 0u;
        if (b >= 0xA1 && b <= 0xF7 && n >= 0xA1 && n <= 0xFE) {
            const std::uint16_t e = kGb2Big5Table[(b - 0xA1) * kGb2Big5Cells + (n - 0xA1)];
            out.push_back(static_cast<char>(e >> 8));
            out.push_back(static_cast<char>(e & 0xFF));
            i += 2;
        } else {
            out.push_back(static_cast<char>(b));
            ++i;
        }
    }
    return out;
}

bool isDottedAddress(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace devctl
