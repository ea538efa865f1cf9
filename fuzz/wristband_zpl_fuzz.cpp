// Input: ZPL as the simulated wristband printer receives it, split in two chunks at the position
// the first byte gives; and the same bytes as a printer's IEEE 1284 device ID.

#include "libs/bpladll/zpl.h"
#include "libs/printer_common/port.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (bytes.size() + 1);
    devctl::zpl::Parser parser;
    for (const auto& label : parser.feed(bytes.substr(0, cut))) {
        (void)label;
    }
    for (const auto& label : parser.feed(bytes.substr(cut))) {
        for (const auto& g : label.graphics) {
            // Every graphic holds the pixels its size says.
            if (g.bitmap.black.size() !=
                static_cast<std::size_t>(g.bitmap.width) * static_cast<std::size_t>(g.bitmap.height)) {
                __builtin_trap();
            }
        }
    }
    (void)devctl::printport::parseDeviceId(bytes);
    return 0;
}
