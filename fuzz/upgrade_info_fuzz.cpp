// The information file of the self-upgrade: parsed, and every entry it yields checked against
// the same bytes as if they were the download, with a well-formed and a broken public key.
#include "upkeep/upgrade.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto info = devctl::parseUpgradeInfo(text, why);
    if (!info) {
        return 0;
    }
    for (const auto& file : info->files) {
        (void)devctl::checkUpgradeFile(
            file, text, "MCowBQYDK2VwAyEAo/lrl2zXIy0UZ16TJSizOkLNroK/W4Wobi+nAqOfIhg=");
        (void)devctl::checkUpgradeFile(file, text, file.signature);
        (void)devctl::installedName(file, "devctl");
    }
    return 0;
}
