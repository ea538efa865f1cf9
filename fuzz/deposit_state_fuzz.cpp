// Input: the text of the deposit state file. A text the parser takes must come back unchanged
// through a write and a read.

#include "devices/coins/deposit_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto state = devctl::coins::parseState(text, why);
    if (!state) {
        if (why.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    const auto again = devctl::coins::parseState(devctl::coins::serializeState(*state), why);
    if (!again || !(*again == *state)) {
        std::abort();
    }
    return 0;
}
