#include "devices/printer/wristband_printer.h"
#include "libs/bpladll/bpladll.h"

#include <algorithm>
#include <cstring>

namespace devctl::printer {

namespace {

template <std::size_t N> void copyText(char (&to)[N], const std::string& from) {
    std::memset(to, 0, N);
    std::memcpy(to, from.data(), std::min(from.size(), N - 1));
}

// The calls go to the library's exported functions with its records; the output is set before
// each port opening.
class BpladllLibrary final : public WristbandPrinterLib {
  public:
    void setOutput(const std::string& target) override { output_ = target; }
    int Comm_OpenPort(int kind, const std::string& model, const std::string& logFile) override {
        ::BPLA_SetOutput(output_.c_str());
        BPLA_Port port{};
        port.kind = 1;
        port.number = -1;
        copyText(port.model, model);
        return ::Comm_OpenPort(kind, &port, sizeof port, 0, logFile.c_str());
    }
    int Set_BasePara(int handle, const std::array<int, 7>& v) override {
        const BPLA_BasePara para{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
        return ::Set_BasePara(handle, &para, sizeof para);
    }
    int Set_PaperLength(int handle, int length) override {
        return ::Set_PaperLength(handle, length);
    }
    int Set_OutPosition(int handle, int position) override {
        return ::Set_OutPosition(handle, position);
    }
    int Prt_EnterLabelMode(int handle, int direction, int length, int homeX, int homeY, int mirror,
                           int gap) override {
        return ::Prt_EnterLabelMode(handle, direction, length, homeX, homeY, mirror, gap);
    }
    int printImage(int handle, const std::string& path, int x, int y) override {
        BPLA_Image image{};
        copyText(image.path, path);
        image.x = x;
        image.y = y;
        return ::Prt_LabelPrintSetting(handle, BPLA_IMAGE, &image, sizeof image, 0);
    }
    int printText(int handle, const WristbandText& t) override {
        // The record points at a copy of the text made for this call only.
        const std::string text = t.text;
        BPLA_TrueType record{};
        record.text = text.c_str();
        record.x = t.x;
        record.y = t.y;
        copyText(record.face, t.face);
        record.height = t.height;
        record.width = t.width;
        record.direction = t.direction;
        record.bold = t.bold;
        record.italic = t.italic;
        record.underline = t.underline;
        return ::Prt_LabelPrintSetting(handle, BPLA_TRUETYPE, &record, sizeof record, 0);
    }
    int Prt_EndLabelAndPrint(int handle, int copies, int pause, int cut) override {
        return ::Prt_EndLabelAndPrint(handle, copies, pause, cut);
    }

  private:
    std::string output_;
};

} // namespace

WristbandPrinterLib& bpladllLibrary() {
    static BpladllLibrary library;
    return library;
}

} // namespace devctl::printer
