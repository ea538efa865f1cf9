#include "serial_port.h"

#include <array>

namespace devctl::serial {

namespace {
// Per slot 0..9: the card dispenser and the scanner pause up to 100 ms inside a message, the
// token seller's frames are short and fast, the bill acceptor is slow.
constexpr std::array<int, 10> kReadIntervalMs{10, 100, 100, 5, 10, 10, 50, 10, 10, 10};
} // namespace

int readIntervalMs(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kReadIntervalMs.size())) {
        return kReadIntervalMs[0];
    }
    return kReadIntervalMs[static_cast<std::size_t>(slot)];
}

} // namespace devctl::serial
