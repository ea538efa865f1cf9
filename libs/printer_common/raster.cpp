/*
 * Reads and writes one-bit Windows BMP files and turns, scales and clips the Bitmap pictures the
 * printer code works with. readBmp and bmpLength parse the same little-endian header fields
 * through le32 and le16. bmpLength needs only the first kBmpLengthHeader bytes, so a stream reader
 * can learn how many bytes to wait for before handing the whole file to readBmp. bmpBytes writes
 * the form readBmp reads back, palette black first, so a picture survives a round trip. The
 * rotations, scaling and clipping each start from Bitmap::blank and set only black pixels, leaving
 * the source untouched.
 */
#include "raster.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

namespace devctl::raster {

namespace {

// Unsigned little-endian value of the four bytes at `at`, the byte order of every BMP header
// field; the caller must already have checked that at + 4 lies within b.
std::uint32_t le32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    }
    return v;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Appends v low byte first, the inverse of le32.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

} // namespace

// All pixels start white; w × h is multiplied in size_t so a large picture does not overflow int.
Bitmap Bitmap::blank(int w, int h) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.black.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), false);
    return b;
}

std::optional<Bitmap> readBmp(std::string_view bytes) {
    // 62 bytes are the 14-byte file header, the 40-byte info header and a two-entry palette;
    // offset 28 holds the bits per pixel, which must be 1.
    if (bytes.size() < 62 || bytes.substr(0, 2) != "BM" || le16(bytes, 28) != 1) {
        return std::nullopt;
    }
    const std::uint32_t offset = le32(bytes, 10);
    const auto width = static_cast<std::int32_t>(le32(bytes, 18));
    const auto height = static_cast<std::int32_t>(le32(bytes, 22));
    const std::uint32_t compression = le32(bytes, 30);
    // Only uncompressed files of at most 20000 pixels a side and kMaxPixels in all are taken; a
    // negative height marks rows stored top-down.
    if (compression != 0 || width <= 0 || height == 0 || width > 20000 || height > 20000 ||
        height < -20000 ||
        static_cast<long>(width) * (height < 0 ? -height : height) > kMaxPixels) {
        return std::nullopt;
    }
    const int rows = height < 0 ? -height : height;
    // Each stored row is padded to whole 32-bit words: a width of 100 needs 13 bytes, rounded up
    // to a stride of 16.
    const std::size_t stride = static_cast<std::size_t>((width + 31) / 32) * 4;
    // Compared by division so a huge row count cannot overflow a product; every row must lie
    // wholly in the buffer.
    if (offset > bytes.size() ||
        (bytes.size() - offset) / stride < static_cast<std::size_t>(rows)) {
        return std::nullopt;
    }
    // Palette entry 0 decides which bit value is black.
    const std::size_t palette = 14 + le32(bytes, 14);
    // The palette follows the info header, whose size is the field at offset 14; both entries must
    // lie before the pixels.
    if (palette + 8 > offset) {
        return std::nullopt;
    }
    // For the palette bmpBytes writes (0, then 0xFFFFFF) entry 0 is zero, so zeroIsBlack holds and
    // a clear bit becomes a black pixel.
    const bool zeroIsBlack = le32(bytes, palette) == 0 || (le32(bytes, palette) & 0xFFFFFF) <
                                                              (le32(bytes, palette + 4) & 0xFFFFFF);
    Bitmap b = Bitmap::blank(width, rows);
    for (int r = 0; r < rows; ++r) {
        // A positive height stores the bottom row first, so file row 0 of a 10-row picture is y =
        // 9.
        const int y = height > 0 ? rows - 1 - r : r;
        const std::size_t base = offset + static_cast<std::size_t>(r) * stride;
        for (int x = 0; x < width; ++x) {
            // Pixels are packed most significant bit first: x = 9 is bit 0x40 of byte 1.
            const bool bit =
                (static_cast<unsigned char>(bytes[base + static_cast<std::size_t>(x / 8)]) &
                 (0x80 >> (x % 8))) != 0;
            if (bit != zeroIsBlack) {
                b.set(x, y);
            }
        }
    }
    return b;
}

// Derives the length from the first 30 bytes only, as pixel offset plus stride × rows, without
// reading the file-size field; compression is not checked here, so readBmp may still refuse the
// file.
std::optional<std::size_t> bmpLength(std::string_view b) {
    // Where the pixels may start at the latest: header and palette are small.
    constexpr std::uint32_t kMaxOffset = 4096;
    if (b.size() < kBmpLengthHeader || b.substr(0, 2) != "BM" || le16(b, 28) != 1) {
        return std::nullopt;
    }
    const std::uint32_t offset = le32(b, 10);
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    if (offset < kBmpLengthHeader || offset > kMaxOffset || width <= 0 || height == 0 ||
        height == INT32_MIN) {
        return std::nullopt;
    }
    const long rows = height < 0 ? -static_cast<long>(height) : height;
    // Width is compared with kMaxPixels / rows so the size test itself cannot overflow.
    if (rows > kMaxPixels || width > kMaxPixels / rows) {
        return std::nullopt;
    }
    const auto stride = static_cast<std::size_t>((width + 31) / 32) * 4;
    // Example: width 100, height -50, offset 62 gives 62 + 16 × 50 = 862 bytes.
    return offset + stride * static_cast<std::size_t>(rows);
}

// A file that cannot be opened reads as no bytes, which readBmp refuses as shorter than 62.
std::optional<Bitmap> readBmpFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return readBmp(bytes);
}

// Writes the 62-byte header (file header, 40-byte info header, two palette entries) with a
// positive height, then the rows.
std::string bmpBytes(const Bitmap& b) {
    const auto stride = static_cast<std::uint32_t>(((b.width + 31) / 32) * 4);
    const std::uint32_t offset = 14 + 40 + 8;
    const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(b.height);
    std::string out = "BM";
    put32(out, offset + dataSize);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(b.width));
    put32(out, static_cast<std::uint32_t>(b.height));
    put16(out, 1);
    put16(out, 1);
    put32(out, 0);
    put32(out, dataSize);
    put32(out, 3780); // 96 dots per inch
    put32(out, 3780);
    put32(out, 2);
    put32(out, 2);
    put32(out, 0x000000); // bit 0: black
    put32(out, 0xFFFFFF); // bit 1: white
    // Rows go out bottom first to match the positive height; a white pixel sets its bit while a
    // black one and the row padding stay 0. A width of 10 gives a stride of 4 bytes.
    for (int r = b.height - 1; r >= 0; --r) {
        std::string row(stride, '\0');
        for (int x = 0; x < b.width; ++x) {
            if (!b.at(x, r)) {
                row[static_cast<std::size_t>(x / 8)] =
                    static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
            }
        }
        out += row;
    }
    return out;
}

// Pixel (x, y) moves to (y, width-1-x): in a 3 × 2 picture the top-left corner lands at (0, 2),
// the bottom-left of the 2 × 3 result.
Bitmap rotate90(const Bitmap& b) {
    Bitmap r = Bitmap::blank(b.height, b.width);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if (b.at(x, y)) {
                r.set(y, b.width - 1 - x);
            }
        }
    }
    return r;
}

// Pixel (x, y) moves to (height-1-y, x): the top-left corner of a 3 × 2 picture lands at (1, 0),
// the top-right of the 2 × 3 result.
Bitmap rotate270(const Bitmap& b) {
    Bitmap r = Bitmap::blank(b.height, b.width);
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if (b.at(x, y)) {
                r.set(b.height - 1 - y, x);
            }
        }
    }
    return r;
}

// Any count other than 1 to 3, negative ones included, returns an unchanged copy.
Bitmap turned(const Bitmap& b, int quarterTurns) {
    switch (quarterTurns) {
    case 1:
        return rotate90(b);
    case 2:
        return rotate90(rotate90(b));
    case 3:
        return rotate270(b);
    default:
        return b;
    }
}

// Each target pixel reads the source pixel at floor(x × source width / w), computed in long:
// doubling a 3-wide picture reads source columns 0,0,1,1,2,2. An empty source gives an all-white
// picture.
Bitmap scaled(const Bitmap& b, int w, int h) {
    Bitmap s = Bitmap::blank(w, h);
    if (b.width <= 0 || b.height <= 0) {
        return s;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (b.at(static_cast<int>(static_cast<long>(x) * b.width / w),
                     static_cast<int>(static_cast<long>(y) * b.height / h))) {
                s.set(x, y);
            }
        }
    }
    return s;
}

// Intersects the picture's span with 0..width and 0..length: at x = -10 a 50-wide picture on a
// 30-dot label keeps its columns 10 to 39, placed at x = 0.
std::optional<Graphic> clippedToLabel(const Graphic& g, int width, int length) {
    const int left = std::max(g.x, 0);
    const int top = std::max(g.y, 0);
    // In long: a picture near INT_MAX would overflow its far edge.
    const int right =
        static_cast<int>(std::min(static_cast<long>(g.x) + g.bitmap.width, long{width}));
    const int bottom =
        static_cast<int>(std::min(static_cast<long>(g.y) + g.bitmap.height, long{length}));
    if (left >= right || top >= bottom) {
        return std::nullopt;
    }
    Graphic out{left, top, Bitmap::blank(right - left, bottom - top)};
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (g.bitmap.at(x - g.x, y - g.y)) {
                out.bitmap.set(x - left, y - top);
            }
        }
    }
    return out;
}

} // namespace devctl::raster
