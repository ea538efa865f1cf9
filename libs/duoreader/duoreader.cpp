#include "libs/duoreader/duoreader.h"

#include "libs/duoreader/hid_transport.h"
#include "libs/duoreader/socket_transport.h"

#include <ctime>
#include <random>

namespace devctl::duo {

namespace {

// Four challenge bytes from a generator seeded with the local day, hour, minute and second.
std::array<std::uint8_t, 4> challenge() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::minstd_rand generator(static_cast<unsigned>(
        local.tm_mday * 1000000 + local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec));
    std::array<std::uint8_t, 4> r{};
    for (auto& b : r) {
        b = static_cast<std::uint8_t>(generator() & 0xFF);
    }
    return r;
}

std::string& simulatedReader() {
    static std::string path;
    return path;
}

std::vector<Device> readers() {
    const std::string& path = simulatedReader();
    return path.empty() ? attachedReaders() : socketReader(path);
}

Library& library() {
    static Library lib(readers, challenge, kDefaultKey);
    return lib;
}

} // namespace

} // namespace devctl::duo

using devctl::duo::library;

extern "C" {

int lc_init(int port, long /*baud*/) {
    return library().init(port);
}

int lc_iccGetCardState(int handle, int slot, unsigned char* state) {
    return library().cardState(handle, slot, *state);
}

int lc_iccSelCardType(int handle, int slot, int cardType) {
    return library().selectCardType(handle, slot, cardType);
}

int lc_icc_ReadMem(int handle, int slot, int address, int length, unsigned char* buffer) {
    return library().readMemory(handle, slot, address, length, buffer);
}

void duoreader_SetSimulatedReader(const char* socketPath) {
    devctl::duo::simulatedReader() = socketPath != nullptr ? socketPath : "";
}

void duoreader_SetHandshakeKey(const uint16_t key[4], uint16_t delta) {
    library().setKey({{key[0], key[1], key[2], key[3]}, delta});
}

} // extern "C"
