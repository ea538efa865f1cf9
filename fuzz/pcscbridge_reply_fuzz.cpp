// Byte 0 picks the memory-card operation (INS), the rest is the reader's reply; the same bytes
// go through the block-read check and, as text, through the hex exchange rules.

#include "libs/pcscbridge/apdu.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> reply(data + 1, size - 1);
    if (reply.size() > devctl::pcsc::kReplyCapacity) {
        return 0;
    }
    AC_APDU apdu{};
    apdu.INS = data[0];
    devctl::pcsc::applyApduReply(apdu, reply);
    devctl::pcsc::blockData(reply);
    devctl::pcsc::commandBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
