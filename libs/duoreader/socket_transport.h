#pragma once

// A reader behind a Unix seqpacket socket instead of USB: every packet is one 32-byte report
// part. The simulated kiosk's dual-interface reader listens there.

#include "libs/duoreader/reader.h"

#include <string>

namespace devctl::duo {

// The reader at the socket as the one attached reader.
std::vector<Device> socketReader(const std::string& path);

} // namespace devctl::duo
