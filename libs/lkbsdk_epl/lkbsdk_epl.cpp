#include "lkbsdk_epl.h"

#include "libs/lkbsdk_epl/epl2.h"
#include "libs/printer_common/port.h"
#include "libs/printer_common/text_render.h"

#include <cstdlib>
#include <string>

namespace {

// A raw TCP printer gets this long to accept the connection and to answer ^ee. A print and the
// status read before it run on the window's thread, so an unreachable printer must not hold it
// long; a printer on the local network accepts within milliseconds.
constexpr int kConnectMs = 300;
constexpr int kAnswerMs = 500;

struct Output {
    std::string target;
    devctl::printport::Port port;
    std::string label; // the commands of the label being built
    int width = 0;     // the label's size in dots, from LK_SetupPrinter
    int length = 0;
    int copies = 1;
};

Output& out() {
    static Output o;
    return o;
}

// Adds a picture to the label, cut to the label's edges (nothing when all of it lies outside).
// GW sends whole bytes of eight dots: the last byte of a row must end on the label too.
void addGraphic(Output& o, int x, int y, devctl::raster::Bitmap picture) {
    auto g = devctl::raster::clippedToLabel({x, y, std::move(picture)}, o.width, o.length);
    if (g) {
        g = devctl::raster::clippedToLabel(*g, g->x + (o.width - g->x) / 8 * 8, o.length);
    }
    if (g) {
        o.label += devctl::epl2::graphicCommand(g->x, g->y, g->bitmap);
    }
}

} // namespace

extern "C" {

int LK_SetOutput(const char* target) {
    out().target = target == nullptr ? "" : target;
    return 0;
}

int LK_Open_USB(void) {
    Output& o = out();
    o.label.clear();
    return o.port.open(o.target, false, kConnectMs) ? 0 : -1;
}

int LK_Close_USB(void) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return -1;
    }
    o.port.close();
    return 0;
}

int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed, int orientation,
                    int /*option*/, int copies) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return -1;
    }
    o.copies = copies;
    o.width = width;
    o.length = length;
    // Media kind 1 senses black marks (24 dots long), any other the gaps between labels.
    o.label = "\nN\nq" + std::to_string(width) + "\nQ" + std::to_string(length) +
              (mediaKind == 1 ? ",B24" : ",24") + "\nD" + std::to_string(density) + "\nS" +
              std::to_string(speed) + "\n" + (orientation == 1 ? "ZB" : "ZT") + "\n";
    return 0;
}

int LK_ReadStatus(unsigned* status) {
    Output& o = out();
    if (!o.port.isOpen() || status == nullptr) {
        return -1;
    }
    *status = 0;
    if (!o.port.isSocket()) {
        return 0;
    }
    if (!o.port.write("^ee\n")) {
        return -1;
    }
    // The two digits of the error report; nothing when the printer says nothing in time.
    const std::string line = o.port.readLine(kAnswerMs);
    const std::string code = line.size() >= 2 ? line.substr(0, 2) : std::string();
    if (code == devctl::epl2::kPaperOut) {
        *status = 0x02;
    } else if (!code.empty() && code != devctl::epl2::kNoError) {
        *status = 0x02 | static_cast<unsigned>(std::strtoul(code.c_str(), nullptr, 10)) << 8;
    }
    return 0;
}

int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                        const char* face, const char* text) {
    Output& o = out();
    if (!o.port.isOpen() || face == nullptr || text == nullptr ||
        (rotation != 0 && rotation != 90)) {
        return -1;
    }
    if (*text == '\0') {
        return 0;
    }
    const auto line = devctl::raster::renderText(text, face, height, bold != 0, underline != 0);
    if (!line) {
        return -2;
    }
    if (rotation == 0) {
        addGraphic(o, x, y, *line);
        return 0;
    }
    devctl::raster::Bitmap turned = devctl::raster::rotate90(*line);
    const int top = y - turned.height;
    addGraphic(o, x, top, std::move(turned));
    return 0;
}

int LK_DrawBMP(int x, int y, const char* path) {
    Output& o = out();
    if (!o.port.isOpen() || path == nullptr) {
        return -1;
    }
    const auto picture = devctl::raster::readBmpFile(path);
    if (!picture) {
        return -2;
    }
    addGraphic(o, x, y, *picture);
    return 0;
}

int LK_StartPrint(void) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return -1;
    }
    o.label += 'P';
    o.label += std::to_string(o.copies);
    o.label += '\n';
    const bool ok = o.port.write(o.label);
    o.label.clear();
    return ok ? 0 : -3;
}

} // extern "C"
