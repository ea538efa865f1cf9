#pragma once

// The calls of the LK-B425 label printer library, as the forward and reverse ticket and the
// label printer status query make them. The program binds the library's exported functions
// (libs/lkbsdk_epl); tests record the calls.

#include <cstdint>
#include <string>

namespace devctl::printer {

class LabelPrinterLib {
  public:
    virtual ~LabelPrinterLib() = default;
    // Where the labels go: "host:port" of a raw TCP printer, or a device file or file path.
    virtual void setOutput(const std::string& /*target*/) {}
    // Every call answers 0 on success.
    virtual int LK_Open_USB() = 0;
    virtual int LK_Close_USB() = 0;
    virtual int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed,
                                int orientation, int option, int copies) = 0;
    virtual int LK_ReadStatus(std::uint32_t& status) = 0;
    // face and text are GBK.
    virtual int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                                    const std::string& face, const std::string& text) = 0;
    virtual int LK_DrawBMP(int x, int y, const std::string& path) = 0;
    virtual int LK_StartPrint() = 0;
};

// The library's exported functions.
LabelPrinterLib& lkbsdkLibrary();

} // namespace devctl::printer
