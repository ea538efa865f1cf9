#include "hex.h"

#include "core/codec.h"

#include <stdexcept>

namespace devctl::serial {

namespace {} // namespace

std::string hexTextToBytes(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            digits.push_back(c);
        }
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            throw std::invalid_argument("'" + digits.substr(i, 2) + "' is not a valid hex value");
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

} // namespace devctl::serial
