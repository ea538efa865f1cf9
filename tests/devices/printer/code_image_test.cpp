// Code images: decoded back with zbarimg, exactly the size of the fixed version, and always in
// their folder whatever the ticket number.

#include "devices/printer/code_image.h"
#include "readback.h"
#include "support/tempdir.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace devctl::printer {
namespace {

// An image size a caller uses, with the picture's expected side in pixels.
struct Caller {
    int version;
    int moduleSize;
    int side;
};

// Every caller's version and module size.
constexpr Caller kCallers[] = {{4, 4, 164}, {4, 5, 205}, {4, 3, 123}, {1, 6, 174}};

// The side is (17 + 4 × version + 8) × module size. Version 4 gives 41 × 4 = 164, 41 × 5 = 205 and
// 41 × 3 = 123, and version 1 gives 29 × 6 = 174.
TEST(CodeImage, EveryCallerDecodesBackAtItsSize) {
    test::TempDir dir;
    for (const Caller& c : kCallers) {
        const std::string path = dir.file("c" + std::to_string(c.moduleSize) + ".bmp");
        ASSERT_TRUE(MakeCodeImage(path, "330000205962351", c.version, c.moduleSize));
        EXPECT_EQ(readback::decodedCode(path), "330000205962351")
            << c.version << "/" << c.moduleSize;
        const raster::Bitmap pic = drawCode("330000205962351", c.version, c.moduleSize);
        EXPECT_EQ(pic.width, c.side);
        // The quiet zone of four modules is white; the finder pattern starts right after it.
        const int quiet = 4 * c.moduleSize;
        EXPECT_FALSE(pic.at(quiet - 1, quiet));
        EXPECT_TRUE(pic.at(quiet, quiet));
    }
}

// Content that does not fit the fixed version still produces a picture of the full size, but with
// no black modules, and it reads back as "". 149 digits fit version 4 and 150 do not. 34 digits
// fit version 1.
TEST(CodeImage, DataBeyondTheFixedVersionGivesAnEmptyPicture) {
    test::TempDir dir;
    struct Case {
        std::string content;
        int version;
        bool fits;
    };
    const Case cases[] = {
        {"https://kiosk.example/check-in?ticket=abcdefghijklmn&venue=opqrstuvw&x=y", 4, false},
        {std::string(149, '7'), 4, true},
        {std::string(150, '7'), 4, false},
        {"ab-cdefghij-klmnopqr", 1, false}, // 20 bytes in byte mode: version 1 holds 14
        {std::string(34, '7'), 1, true},
        {"https://kiosk.example/t?n=1", 4, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("x.bmp");
        ASSERT_TRUE(MakeCodeImage(path, c.content, c.version, 4));
        EXPECT_EQ(readback::decodedCode(path), c.fits ? c.content : "") << c.content;
        const raster::Bitmap pic = drawCode(c.content, c.version, 4);
        // The same side formula applies whether or not the content fits. Version 1 at module size
        // 4 is 29 × 4 = 116.
        EXPECT_EQ(pic.width, (17 + 4 * c.version + 8) * 4);
        EXPECT_EQ(std::count(pic.black.begin(), pic.black.end(), true) == 0, !c.fits);
    }
}

// An empty content still writes a file, and readback reports that it finds no code in it.
TEST(CodeImage, EmptyContentReadsNoCodeToDisplay) {
    test::TempDir dir;
    const std::string path = dir.file("e.bmp");
    ASSERT_TRUE(MakeCodeImage(path, "", 4, 4));
    EXPECT_EQ(readback::decodedCode(path), "no code to display");
}

// The second write to the same path replaces the first, so only SECOND decodes.
TEST(CodeImage, TheFileHoldsTheLastCodeOfItsNumber) {
    test::TempDir dir;
    ASSERT_TRUE(makeCodeImageDir(dir.path()));
    const std::string path = codeImagePath(dir.path(), "42");
    ASSERT_TRUE(MakeCodeImage(path, "FIRST", 4, 4));
    ASSERT_TRUE(MakeCodeImage(path, "SECOND", 4, 4));
    EXPECT_EQ(readback::decodedCode(path), "SECOND");
}

// A 1-bit BMP has 62 bytes of headers and palette (14 + 40 + 8). A 164-pixel row takes 21 bytes,
// padded to 24, and there are 164 rows.
TEST(CodeImage, BmpIsOneBitBottomUp) {
    const std::string bmp = raster::bmpBytes(drawCode("1", 4, 4));
    ASSERT_GE(bmp.size(), 62U);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 1); // bits per pixel
    EXPECT_EQ(bmp.size(), 62U + 24U * 164U);           // 164 pixels: rows of 24 bytes
}

// Slashes, backslashes and NUL in a number become "_". Dots stay, so ".." names the file "...bmp".
// The canonical parent is checked to be TicketBarcode in every case.
TEST(CodeImagePath, NumbersNeverLeaveTheFolder) {
    test::TempDir dir;
    ASSERT_TRUE(makeCodeImageDir(dir.path()));
    const std::string folder = dir.path() + "/TicketBarcode";
    const std::pair<std::string, std::string> cases[] = {
        {"33000020596235", "33000020596235.bmp"},
        {"A-12_x", "A-12_x.bmp"},
        {"", ".bmp"},
        {"..", "...bmp"},
        {"../../evil", ".._.._evil.bmp"},
        {"/etc/passwd", "_etc_passwd.bmp"},
        {"..\\..\\win", ".._.._win.bmp"},
        {std::string("a\0b", 3), "a_b.bmp"},
    };
    for (const auto& [number, name] : cases) {
        const std::string path = codeImagePath(dir.path(), number);
        EXPECT_EQ(path, folder + "/" + name);
        ASSERT_TRUE(MakeCodeImage(path, "1", 4, 3)) << name;
        const auto canonical = std::filesystem::weakly_canonical(path);
        EXPECT_EQ(canonical.parent_path(), std::filesystem::weakly_canonical(folder)) << name;
    }
}

// Without the TicketBarcode folder the file cannot be opened, and MakeCodeImage returns false.
TEST(CodeImagePath, AFileThatCannotBeWrittenIsReported) {
    test::TempDir dir; // no TicketBarcode folder in it
    EXPECT_FALSE(MakeCodeImage(codeImagePath(dir.path(), "1"), "1", 4, 4));
}

} // namespace
} // namespace devctl::printer
