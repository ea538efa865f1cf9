#include "libs/mifbridge/mifbridge.h"

#include "libs/hex/hex.h"
#include "libs/pcsc/session.h"
#include "libs/pcscbridge/apdu.h"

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
    pcsc::Session session{SCARD_LEAVE_CARD};
    std::string prefix;
    std::vector<Card> cards; // of the last listing

    int16_t fail(LONG status, int16_t result) {
        session.fail(status);
        return result;
    }

    // Connects to the reader and reads the serial of its card.
    LONG connect(const std::string& reader, std::vector<std::uint8_t>& serial) {
        LONG status = session.connect(reader, SCARD_SHARE_SHARED);
        if (status != SCARD_S_SUCCESS) {
            return status;
        }
        std::vector<std::uint8_t> reply;
        status = session.exchange("FF CA 00 00 00", reply);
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
        LONG status = SCARD_S_SUCCESS;
        const std::vector<std::string> names = session.readers(prefix, status);
        if (status != SCARD_S_SUCCESS) {
            return fail(status, ACR120_ERR_NO_READER);
        }
        for (const std::string& name : names) {
            std::vector<std::uint8_t> serial;
            if (cards.size() < kMaxCards && connect(name, serial) == SCARD_S_SUCCESS) {
                cards.push_back({name, serial});
            }
        }
        session.disconnect();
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
        if (!session.connected()) {
            return fail(SCARD_E_INVALID_HANDLE, ACR120_ERR_NO_CARD);
        }
        const LONG status = session.exchange(text, reply);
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
    if (b.session.establish() != SCARD_S_SUCCESS) {
        return ACR120_ERR_NO_READER;
    }
    LONG listed = SCARD_S_SUCCESS;
    if (b.session.readers(b.prefix, listed).empty()) {
        b.session.release();
        return b.fail(listed != SCARD_S_SUCCESS ? listed : SCARD_E_UNKNOWN_READER,
                      ACR120_ERR_NO_READER);
    }
    return 0;
}

int16_t ACR120_Reset(int16_t /*handle*/) {
    return 0;
}

int16_t ACR120_Close(int16_t /*handle*/) {
    bridge().session.release();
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
    const std::string load = "FF 82 00 00 06 " + devctl::toHex(std::span(key, 6), " ");
    const int16_t loaded = b.command(load, ACR120_ERR_LOGIN, reply);
    if (loaded != 0) {
        return loaded;
    }
    const std::string block = devctl::toHex(std::array{static_cast<uint8_t>(sector * 4)});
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
    bridge().session.setTransmitLimit(std::chrono::milliseconds(milliseconds));
}

long mifbridge_LastError(void) {
    return bridge().session.lastError();
}

} // extern "C"
