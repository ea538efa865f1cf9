#pragma once

#include <string>
#include <string_view>

namespace devctl::serial {

// Device frames are kept as hexadecimal text and become bytes at the moment of sending: every
// carriage return and line feed is removed, then each pair of characters gives one byte; an odd
// trailing character is ignored. A pair that is not two hexadecimal digits (a blank included)
// throws std::invalid_argument naming the pair.
std::string hexTextToBytes(std::string_view text);

} // namespace devctl::serial
