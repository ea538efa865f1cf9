#pragma once

// The readers attached by USB, through hidapi (hidraw): found by vendor and product id, written
// and read in reports of 33 bytes (report id 0 and 32 bytes of frame).

#include "libs/duoreader/reader.h"

namespace devctl::duo {

std::vector<Device> attachedReaders();

} // namespace devctl::duo
