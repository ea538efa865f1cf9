#include "winppla.h"

#include "libs/printer_common/port.h"
#include "libs/printer_common/text_render.h"
#include "libs/winppla/ppla.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using devctl::raster::Bitmap;
namespace ppla = devctl::ppla;
namespace printport = devctl::printport;

// A raw TCP printer gets this long to accept the connection.
constexpr int kConnectMs = 300;
constexpr int kEnumBytes = 128;
constexpr int kDefaultHeat = 10;
constexpr const char* kListedModel = "OS-214 plus";

struct Printer {
    std::string name;
    std::string path;
};

struct Output {
    std::string target; // A_SetOutput
    printport::Port port;
    std::string job;
    std::optional<ppla::Unit> unit; // nothing: dots
    int heat = kDefaultHeat;
    std::vector<ppla::Record> records;
};

Output& out() {
    static Output o;
    return o;
}

std::vector<Printer> listed() {
    if (!out().target.empty()) {
        return {{kListedModel, out().target}};
    }
    std::vector<Printer> found;
    for (const printport::UsbPrinter& p : printport::usbPrinters("Argox")) {
        found.push_back({p.model, p.path});
    }
    return found;
}

std::string enumText() {
    std::string text;
    for (const Printer& p : listed()) {
        text += (text.empty() ? "" : "\r\n") + p.name;
    }
    return text;
}

// Copies `s` cut to `*len` bytes with its NUL; sets *len to the characters written.
bool copyOut(const std::string& s, char* buf, int* len) {
    if (buf == nullptr || len == nullptr || *len <= 0) {
        return false;
    }
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(*len - 1));
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    *len = static_cast<int>(n);
    return true;
}

std::optional<char> module(int memMode) {
    if (memMode < 1 || memMode > 3) {
        return std::nullopt;
    }
    return static_cast<char>('A' + memMode - 1);
}

// (x, y) in the caller's unit as a record in the format's unit (0.1 mm for dots).
std::optional<ppla::Record> place(int x, int y, const std::string& name) {
    const Output& o = out();
    ppla::Record r{o.unit ? y : ppla::dotsToTenthMm(y), o.unit ? x : ppla::dotsToTenthMm(x), name};
    if (x < 0 || y < 0 || r.row > 9999 || r.column > 9999) {
        return std::nullopt;
    }
    return r;
}

// The text slanted right by a quarter of its height, its foot staying in place.
Bitmap slanted(const Bitmap& b) {
    const int lean = b.height / 4;
    Bitmap s = Bitmap::blank(b.width + lean, b.height);
    for (int y = 0; y < b.height; ++y) {
        const int shift = lean * (b.height - 1 - y) / std::max(1, b.height - 1);
        for (int x = 0; x < b.width; ++x) {
            if (b.at(x, y)) {
                s.set(x + shift, y);
            }
        }
    }
    return s;
}

// A rule through the middle of the text, a twentieth of its height thick.
void strikeOut(Bitmap& b) {
    const int thick = std::max(1, b.height / 20);
    for (int y = b.height / 2; y < b.height / 2 + thick && y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            b.set(x, y);
        }
    }
}

// Downloads the picture as `name` and places it at (x, y).
int addGraphic(int x, int y, int memMode, const char* idName, const Bitmap& b) {
    Output& o = out();
    const std::optional<char> m = module(memMode);
    const std::optional<ppla::Record> r = place(x, y, idName);
    if (!m || !r) {
        return A_ERR_ARGUMENT;
    }
    o.job += ppla::downloadCommand(*m, idName, b);
    o.records.push_back(*r);
    return 0;
}

} // namespace

extern "C" {

int A_SetOutput(const char* target) {
    out().target = target == nullptr ? "" : target;
    return 0;
}

int A_GetUSBBufferLen(void) {
    return static_cast<int>(enumText().size());
}

int A_EnumUSB(char* buf) {
    int len = kEnumBytes;
    return copyOut(enumText(), buf, &len) ? 0 : A_ERR_ARGUMENT;
}

int A_GetUSBDeviceInfo(int nPort, char* pDeviceName, int* pDeviceNameLen, char* pDevicePath,
                       int* pDevicePathLen) {
    const std::vector<Printer> printers = listed();
    if (nPort < 1 || static_cast<std::size_t>(nPort) > printers.size()) {
        return A_ERR_ARGUMENT;
    }
    const Printer& p = printers[static_cast<std::size_t>(nPort - 1)];
    if (pDeviceName == nullptr || pDeviceNameLen == nullptr || *pDeviceNameLen <= 0 ||
        pDevicePath == nullptr || pDevicePathLen == nullptr || *pDevicePathLen <= 0) {
        return A_ERR_ARGUMENT;
    }
    copyOut(p.name, pDeviceName, pDeviceNameLen);
    copyOut(p.path, pDevicePath, pDevicePathLen);
    return 0;
}

int A_CreatePrn(int selection, const char* filename) {
    Output& o = out();
    o.port.close();
    o.job.clear();
    o.records.clear();
    o.unit.reset();
    o.heat = kDefaultHeat;
    if (filename == nullptr || *filename == '\0') {
        return A_ERR_CREATE_ARG;
    }
    std::string target = filename;
    bool truncate = false;
    if (selection == 0) {
        // A file name with a colon is still a file.
        if (printport::isTcp(target)) {
            target = "./" + target;
        }
        truncate = true;
    } else if (selection == 13) {
        if (target[0] == '/' || target[0] == '.') {
            return A_ERR_CREATE_ARG;
        }
        if (target.find(':') == std::string::npos) {
            target += ":9100";
        }
    } else if (selection != 12) {
        return A_ERR_CREATE_ARG;
    }
    return o.port.open(target, truncate, kConnectMs) ? 0 : A_ERR_CREATE_OPEN;
}

int A_ClosePrn(void) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_ORDER;
    }
    o.port.close();
    o.job.clear();
    o.records.clear();
    return 0;
}

int A_Set_DebugDialog(int /*nEnable*/) {
    return 0;
}

int A_Set_Unit(char unit) {
    Output& o = out();
    if (!o.port.isOpen() || !o.records.empty()) {
        return A_ERR_ORDER;
    }
    if (unit != 'n' && unit != 'm') {
        return A_ERR_ARGUMENT;
    }
    o.unit = unit == 'n' ? ppla::Unit::Inch : ppla::Unit::Metric;
    o.job += ppla::unitCommand(*o.unit);
    return 0;
}

int A_Set_Syssetting(int transfer, int cut_peel, int length, int zero, int pause) {
    if (!out().port.isOpen()) {
        return A_ERR_ORDER;
    }
    return transfer < 0 || cut_peel < 0 || length < 0 || zero < 0 || pause < 0 ? A_ERR_ARGUMENT : 0;
}

int A_Set_Darkness(int heat) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_ORDER;
    }
    if (heat < 0 || heat > 30) {
        return A_ERR_ARGUMENT;
    }
    o.heat = heat;
    return 0;
}

int A_Del_Graphic(int mem_mode, const char* graphic) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_ORDER;
    }
    const std::optional<char> m = module(mem_mode);
    if (!m || graphic == nullptr) {
        return A_ERR_ARGUMENT;
    }
    if (std::strcmp(graphic, "*") == 0) {
        o.job += ppla::clearModuleCommand(*m);
        return 0;
    }
    if (!ppla::validName(graphic)) {
        return A_ERR_ARGUMENT;
    }
    o.job += ppla::deleteCommand(*m, graphic);
    return 0;
}

int A_Clear_Memory(void) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_ORDER;
    }
    o.job += ppla::clearMemoryCommand();
    return 0;
}

int A_WriteData(int IsImmediate, const char* pbuf, int length) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_ORDER;
    }
    if (pbuf == nullptr || length < 0) {
        return A_ERR_ARGUMENT;
    }
    const std::string_view bytes(pbuf, static_cast<std::size_t>(length));
    if (IsImmediate == 0) {
        o.job += bytes;
        return 0;
    }
    return o.port.write(bytes) ? 0 : A_ERR_PRINT;
}

int A_Prn_Text_TrueType(int x, int y, int FSize, const char* FType, int Fspin, int FWeight,
                        int FItalic, int FUnline, int FStrikeOut, const char* id_name,
                        const char* data, int mem_mode) {
    if (!out().port.isOpen()) {
        return A_ERR_ORDER;
    }
    if (FType == nullptr || data == nullptr || id_name == nullptr || !ppla::validName(id_name) ||
        FSize < 1 || FSize > 999 || Fspin < 1 || Fspin > 4) {
        return A_ERR_ARGUMENT;
    }
    if (*data == '\0') {
        return 0;
    }
    const int heightPx = (FSize * ppla::kDotsPerInch * 2 + 72) / (72 * 2);
    std::optional<Bitmap> text =
        devctl::raster::renderText(data, FType, heightPx, FWeight >= 700, FUnline != 0);
    if (!text || text->width <= 0 ||
        static_cast<long>(text->width) * text->height > devctl::raster::kMaxPixels) {
        return A_ERR_FONT;
    }
    if (FItalic != 0) {
        text = slanted(*text);
    }
    if (FStrikeOut != 0) {
        strikeOut(*text);
    }
    return addGraphic(x, y, mem_mode, id_name, devctl::raster::turned(*text, Fspin - 1));
}

int A_Get_Graphic_ColorBMPEx(int x, int y, int nWidth, int nHeight, int rotate, int mem_mode,
                             char format, const char* id_name, const char* filename) {
    if (!out().port.isOpen()) {
        return A_ERR_ORDER;
    }
    if (id_name == nullptr || filename == nullptr || !ppla::validName(id_name) ||
        (format != 'B' && format != 'b') || nWidth < 0 || nHeight < 0 || rotate < 0 || rotate > 3) {
        return A_ERR_ARGUMENT;
    }
    const std::optional<Bitmap> picture = devctl::raster::readBmpFile(filename);
    if (!picture) {
        return A_ERR_PICTURE;
    }
    const int w = nWidth == 0 ? picture->width : nWidth;
    const int h = nHeight == 0 ? picture->height : nHeight;
    if (static_cast<long>(w) * h > devctl::raster::kMaxPixels) {
        return A_ERR_ARGUMENT;
    }
    return addGraphic(x, y, mem_mode, id_name,
                      devctl::raster::turned(w == picture->width && h == picture->height
                                                 ? *picture
                                                 : devctl::raster::scaled(*picture, w, h),
                                             rotate));
}

int A_Print_Out(int width, int height, int copies, int amount) {
    Output& o = out();
    if (!o.port.isOpen()) {
        return A_ERR_PRINT;
    }
    if (width < 1 || width > 9 || height < 1 || height > 9 || copies < 1 || copies > 9999 ||
        amount < 1 || amount > 99) {
        return A_ERR_ARGUMENT;
    }
    ppla::Format f;
    f.unit = o.unit.value_or(ppla::Unit::Metric);
    f.dotWidth = width;
    f.dotHeight = height;
    f.heat = o.heat;
    f.amount = amount;
    f.copies = copies;
    f.records = std::move(o.records);
    o.records.clear();
    o.job += ppla::formatCommands(f);
    const bool ok = o.port.write(o.job);
    o.job.clear();
    return ok ? 0 : A_ERR_PRINT;
}

} // extern "C"
