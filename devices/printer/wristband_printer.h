#pragma once

// The calls of the BTP-L525 wristband printer library, as the SNBC wristband makes them. The
// program binds the library's exported functions (libs/bpladll), which take the records as the
// library lays them out; tests record the calls.

#include <array>
#include <string>

namespace devctl::printer {

// One line of text of a wristband.
struct WristbandText {
    std::string text; // GBK
    int x = 0;
    int y = 0;
    std::string face; // GBK
    int height = 0;
    int width = 0;
    int direction = 0;
    int bold = 0;
    int italic = 0;
    int underline = 0;
};

class WristbandPrinterLib {
  public:
    virtual ~WristbandPrinterLib() = default;
    // Where the wristbands go: "host:port" of a raw TCP printer, or a device file or file path;
    // empty: the first SNBC printer on USB.
    virtual void setOutput(const std::string& /*target*/) {}
    // The port handle (the port record: kind 1, number -1, the model), negative on failure.
    virtual int Comm_OpenPort(int kind, const std::string& model, const std::string& logFile) = 0;
    // The others answer 0 on success.
    virtual int Set_BasePara(int handle, const std::array<int, 7>& para) = 0;
    virtual int Set_PaperLength(int handle, int length) = 0;
    virtual int Set_OutPosition(int handle, int position) = 0;
    virtual int Prt_EnterLabelMode(int handle, int direction, int length, int homeX, int homeY,
                                   int mirror, int gap) = 0;
    // Prt_LabelPrintSetting with the image record (kind 30) and with a text record (kind 33).
    virtual int printImage(int handle, const std::string& path, int x, int y) = 0;
    virtual int printText(int handle, const WristbandText& text) = 0;
    virtual int Prt_EndLabelAndPrint(int handle, int copies, int pause, int cut) = 0;
};

// The library's exported functions.
WristbandPrinterLib& bpladllLibrary();

} // namespace devctl::printer
