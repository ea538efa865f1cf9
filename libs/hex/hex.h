#pragma once

// Hexadecimal digits, the one helper the program's core and the libraries share. The libraries
// depend on nothing of the program, so it lives here, header-only, below both.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace devctl {

// The value of one hexadecimal digit (either case), -1 for any other character.
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Upper-case hexadecimal, two digits per byte, `separator` between bytes.
inline std::string toHex(std::span<const std::uint8_t> bytes, std::string_view separator = {}) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += separator;
        }
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

inline std::string toHex(std::string_view bytes, std::string_view separator = {}) {
    return toHex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                 separator);
}

} // namespace devctl
