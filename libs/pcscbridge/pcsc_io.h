#pragma once

// PC/SC calls shared by the bridges over pcsc-lite.
//
// SCardTransmit with an upper bound on its duration. pcsc-lite waits for the reader's answer
// without a limit, so a hung reader would block the caller for ever. The call runs on a worker
// thread; when it does not return in time the caller gives up the context (pcsc-lite holds the
// context's lock for the whole call, so nothing else could use it) and the worker releases that
// context once the call finally returns.

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devctl::pcsc {

struct TransmitResult {
    LONG status = SCARD_S_SUCCESS; // SCARD_E_TIMEOUT when the reader did not answer in time
    std::vector<std::uint8_t> reply;
    bool contextAbandoned = false; // the context must not be used again
};

TransmitResult boundedTransmit(SCARDCONTEXT context, SCARDHANDLE card, DWORD protocol,
                               std::span<const std::uint8_t> command,
                               std::chrono::milliseconds limit, std::size_t replyCapacity);

// The names of the readers pcscd lists (pcsc-lite appends " 00 00", the slot numbers).
std::vector<std::string> listReaders(SCARDCONTEXT context, LONG& status);

} // namespace devctl::pcsc
