#pragma once

// The reader libraries bound at load time: mifbridge, pcscbridge, duoreader and iccbridge.

#include "devices/iccard/libraries.h"

#include <array>
#include <string>

namespace devctl::iccard {

// What the libraries are told at start and on every reload of devctl.ini.
struct LibrarySettings {
    std::string mifareReader;        // mifbridge: beginning of the reader names; empty: any
    std::string contactReader;       // iccbridge: beginning of the reader name; empty: none
    std::string pcscContactSlot;     // pcscbridge, reader index 0
    std::string pcscContactlessSlot; // pcscbridge, reader index 1
    std::array<std::uint16_t, 4> duoKey{};
    std::uint16_t duoDelta = 0;
    std::string duoSocket; // a simulated dual-interface reader's socket; empty: USB readers
};

class LinkedLibraries final : public ReaderLibraries {
  public:
    void configure(const LibrarySettings& s);

    std::int16_t acr120Open(std::int16_t port) override;
    std::int16_t acr120Reset(std::int16_t handle) override;
    std::int16_t acr120Close(std::int16_t handle) override;
    std::int16_t acr120ListTags(std::int16_t handle, TagList& tags) override;
    std::int16_t acr120Select(std::int16_t handle, std::uint8_t& type, std::uint8_t& length,
                              std::uint8_t serial[10]) override;
    std::int16_t acr120MultiTagSelect(std::int16_t handle, std::uint8_t length,
                                      const std::uint8_t* serial, std::uint8_t& type,
                                      std::uint8_t& outLength, std::uint8_t outSerial[10]) override;
    std::int16_t acr120Login(std::int16_t handle, std::uint8_t sector, std::uint8_t keyType,
                             std::uint8_t storedKeyNo, const std::uint8_t key[6]) override;
    std::int16_t acr120Read(std::int16_t handle, std::uint8_t block,
                            std::uint8_t data[16]) override;

    std::int16_t acr1281Open(std::int16_t port) override;
    std::int16_t acr1281Reset(std::int16_t handle) override;
    std::int16_t acr1281Close(std::int16_t handle) override;
    std::int16_t acr1281Select(std::int16_t handle) override;
    std::uint16_t acr1281Login(std::int16_t handle, std::uint8_t sector, std::uint8_t keyType,
                               std::uint8_t storedKeyNo, const std::uint8_t key[6]) override;
    std::uint16_t acr1281Read(std::int16_t handle, std::uint8_t block,
                              std::uint8_t data[16]) override;

    int lcInit(int port, long baud) override;
    int lcCardState(int handle, int slot, std::uint8_t& state) override;
    int lcSelectCardType(int handle, int slot, int type) override;
    int lcReadMemory(int handle, int slot, int address, int length, std::uint8_t* buffer) override;

    int icInitComm(int port) override;
    int icStatus(int handle) override;
    int icInitType(int handle, int type) override;
    int icRead(int handle, int address, int length, std::uint8_t* buffer) override;
    int icExitComm(int handle) override;
};

} // namespace devctl::iccard
