#pragma once

// The reader libraries the card reader calls, behind one interface: the program binds the real
// shared libraries (mifbridge, pcscbridge, duoreader, iccbridge), the tests a simulated field.

#include <cstdint>

namespace devctl::iccard {

// What ACR120_ListTags reports: up to four cards in the field.
struct TagList {
    std::uint8_t count = 0;
    std::uint8_t types[4] = {};
    std::uint8_t lengths[4] = {};
    std::uint8_t serials[4][10] = {};
};

class ReaderLibraries {
  public:
    virtual ~ReaderLibraries() = default;

    // mifbridge: the ACR120 interface.
    virtual std::int16_t acr120Open(std::int16_t port) = 0;
    virtual std::int16_t acr120Reset(std::int16_t handle) = 0;
    virtual std::int16_t acr120Close(std::int16_t handle) = 0;
    virtual std::int16_t acr120ListTags(std::int16_t handle, TagList& tags) = 0;
    virtual std::int16_t acr120Select(std::int16_t handle, std::uint8_t& type, std::uint8_t& length,
                                      std::uint8_t serial[10]) = 0;
    virtual std::int16_t acr120MultiTagSelect(std::int16_t handle, std::uint8_t length,
                                              const std::uint8_t* serial, std::uint8_t& type,
                                              std::uint8_t& outLength,
                                              std::uint8_t outSerial[10]) = 0;
    virtual std::int16_t acr120Login(std::int16_t handle, std::uint8_t sector, std::uint8_t keyType,
                                     std::uint8_t storedKeyNo, const std::uint8_t key[6]) = 0;
    virtual std::int16_t acr120Read(std::int16_t handle, std::uint8_t block,
                                    std::uint8_t data[16]) = 0;

    // pcscbridge: the ACR1281U_ family.
    virtual std::int16_t acr1281Open(std::int16_t port) = 0;
    virtual std::int16_t acr1281Reset(std::int16_t handle) = 0;
    virtual std::int16_t acr1281Close(std::int16_t handle) = 0;
    virtual std::int16_t acr1281Select(std::int16_t handle) = 0;
    virtual std::uint16_t acr1281Login(std::int16_t handle, std::uint8_t sector,
                                       std::uint8_t keyType, std::uint8_t storedKeyNo,
                                       const std::uint8_t key[6]) = 0;
    virtual std::uint16_t acr1281Read(std::int16_t handle, std::uint8_t block,
                                      std::uint8_t data[16]) = 0;

    // duoreader.
    virtual int lcInit(int port, long baud) = 0;
    virtual int lcCardState(int handle, int slot, std::uint8_t& state) = 0;
    virtual int lcSelectCardType(int handle, int slot, int type) = 0;
    virtual int lcReadMemory(int handle, int slot, int address, int length,
                             std::uint8_t* buffer) = 0;

    // iccbridge: the D600 contact reader.
    virtual int icInitComm(int port) = 0;
    virtual int icStatus(int handle) = 0;
    virtual int icInitType(int handle, int type) = 0;
    virtual int icRead(int handle, int address, int length, std::uint8_t* buffer) = 0;
    virtual int icExitComm(int handle) = 0;
};

} // namespace devctl::iccard
