#pragma once

// The simulated label printer's picture of one printed label.

#include "libs/printer_common/raster.h"

#include <string>
#include <vector>

namespace devctl::sim {

// Draws the label's graphics on white paper of its width and length in dots (a width or length
// of 0 takes the paper of the LK-B425; `turned` turns the picture, as the paper leaves the
// printer the other way round) and writes a PNG; false when it cannot.
bool renderLabel(int width, int length, const std::vector<raster::Graphic>& graphics, bool turned,
                 const std::string& pngPath);

} // namespace devctl::sim
