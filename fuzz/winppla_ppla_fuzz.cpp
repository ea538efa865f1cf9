// Input: PPLA as the simulated Argox label printer receives it, split in two chunks at the
// position the first byte gives.

#include "libs/winppla/ppla.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (bytes.size() + 1);
    devctl::ppla::Parser parser;
    (void)parser.feed(bytes.substr(0, cut));
    (void)parser.feed(bytes.substr(cut));
    return 0;
}
