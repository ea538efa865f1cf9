#include "fields.h"

#include <charconv>

namespace devctl::printfields {

std::optional<std::vector<long>> numbers(std::string_view text) {
    std::vector<long> out;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        long v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (ec != std::errc{} || end != part.data() + part.size()) {
            return std::nullopt;
        }
        out.push_back(v);
        if (comma == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace devctl::printfields
