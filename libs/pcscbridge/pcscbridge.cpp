#include "libs/pcscbridge/pcscbridge.h"

#include "libs/pcsc/session.h"
#include "libs/pcscbridge/apdu.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace devctl::pcsc {

namespace {

constexpr int16_t kHandle = 11;

struct Bridge {
    // Every select powers the previous card down.
    Session session{SCARD_UNPOWER_CARD};
    int index = 1;
    std::array<std::string, 2> readerNames{"ACS ACR1281 1S Dual Reader ICC 0",
                                           "ACS ACR1281 1S Dual Reader PICC 0"};
    std::vector<std::uint8_t> reply;

    // Hex exchange: the command text, converted, sent on the open card; the reply lands in reply.
    LONG exchange(std::string_view text) { return session.exchange(text, reply); }

    int16_t startSession() {
        session.disconnect();
        if (!session.hasContext() && session.establish() != SCARD_S_SUCCESS) {
            return -1;
        }
        LONG status = SCARD_S_SUCCESS;
        const std::vector<std::string> names =
            session.readers(readerNames[static_cast<std::size_t>(index)], status);
        if (names.empty()) {
            session.fail(status != SCARD_S_SUCCESS ? status : SCARD_E_UNKNOWN_READER);
            return -1;
        }
        if (session.connect(names.front(), SCARD_SHARE_EXCLUSIVE) != SCARD_S_SUCCESS) {
            return -1;
        }
        // The contact slot first selects the SLE4442-type memory card.
        if (index == 0 &&
            (exchange("FF A4 00 00 01 06") != SCARD_S_SUCCESS || !endsWith(reply, 0x90, 0x00))) {
            return -1;
        }
        status = SCardBeginTransaction(session.card());
        if (status != SCARD_S_SUCCESS) {
            session.fail(status);
            return -1;
        }
        return 0;
    }

    // The family result of one MIFARE exchange: the low 16 bits of a PC/SC error, the refusal
    // code when the reader does not answer 90 00, else 0.
    uint16_t familyResult(std::string_view text, uint16_t refused) {
        const LONG status = exchange(text);
        if (status != SCARD_S_SUCCESS) {
            return static_cast<uint16_t>(status & 0xFFFF);
        }
        return endsWith(reply, 0x90, 0x00) ? 0 : refused;
    }
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

} // namespace

} // namespace devctl::pcsc

using devctl::pcsc::bridge;

extern "C" {

int16_t AC_Open(int16_t readerIndex, int16_t /*port*/) {
    auto& b = bridge();
    if (readerIndex != 0 && readerIndex != 1) {
        return -1;
    }
    b.index = readerIndex;
    if (b.session.establish() != SCARD_S_SUCCESS) {
        return -1;
    }
    LONG status = SCARD_S_SUCCESS;
    b.session.readers("", status);
    if (status != SCARD_S_SUCCESS) {
        b.session.fail(status);
        return -1;
    }
    return devctl::pcsc::kHandle;
}

int16_t AC_Close(int16_t /*handle*/) {
    return bridge().session.release() == SCARD_S_SUCCESS ? 0 : -2;
}

int16_t AC_StartSession(int16_t /*handle*/, uint8_t /*cardType*/) {
    return bridge().startSession();
}

int16_t AC_EndSession(int16_t /*handle*/) {
    auto& b = bridge();
    const LONG status = b.session.connected()
                            ? SCardEndTransaction(b.session.card(), SCARD_LEAVE_CARD)
                            : static_cast<LONG>(SCARD_E_INVALID_HANDLE);
    if (status != SCARD_S_SUCCESS) {
        b.session.fail(status);
        return -1;
    }
    return 0;
}

int16_t AC_ExchangeAPDU(int16_t /*handle*/, AC_APDU* apdu) {
    auto& b = bridge();
    const auto text = devctl::pcsc::apduCommand(*apdu);
    if (!text) {
        apdu->Le = 0;
        return -1;
    }
    if (b.exchange(*text) != SCARD_S_SUCCESS) {
        apdu->Le = 0;
        return -1;
    }
    return devctl::pcsc::applyApduReply(*apdu, b.reply) ? 0 : -1;
}

int16_t AC_GetInfo(int16_t, void*) {
    return 0;
}
int16_t AC_SetOptions(int16_t, uint16_t, uint16_t) {
    return 0;
}

int16_t ACR1281U_Open(int16_t port) {
    return AC_Open(1, port);
}
int16_t ACR1281U_Close(int16_t handle) {
    return AC_Close(handle);
}
int16_t ACR1281U_Reset(int16_t) {
    return 0;
}
int16_t ACR1281U_Status(int16_t, void*, void*) {
    return 0;
}

int16_t ACR1281U_Select(int16_t /*handle*/, uint8_t* /*tagType*/, uint8_t* /*tagLength*/,
                        uint8_t* /*serial*/) {
    return bridge().startSession();
}

uint16_t ACR1281U_Login(int16_t /*handle*/, uint8_t sector, uint8_t /*keyType*/,
                        uint8_t /*storedKeyNo*/, const uint8_t* key) {
    auto& b = bridge();
    const uint16_t loaded =
        b.familyResult(devctl::pcsc::loadKeyCommand(std::span<const uint8_t, 6>(key, 6)),
                       ACR1281U_KEY_LOAD_FAILED);
    if (loaded != 0) {
        return loaded;
    }
    return b.familyResult(devctl::pcsc::authenticateCommand(sector), ACR1281U_AUTH_FAILED);
}

uint16_t ACR1281U_Read(int16_t /*handle*/, uint8_t block, uint8_t* data) {
    auto& b = bridge();
    const uint16_t result =
        b.familyResult(devctl::pcsc::readBlockCommand(block), ACR1281U_BLOCK_FAILED);
    if (result != 0) {
        return result;
    }
    const auto bytes = devctl::pcsc::blockData(b.reply);
    if (!bytes) {
        return ACR1281U_BLOCK_FAILED;
    }
    std::memcpy(data, bytes->data(), bytes->size());
    return 0;
}

uint16_t ACR1281U_Write(int16_t /*handle*/, uint8_t block, const uint8_t* data) {
    return bridge().familyResult(
        devctl::pcsc::writeBlockCommand(block, std::span<const uint8_t, 16>(data, 16)),
        ACR1281U_BLOCK_FAILED);
}

int16_t ACR1281U_ReadRC531Reg(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_WriteRC531Reg(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_DirectSend(int16_t, void*, void*, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_DirectReceive(int16_t, void*, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_RequestDLLVersion(void*, void*) {
    return 0;
}
int16_t ACR1281U_ReadEEPROM(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_WriteEEPROM(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_ReadUserPort(int16_t, void*) {
    return 0;
}
int16_t ACR1281U_WriteUserPort(int16_t, void*) {
    return 0;
}
int16_t ACR1281U_Power(int16_t, void*) {
    return 0;
}
int16_t ACR1281U_ListTags(int16_t, void*, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_MultiTagSelect(int16_t, void*, void*, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_TxDataTelegram(int16_t, void*, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_ReadValue(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_WriteValue(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_WriteMasterKey(int16_t, void*, void*) {
    return 0;
}
int16_t ACR1281U_Inc(int16_t, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_Dec(int16_t, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_Copy(int16_t, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_ASKSectorWrite(int16_t, void*, void*, void*) {
    return 0;
}
int16_t ACR1281U_ASKSectorRead(int16_t, void*, void*) {
    return 0;
}

void pcscbridge_SetReaderName(int16_t readerIndex, const char* namePrefix) {
    if ((readerIndex == 0 || readerIndex == 1) && namePrefix != nullptr) {
        bridge().readerNames[static_cast<std::size_t>(readerIndex)] = namePrefix;
    }
}

void pcscbridge_SetTransmitLimit(int32_t milliseconds) {
    bridge().session.setTransmitLimit(std::chrono::milliseconds(milliseconds));
}

long pcscbridge_LastError(void) {
    return bridge().session.lastError();
}

} // extern "C"
