#include "linked_libraries.h"

#include "libs/duoreader/duoreader.h"
#include "libs/iccbridge/iccbridge.h"
#include "libs/mifbridge/mifbridge.h"
#include "libs/pcscbridge/pcscbridge.h"

namespace devctl::iccard {

void LinkedLibraries::configure(const LibrarySettings& s) {
    mifbridge_SetReaderName(s.mifareReader.c_str());
    iccbridge_SetReaderName(s.contactReader.c_str());
    pcscbridge_SetReaderName(0, s.pcscContactSlot.c_str());
    pcscbridge_SetReaderName(1, s.pcscContactlessSlot.c_str());
    duoreader_SetHandshakeKey(s.duoKey.data(), s.duoDelta);
    duoreader_SetSimulatedReader(s.duoSocket.c_str());
}

std::int16_t LinkedLibraries::acr120Open(std::int16_t port) {
    return ACR120_Open(port);
}
std::int16_t LinkedLibraries::acr120Reset(std::int16_t handle) {
    return ACR120_Reset(handle);
}
std::int16_t LinkedLibraries::acr120Close(std::int16_t handle) {
    return ACR120_Close(handle);
}

std::int16_t LinkedLibraries::acr120ListTags(std::int16_t handle, TagList& tags) {
    return ACR120_ListTags(handle, &tags.count, tags.types, tags.lengths, tags.serials);
}

std::int16_t LinkedLibraries::acr120Select(std::int16_t handle, std::uint8_t& type,
                                           std::uint8_t& length, std::uint8_t serial[10]) {
    return ACR120_Select(handle, &type, &length, serial);
}

std::int16_t LinkedLibraries::acr120MultiTagSelect(std::int16_t handle, std::uint8_t length,
                                                   const std::uint8_t* serial, std::uint8_t& type,
                                                   std::uint8_t& outLength,
                                                   std::uint8_t outSerial[10]) {
    return ACR120_MultiTagSelect(handle, length, serial, &type, &outLength, outSerial);
}

std::int16_t LinkedLibraries::acr120Login(std::int16_t handle, std::uint8_t sector,
                                          std::uint8_t keyType, std::uint8_t storedKeyNo,
                                          const std::uint8_t key[6]) {
    return ACR120_Login(handle, sector, keyType, storedKeyNo, key);
}

std::int16_t LinkedLibraries::acr120Read(std::int16_t handle, std::uint8_t block,
                                         std::uint8_t data[16]) {
    return ACR120_Read(handle, block, data);
}

std::int16_t LinkedLibraries::acr1281Open(std::int16_t port) {
    return ACR1281U_Open(port);
}
std::int16_t LinkedLibraries::acr1281Reset(std::int16_t handle) {
    return ACR1281U_Reset(handle);
}
std::int16_t LinkedLibraries::acr1281Close(std::int16_t handle) {
    return ACR1281U_Close(handle);
}

std::int16_t LinkedLibraries::acr1281Select(std::int16_t handle) {
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::uint8_t serial[10] = {};
    return ACR1281U_Select(handle, &type, &length, serial);
}

std::uint16_t LinkedLibraries::acr1281Login(std::int16_t handle, std::uint8_t sector,
                                            std::uint8_t keyType, std::uint8_t storedKeyNo,
                                            const std::uint8_t key[6]) {
    return ACR1281U_Login(handle, sector, keyType, storedKeyNo, key);
}

std::uint16_t LinkedLibraries::acr1281Read(std::int16_t handle, std::uint8_t block,
                                           std::uint8_t data[16]) {
    return ACR1281U_Read(handle, block, data);
}

int LinkedLibraries::lcInit(int port, long baud) {
    return lc_init(port, baud);
}

int LinkedLibraries::lcCardState(int handle, int slot, std::uint8_t& state) {
    return lc_iccGetCardState(handle, slot, &state);
}

int LinkedLibraries::lcSelectCardType(int handle, int slot, int type) {
    return lc_iccSelCardType(handle, slot, type);
}

int LinkedLibraries::lcReadMemory(int handle, int slot, int address, int length,
                                  std::uint8_t* buffer) {
    return lc_icc_ReadMem(handle, slot, address, length, buffer);
}

int LinkedLibraries::icInitComm(int port) {
    return IC_InitComm(port);
}
int LinkedLibraries::icStatus(int handle) {
    return IC_Status(handle);
}
int LinkedLibraries::icInitType(int handle, int type) {
    return IC_InitType(handle, type);
}

int LinkedLibraries::icRead(int handle, int address, int length, std::uint8_t* buffer) {
    return IC_Read(handle, address, length, buffer);
}

int LinkedLibraries::icExitComm(int handle) {
    return IC_ExitComm(handle);
}

} // namespace devctl::iccard
