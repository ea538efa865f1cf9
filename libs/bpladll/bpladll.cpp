#include "bpladll.h"

#include "libs/bpladll/zpl.h"
#include "libs/printer_common/port.h"
#include "libs/printer_common/text_render.h"

#include <cstring>
#include <map>
#include <string>

namespace {

// Answers of the calls.
constexpr int kNoPort = -1;
constexpr int kBadRecord = -2;
constexpr int kUnreachable = -3;
constexpr int kWriteFailed = -4;
constexpr int kNotAPicture = -5;
constexpr int kNoFont = -6;
constexpr int kNotInLabel = -7;

constexpr int kPrinterByModel = 3;

struct Job {
    std::string target;
    std::string darkness; // ~ commands go ahead of the label
    std::string tearOff;
    std::string settings;
    std::string paperLength;
    std::string label; // from the label start on
    bool inLabel = false;
};

struct Library {
    std::string output;
    std::map<int, Job> ports;
    int lastHandle = 0;
};

Library& lib() {
    static Library l;
    return l;
}

Job* job(int handle) {
    const auto it = lib().ports.find(handle);
    return it == lib().ports.end() ? nullptr : &it->second;
}

// The text of a fixed-size field: up to its first NUL.
std::string field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

std::string choice(int value, const char* names, const char* fallback) {
    return value >= 0 && static_cast<std::size_t>(value) < std::strlen(names)
               ? std::string(1, names[value])
               : std::string(fallback);
}

int addImage(Job& j, const BPLA_Image& r) {
    const auto picture = devctl::raster::readBmpFile(field(r.path, sizeof r.path));
    if (!picture) {
        return kNotAPicture;
    }
    j.label += devctl::zpl::graphicField(r.x, r.y, *picture);
    return 0;
}

int addText(Job& j, const BPLA_TrueType& r) {
    if (r.text == nullptr || r.height <= 0 || r.direction < 0 || r.direction > 3) {
        return kBadRecord;
    }
    if (*r.text == '\0') {
        return 0;
    }
    const auto line = devctl::raster::renderText(r.text, field(r.face, sizeof r.face), r.height,
                                                 r.bold != 0, r.underline != 0);
    if (!line) {
        return kNoFont;
    }
    // Quarter turns counter-clockwise of each direction.
    constexpr int kTurns[] = {0, 1, 3, 2};
    j.label +=
        devctl::zpl::graphicField(r.x, r.y, devctl::raster::turned(*line, kTurns[r.direction]));
    return 0;
}

} // namespace

extern "C" {

int BPLA_SetOutput(const char* target) {
    lib().output = target == nullptr ? "" : target;
    return 0;
}

int Comm_OpenPort(int kind, const BPLA_Port* port, int portSize, int /*flags*/,
                  const char* /*logFile*/) {
    if (kind != kPrinterByModel || port == nullptr || portSize != sizeof(BPLA_Port) ||
        field(port->model, sizeof port->model).empty()) {
        return kBadRecord;
    }
    std::string target = lib().output;
    if (target.empty()) {
        const auto found = devctl::printport::usbPrinters("SNBC");
        if (found.empty()) {
            return kUnreachable;
        }
        target = found.front().path;
    }
    devctl::printport::Port probe;
    if (!probe.open(target)) {
        return kUnreachable;
    }
    const int handle = ++lib().lastHandle;
    lib().ports[handle].target = target;
    return handle;
}

int Set_BasePara(int handle, const BPLA_BasePara* p, int size) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    if (p == nullptr || size != sizeof(BPLA_BasePara)) {
        return kBadRecord;
    }
    j->darkness = "~SD" +
                  std::to_string(p->darkness < 0    ? 0
                                 : p->darkness > 30 ? 30
                                                    : p->darkness) +
                  "\n";
    j->settings = "^MT" + choice(p->printMethod, "DT", "D") + "^PM" + choice(p->mirror, "NY", "N") +
                  "^PR" + std::to_string(p->speed) + "^MN" + choice(p->media, "YMN", "Y") + "^MM" +
                  choice(p->printMode, "TPC", "T") + "^PO" + choice(p->inverted, "NI", "N") + "\n";
    return 0;
}

int Set_PaperLength(int handle, int length) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    j->paperLength = "^LL" + std::to_string(length) + "\n";
    return 0;
}

int Set_OutPosition(int handle, int position) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    j->tearOff = "~TA" + std::to_string(position) + "\n";
    return 0;
}

int Prt_EnterLabelMode(int handle, int direction, int length, int homeX, int homeY, int /*mirror*/,
                       int /*gap*/) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    j->inLabel = true;
    j->label = "^LH" + std::to_string(homeX) + "," + std::to_string(homeY) + "^LL" +
               std::to_string(length) + (direction == 1 ? "^POI" : "") + "\n";
    return 0;
}

int Prt_LabelPrintSetting(int handle, int kind, const void* record, int size, int /*flags*/) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    if (!j->inLabel) {
        return kNotInLabel;
    }
    if (kind == BPLA_IMAGE && record != nullptr && size == sizeof(BPLA_Image)) {
        return addImage(*j, *static_cast<const BPLA_Image*>(record));
    }
    if (kind == BPLA_TRUETYPE && record != nullptr && size == sizeof(BPLA_TrueType)) {
        return addText(*j, *static_cast<const BPLA_TrueType*>(record));
    }
    return kBadRecord;
}

int Prt_EndLabelAndPrint(int handle, int copies, int /*pause*/, int /*cut*/) {
    Job* j = job(handle);
    if (j == nullptr) {
        return kNoPort;
    }
    if (!j->inLabel) {
        return kNotInLabel;
    }
    const std::string bytes = j->tearOff + j->darkness + "^XA\n" + j->settings + j->paperLength +
                              j->label + "^PQ" + std::to_string(copies < 1 ? 1 : copies) +
                              "\n^XZ\n";
    j->inLabel = false;
    j->label.clear();
    devctl::printport::Port out;
    if (!out.open(j->target)) {
        return kUnreachable;
    }
    return out.write(bytes) ? 0 : kWriteFailed;
}

} // extern "C"
