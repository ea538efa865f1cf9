#pragma once

// The PC/SC session the reader libraries share: one context, one card connection, the exchange
// of class-FF command texts with a bound on its duration, and the last PC/SC error.
//
// pcsc-lite waits for the reader's answer without a limit, so a hung reader would block the
// caller for ever. SCardTransmit runs on a worker thread; when it does not return in time the
// caller gives up the context (pcsc-lite holds the context's lock for the whole call, so nothing
// else could use it) and the worker releases that context once the call finally returns.

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

class Session {
  public:
    // `leaving`: what a disconnect does with the card (SCARD_LEAVE_CARD, SCARD_UNPOWER_CARD).
    explicit Session(DWORD leaving) : leaving_(leaving) {}

    // A fresh context; the connection and context before it are given up first.
    LONG establish();
    // The connection and the context given up: SCardReleaseContext's status (success when there
    // was none).
    LONG release();
    void disconnect();
    bool hasContext() const { return hasContext_; }
    bool connected() const { return connected_; }

    // The names of the readers pcscd lists that begin with `prefix` (pcsc-lite appends " 00 00",
    // the slot numbers, to every name).
    std::vector<std::string> readers(std::string_view prefix, LONG& status);
    // Connects to the card on `reader`, T=0 or T=1, after dropping any connection.
    LONG connect(const std::string& reader, DWORD sharing);
    SCARDHANDLE card() const { return card_; }

    // A command text (hex, spaces allowed) sent on the connection; the reply lands in `reply`.
    // kBadCommandText for a text that breaks the hex exchange rules.
    LONG exchange(std::string_view text, std::vector<std::uint8_t>& reply);

    void setTransmitLimit(std::chrono::milliseconds limit) { transmitLimit_ = limit; }
    // Keeps a failed PC/SC status for the library's last-error call and returns it.
    LONG fail(LONG status) {
        lastError_ = status;
        return status;
    }
    LONG lastError() const { return lastError_; }

  private:
    DWORD leaving_;
    bool hasContext_ = false;
    SCARDCONTEXT context_ = 0;
    bool connected_ = false;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    std::chrono::milliseconds transmitLimit_{3000};
    LONG lastError_ = SCARD_S_SUCCESS;
};

} // namespace devctl::pcsc
