#pragma once

#include "core/codec.h"

#include <string>
#include <string_view>

namespace devctl::test {

// Bytes written as hex pairs with blanks between them ("EA EA 02"), as device manuals show them.
inline std::string bytesOf(std::string_view spacedHex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < spacedHex.size(); ++i) {
        if (spacedHex[i] == ' ') {
            continue;
        }
        out += static_cast<char>(hexDigit(spacedHex[i]) * 16 + hexDigit(spacedHex[i + 1]));
        ++i;
    }
    return out;
}

// The other way round: upper-case hex pairs separated by blanks.
inline std::string spaced(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += toHex(std::string_view(&c, 1));
    }
    return out;
}

} // namespace devctl::test
