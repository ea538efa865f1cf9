#pragma once

// TrueType text to a picture: the label printers print pictures only, so every text is drawn
// here with the font fontconfig finds for the face name ("宋体" and "黑体" resolve through the
// program's fonts.conf).

#include "libs/printer_common/raster.h"

#include <string>

namespace devctl::raster {

// One line of GBK text, `height` pixels high, in the face's font; bold thickens strokes by one
// pixel, underline draws a rule below the base line. Nothing when no font could be loaded.
std::optional<Bitmap> renderText(const std::string& gbkText, const std::string& gbkFace, int height,
                                 bool bold, bool underline);

} // namespace devctl::raster
