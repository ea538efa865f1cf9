#pragma once

// The simulated label printer's picture of one printed label.

#include "libs/lkbsdk_epl/epl2.h"

#include <string>

namespace devctl::sim {

// Draws the label's graphics on white paper of its width and length (ZB turns the picture, as
// the paper leaves the printer the other way round) and writes a PNG; false when it cannot.
bool renderLabel(const epl2::Label& label, const std::string& pngPath);

} // namespace devctl::sim
