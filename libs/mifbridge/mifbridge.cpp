#include "libs/mifbridge/mifbridge.h"

#include "libs/pcscbridge/apdu.h"
#include "libs/pcscbridge/pcsc_io.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace devctl::mifare {

namespace {

constexpr std::size_t kMaxCards = 4;
constexpr std::uint8_t kMifareTagType = 1;

struct Card {
    std::string reader;
    std::vector<std::uint8_t> serial;
};

struct Bridge {
    bool hasContext = false;
    SCARDCONTEXT context = 0;
    bool connected = false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    std::string prefix;
    std::chrono::milliseconds transmitLimit{3000};
    LONG lastError = SCARD_S_SUCCESS;
    std::vector<Card> cards; // of the last listing

    int16_t fail(LONG status, int16_t result) {
        lastError = status;
        return result;
    }

    void disconnect() {
        if (connected) {
            SCardDisconnect(card, SCARD_LEAVE_CARD);
            connected = false;
        }
    }

    void release() {
        disconnect();
        if (hasContext) {
            SCardReleaseContext(context);
            hasContext = false;
        }
    }

    std::vector<std::string> readers(LONG& status) {
        std::vector<std::string> names;
        for (std::string& name : pcsc::listReaders(context, status)) {
            if (name.starts_with(prefix)) {
                names.push_back(std::move(name));
            }
        }
        return names;
    }

    // One command on the connected card: the PC/SC status, the reply in `reply`.
    LONG exchange(const std::string& text, std::vector<std::uint8_t>& reply) {
        const auto bytes = pcsc::commandBytes(text);
        pcsc::TransmitResult r = pcsc::boundedTransmit(context, card, protocol, *bytes,
                                                       transmitLimit, pcsc::kReplyCapacity);
        if (r.contextAbandoned) {
            hasContext = false;
            connected = false;
        }
        reply = std::move(r.reply);
        return r.status;
    }

    // Connects to the reader and reads the serial of its card.
    LONG connect(const std::string& reader, std::vector<std::uint8_t>& serial) {
        disconnect();
        LONG status = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (status != SCARD_S_SUCCESS) {
            return status;
        }
        connected = true;
        std::vector<std::uint8_t> reply;
        status = exchange("FF CA 00 00 00", reply);
        if (status != SCARD_S_SUCCESS) {
            return status;
        }
        if (!pcsc::endsWith(reply, 0x90, 0x00) || reply.size() < 6 || reply.size() > 12) {
            return SCARD_E_CARD_UNSUPPORTED;
        }
        serial.assign(reply.begin(), reply.end() - 2);
        return SCARD_S_SUCCESS;
    }

    int16_t list() {
        cards.clear();
        if (!hasContext) {
            return fail(SCARD_E_INVALID_HANDLE, ACR120_ERR_NO_READER);
        }
        LONG status = SCARD_S_SUCCESS;
        const std::vector<std::string> names = readers(status);
        if (status != SCARD_S_SUCCESS) {
            return fail(status, ACR120_ERR_NO_READER);
        }
        for (const std::string& name : names) {
            std::vector<std::uint8_t> serial;
            if (cards.size() < kMaxCards && connect(name, serial) == SCARD_S_SUCCESS) {
                cards.push_back({name, serial});
            }
        }
        disconnect();
        return 0;
    }

    static void putSerial(const Card& c, uint8_t* type, uint8_t* length, uint8_t serial[10]) {
        *type = kMifareTagType;
        *length = static_cast<uint8_t>(c.serial.size());
        std::fill_n(serial, 10, 0);
        std::copy(c.serial.begin(), c.serial.end(), serial);
    }

    int16_t select(const Card& c, uint8_t* type, uint8_t* length, uint8_t serial[10]) {
        std::vector<std::uint8_t> now;
        const LONG status = connect(c.reader, now);
        if (status != SCARD_S_SUCCESS) {
            return fail(status, ACR120_ERR_NO_CARD);
        }
        putSerial({c.reader, now}, type, length, serial);
        return 0;
    }

    int16_t command(const std::string& text, int16_t refused, std::vector<std::uint8_t>& reply) {
        if (!connected) {
            return fail(SCARD_E_INVALID_HANDLE, ACR120_ERR_NO_CARD);
        }
        const LONG status = exchange(text, reply);
        if (status != SCARD_S_SUCCESS) {
            return fail(status, ACR120_ERR_EXCHANGE);
        }
        return pcsc::endsWith(reply, 0x90, 0x00) ? 0 : refused;
    }
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

} // namespace

} // namespace devctl::mifare

using devctl::mifare::bridge;

extern "C" {

int16_t ACR120_Open(int16_t /*port*/) {
    auto& b = bridge();
    b.release();
    const LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &b.context);
    if (status != SCARD_S_SUCCESS) {
        return b.fail(status, ACR120_ERR_NO_READER);
    }
    b.hasContext = true;
    LONG listed = SCARD_S_SUCCESS;
    if (b.readers(listed).empty()) {
        b.release();
        return b.fail(listed != SCARD_S_SUCCESS ? listed : SCARD_E_UNKNOWN_READER,
                      ACR120_ERR_NO_READER);
    }
    return 0;
}

int16_t ACR120_Reset(int16_t /*handle*/) {
    return 0;
}

int16_t ACR120_Close(int16_t /*handle*/) {
    bridge().release();
    return 0;
}

int16_t ACR120_ListTags(int16_t /*handle*/, uint8_t* count, uint8_t types[4], uint8_t lengths[4],
                        uint8_t serials[4][10]) {
    auto& b = bridge();
    const int16_t result = b.list();
    *count = static_cast<uint8_t>(b.cards.size());
    for (std::size_t i = 0; i < b.cards.size(); ++i) {
        devctl::mifare::Bridge::putSerial(b.cards[i], &types[i], &lengths[i], serials[i]);
    }
    return result;
}

int16_t ACR120_Select(int16_t /*handle*/, uint8_t* type, uint8_t* length, uint8_t serial[10]) {
    auto& b = bridge();
    if (b.list() != 0) {
        return ACR120_ERR_NO_READER;
    }
    if (b.cards.empty()) {
        return b.fail(SCARD_E_NO_SMARTCARD, ACR120_ERR_NO_CARD);
    }
    return b.select(b.cards.front(), type, length, serial);
}

int16_t ACR120_MultiTagSelect(int16_t /*handle*/, uint8_t length, const uint8_t* serial,
                              uint8_t* type, uint8_t* outLength, uint8_t outSerial[10]) {
    auto& b = bridge();
    const std::vector<std::uint8_t> wanted(serial, serial + std::min<uint8_t>(length, 10));
    const auto found = std::find_if(b.cards.begin(), b.cards.end(),
                                    [&](const auto& c) { return c.serial == wanted; });
    if (found == b.cards.end()) {
        return b.fail(SCARD_E_NO_SMARTCARD, ACR120_ERR_NO_CARD);
    }
    const int16_t result = b.select(*found, type, outLength, outSerial);
    if (result == 0 && !std::equal(wanted.begin(), wanted.end(), outSerial)) {
        // Another card now lies on that reader.
        return b.fail(SCARD_E_NO_SMARTCARD, ACR120_ERR_NO_CARD);
    }
    return result;
}

int16_t ACR120_Login(int16_t /*handle*/, uint8_t sector, uint8_t /*keyType*/,
                     uint8_t /*storedKeyNo*/, const uint8_t key[6]) {
    auto& b = bridge();
    std::vector<std::uint8_t> reply;
    // Key A into the reader's volatile slot 00, then authenticate the sector's first block.
    const std::string load = "FF 82 00 00 06 " + devctl::pcsc::hexText(std::span(key, 6));
    const int16_t loaded = b.command(load, ACR120_ERR_LOGIN, reply);
    if (loaded != 0) {
        return loaded;
    }
    const std::string block = devctl::pcsc::hexText(std::array{static_cast<uint8_t>(sector * 4)});
    return b.command("FF 86 00 00 05 01 00 " + block + " 60 00", ACR120_ERR_LOGIN, reply);
}

int16_t ACR120_Read(int16_t /*handle*/, uint8_t block, uint8_t data[16]) {
    auto& b = bridge();
    std::vector<std::uint8_t> reply;
    const int16_t result = b.command(devctl::pcsc::readBlockCommand(block), ACR120_ERR_READ, reply);
    if (result != 0) {
        return result;
    }
    const auto bytes = devctl::pcsc::blockData(reply);
    if (!bytes) {
        return ACR120_ERR_READ;
    }
    std::copy(bytes->begin(), bytes->end(), data);
    return 0;
}

void mifbridge_SetReaderName(const char* namePrefix) {
    bridge().prefix = namePrefix != nullptr ? namePrefix : "";
}

void mifbridge_SetTransmitLimit(int32_t milliseconds) {
    bridge().transmitLimit = std::chrono::milliseconds(milliseconds);
}

long mifbridge_LastError(void) {
    return bridge().lastError;
}

} // extern "C"
