#include "code_image.h"

#include <filesystem>
#include <fstream>
#include <qrencode.h>

namespace devctl::printer {

namespace {

constexpr int kQuietModules = 4;

int modulesOf(int version) {
    return 17 + 4 * version;
}

} // namespace

raster::Bitmap drawCode(std::string_view content, int version, int moduleSize) {
    const std::string text = content.empty() ? "no code to display" : std::string(content);
    const int modules = modulesOf(version);
    const int side = (modules + 2 * kQuietModules) * moduleSize;
    raster::Bitmap pic = raster::Bitmap::blank(side, side);
    // Kanji mode for Shift JIS pairs, numeric and alphanumeric runs, bytes otherwise; the
    // library picks a larger version when the data needs one, which is refused here.
    QRcode* code = QRcode_encodeString(text.c_str(), version, QR_ECLEVEL_M, QR_MODE_KANJI, 1);
    if (code == nullptr) {
        return pic;
    }
    if (code->version == version && code->width == modules) {
        for (int my = 0; my < modules; ++my) {
            for (int mx = 0; mx < modules; ++mx) {
                if ((code->data[my * modules + mx] & 1) == 0) {
                    continue;
                }
                for (int dy = 0; dy < moduleSize; ++dy) {
                    for (int dx = 0; dx < moduleSize; ++dx) {
                        const int x = (mx + kQuietModules) * moduleSize + dx;
                        const int y = (my + kQuietModules) * moduleSize + dy;
                        pic.set(x, y);
                    }
                }
            }
        }
    }
    QRcode_free(code);
    return pic;
}

bool MakeCodeImage(const std::string& path, std::string_view content, int version, int moduleSize) {
    const std::string bytes = raster::bmpBytes(drawCode(content, version, moduleSize));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f.flush());
}

std::string codeImageDir(const std::string& programDir) {
    return programDir + "/TicketBarcode";
}

std::string codeImagePath(const std::string& programDir, std::string_view number) {
    std::string name(number);
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    return codeImageDir(programDir) + "/" + name + ".bmp";
}

bool makeCodeImageDir(const std::string& programDir) {
    std::error_code ec;
    std::filesystem::create_directory(codeImageDir(programDir), ec);
    return !ec;
}

} // namespace devctl::printer
