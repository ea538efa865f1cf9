#pragma once

// The numbers of the printer languages' command parameters.

#include <optional>
#include <string_view>
#include <vector>

namespace devctl::printfields {

// Comma-separated decimal integers ("10,20,-3"); nothing when any is not one.
std::optional<std::vector<long>> numbers(std::string_view text);

} // namespace devctl::printfields
