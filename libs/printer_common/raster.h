#pragma once

// One-bit pictures as the label and wristband printers take them: the code images read from
// their BMP files, texts drawn from TrueType fonts, turned and scaled to their place on a label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devctl::raster {

// A picture of one bit per pixel, rows from the top; true is black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<bool> black;
    bool at(int x, int y) const { return black[static_cast<std::size_t>(y * width + x)]; }
    void set(int x, int y) { black[static_cast<std::size_t>(y * width + x)] = true; }
    static Bitmap blank(int w, int h);
};

// A picture placed on a label, its top-left corner at (x, y) dots.
struct Graphic {
    int x = 0;
    int y = 0;
    Bitmap bitmap;
};

// The largest picture any of the printers takes, in pixels; larger ones are refused as garbage.
inline constexpr long kMaxPixels = 8L << 20;

// The picture of a 1-bit Windows BMP file; nothing for any other kind of file.
std::optional<Bitmap> readBmp(std::string_view bytes);
// How many bytes of a BMP file's front tell its length: the header up to the bits per pixel.
inline constexpr std::size_t kBmpLengthHeader = 30;
// The length of the 1-bit BMP file at the front of `bytes` (at least kBmpLengthHeader of them),
// from its header; nothing when it is not a 1-bit BMP of a sane size. For a reader of a stream
// that carries the file without saying its length.
std::optional<std::size_t> bmpLength(std::string_view bytes);
// The picture of a 1-bit Windows BMP file on disk; nothing when it cannot be read or is not one.
std::optional<Bitmap> readBmpFile(const std::string& path);
// The picture as a 1-bit Windows BMP file (bottom-up rows, palette black then white).
std::string bmpBytes(const Bitmap& b);

// The picture turned 90° counter-clockwise: a line of text that ran left to right now runs from
// the bottom up, the tops of its glyphs to the left.
Bitmap rotate90(const Bitmap& b);
// The picture turned 90° clockwise: the line runs from the top down, glyph tops to the right.
Bitmap rotate270(const Bitmap& b);
// The picture turned counter-clockwise by 0 to 3 quarter turns (others: as it is).
Bitmap turned(const Bitmap& b, int quarterTurns);
// The picture stretched or shrunk to w × h pixels (nearest pixel).
Bitmap scaled(const Bitmap& b, int w, int h);
// The part of a picture that lies on a label of width × length dots, its corner moved onto the
// label; nothing when no pixel of it does. A printer takes no position off its label: it
// rejects the command, and may then read the picture's bytes as commands.
std::optional<Graphic> clippedToLabel(const Graphic& g, int width, int length);

} // namespace devctl::raster
