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

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

CodePicture drawCode(std::string_view content, int version, int moduleSize) {
    const std::string text = content.empty() ? "no code to display" : std::string(content);
    const int modules = modulesOf(version);
    CodePicture pic;
    pic.side = (modules + 2 * kQuietModules) * moduleSize;
    pic.black.assign(static_cast<std::size_t>(pic.side * pic.side), false);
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
                        pic.black[static_cast<std::size_t>(y * pic.side + x)] = true;
                    }
                }
            }
        }
    }
    QRcode_free(code);
    return pic;
}

std::string bmpBytes(const CodePicture& picture) {
    const int side = picture.side;
    const std::uint32_t stride = static_cast<std::uint32_t>(((side + 31) / 32) * 4);
    const std::uint32_t offset = 14 + 40 + 8;
    const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(side);
    std::string out;
    out.reserve(offset + dataSize);
    out += "BM";
    put32(out, offset + dataSize);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(side));
    put32(out, static_cast<std::uint32_t>(side));
    put16(out, 1); // planes
    put16(out, 1); // bits per pixel
    put32(out, 0); // no compression
    put32(out, dataSize);
    put32(out, 3780); // 96 dots per inch
    put32(out, 3780);
    put32(out, 2); // colours used
    put32(out, 2);
    put32(out, 0x000000); // index 0: black
    put32(out, 0xFFFFFF); // index 1: white
    for (int y = side - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < side; ++x) {
            if (!picture.at(x, y)) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        out += row;
    }
    return out;
}

bool MakeCodeImage(const std::string& path, std::string_view content, int version, int moduleSize) {
    const std::string bytes = bmpBytes(drawCode(content, version, moduleSize));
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
