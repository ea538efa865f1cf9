#pragma once

// The QR code picture drawn before every ticket, wristband, label and deposit receipt: level M,
// the caller's fixed version, the caller's module size in pixels, a quiet zone of 4 modules,
// black on white, written as a 1-bit BMP file.

#include "libs/printer_common/raster.h"

#include <string>
#include <string_view>

namespace devctl::printer {

// The symbol of `content` (empty content: "no code to display") at exactly `version`. Content
// that does not fit that version at level M gives a picture of the same size that is all white:
// the version is never raised. The picture is square.
raster::Bitmap drawCode(std::string_view content, int version, int moduleSize);

// Draws the code and writes the file; false when the file cannot be written.
bool MakeCodeImage(const std::string& path, std::string_view content, int version, int moduleSize);

// The folder of the code images under the program folder.
std::string codeImageDir(const std::string& programDir);

// <program folder>/TicketBarcode/<number>.bmp. The number comes from the front-end: a byte that
// could lead out of the folder ('/', '\\') or end the name (NUL) becomes '_', so the file always
// lies in the folder; numbers without those bytes give exactly their own names.
std::string codeImagePath(const std::string& programDir, std::string_view number);

// Creates the folder of the code images (one level) when it does not exist; false on failure.
bool makeCodeImageDir(const std::string& programDir);

} // namespace devctl::printer
