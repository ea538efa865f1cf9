#include "libs/iccbridge/iccbridge.h"

#include "libs/pcscbridge/apdu.h"
#include "libs/pcscbridge/pcsc_io.h"

#include <algorithm>
#include <string>

namespace devctl::icc {

namespace {

constexpr int kHandle = 1;
constexpr std::chrono::milliseconds kTransmitLimit{3000};

struct Bridge {
    std::string prefix;
    std::string reader;
    bool hasContext = false;
    SCARDCONTEXT context = 0;
    bool connected = false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;

    void close() {
        if (connected) {
            SCardDisconnect(card, SCARD_LEAVE_CARD);
            connected = false;
        }
        if (hasContext) {
            SCardReleaseContext(context);
            hasContext = false;
        }
    }

    bool exchange(const std::string& text, std::vector<std::uint8_t>& reply) {
        if (!connected) {
            return false;
        }
        pcsc::TransmitResult r =
            pcsc::boundedTransmit(context, card, protocol, *pcsc::commandBytes(text),
                                  kTransmitLimit, pcsc::kReplyCapacity);
        if (r.contextAbandoned) {
            hasContext = false;
            connected = false;
        }
        reply = std::move(r.reply);
        return r.status == SCARD_S_SUCCESS && pcsc::endsWith(reply, 0x90, 0x00);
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
    b.close();
    if (b.prefix.empty() ||
        SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &b.context) != SCARD_S_SUCCESS) {
        return 0;
    }
    b.hasContext = true;
    LONG status = SCARD_S_SUCCESS;
    const auto names = devctl::pcsc::listReaders(b.context, status);
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const std::string& n) { return n.starts_with(b.prefix); });
    if (found == names.end()) {
        b.close();
        return 0;
    }
    b.reader = *found;
    return devctl::icc::kHandle;
}

int IC_Status(int /*handle*/) {
    auto& b = bridge();
    if (!b.hasContext) {
        return -1;
    }
    if (!b.connected) {
        b.connected = SCardConnect(b.context, b.reader.c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &b.card,
                                   &b.protocol) == SCARD_S_SUCCESS;
    }
    return b.connected ? 0 : 1;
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
    if (!bridge().exchange(devctl::pcsc::hexText(head), reply) ||
        reply.size() != static_cast<std::size_t>(length) + 2) {
        return -1;
    }
    std::copy_n(reply.begin(), length, buffer);
    return 0;
}

int IC_ExitComm(int /*handle*/) {
    bridge().close();
    return 0;
}

void iccbridge_SetReaderName(const char* namePrefix) {
    bridge().prefix = namePrefix != nullptr ? namePrefix : "";
}

} // extern "C"
