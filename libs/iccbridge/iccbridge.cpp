#include "libs/iccbridge/iccbridge.h"

#include "libs/hex/hex.h"
#include "libs/pcsc/session.h"
#include "libs/pcscbridge/apdu.h"

#include <algorithm>
#include <string>

namespace devctl::icc {

namespace {

constexpr int kHandle = 1;

struct Bridge {
    pcsc::Session session{SCARD_LEAVE_CARD};
    std::string prefix;
    std::string reader;

    bool exchange(const std::string& text, std::vector<std::uint8_t>& reply) {
        return session.connected() && session.exchange(text, reply) == SCARD_S_SUCCESS &&
               pcsc::endsWith(reply, 0x90, 0x00);
    }
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

} // namespace

} // namespace devctl::icc

using devctl::icc::bridge;

extern "C" {

int IC_InitComm(int /*port*/) {
    auto& b = bridge();
    b.session.release();
    if (b.prefix.empty() || b.session.establish() != SCARD_S_SUCCESS) {
        return 0;
    }
    LONG status = SCARD_S_SUCCESS;
    const auto names = b.session.readers(b.prefix, status);
    if (names.empty()) {
        b.session.release();
        return 0;
    }
    b.reader = names.front();
    return devctl::icc::kHandle;
}

int IC_Status(int /*handle*/) {
    auto& b = bridge();
    if (!b.session.hasContext()) {
        return -1;
    }
    if (!b.session.connected()) {
        b.session.connect(b.reader, SCARD_SHARE_SHARED);
    }
    return b.session.connected() ? 0 : 1;
}

int IC_InitType(int /*handle*/, int /*cardType*/) {
    std::vector<std::uint8_t> reply;
    return bridge().exchange("FF A4 00 00 01 06", reply) ? 0 : -1;
}

int IC_Read(int /*handle*/, int address, int length, unsigned char* buffer) {
    if (address < 0 || address > 0xFFFF || length < 1 || length > 0xFF) {
        return -1;
    }
    const std::uint8_t head[] = {0xFF, 0xB0, static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address),
                                 static_cast<std::uint8_t>(length)};
    std::vector<std::uint8_t> reply;
    if (!bridge().exchange(devctl::toHex(head, " "), reply) ||
        reply.size() != static_cast<std::size_t>(length) + 2) {
        return -1;
    }
    std::copy_n(reply.begin(), length, buffer);
    return 0;
}

int IC_ExitComm(int /*handle*/) {
    bridge().session.release();
    return 0;
}

void iccbridge_SetReaderName(const char* namePrefix) {
    bridge().prefix = namePrefix != nullptr ? namePrefix : "";
}

} // extern "C"
