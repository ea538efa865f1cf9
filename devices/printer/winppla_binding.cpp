#include "devices/printer/os214_printer.h"
#include "libs/winppla/winppla.h"

#include <cstring>

namespace devctl::printer {

namespace {

// The library's buffers for names and paths.
constexpr int kBufferBytes = 128;

// The calls go to the library's exported functions; the listed printer is set before each
// listing.
class WinpplaLibrary final : public Os214PrinterLib {
  public:
    void setOutput(const std::string& target) override { output_ = target; }
    int A_GetUSBBufferLen() override {
        ::A_SetOutput(output_.c_str());
        return ::A_GetUSBBufferLen();
    }
    int A_EnumUSB(std::string& names) override {
        char buf[kBufferBytes] = {};
        const int rc = ::A_EnumUSB(buf);
        names.assign(buf, strnlen(buf, sizeof buf));
        return rc;
    }
    int A_GetUSBDeviceInfo(int n, std::string& name, std::string& path) override {
        char nameBuf[kBufferBytes] = {};
        char pathBuf[kBufferBytes] = {};
        int nameLen = kBufferBytes;
        int pathLen = kBufferBytes;
        const int rc = ::A_GetUSBDeviceInfo(n, nameBuf, &nameLen, pathBuf, &pathLen);
        name.assign(nameBuf, strnlen(nameBuf, sizeof nameBuf));
        path.assign(pathBuf, strnlen(pathBuf, sizeof pathBuf));
        return rc;
    }
    int A_CreatePrn(int selection, const std::string& target) override {
        return ::A_CreatePrn(selection, target.c_str());
    }
    int A_Set_DebugDialog(int on) override { return ::A_Set_DebugDialog(on); }
    int A_Set_Unit(char unit) override { return ::A_Set_Unit(unit); }
    int A_Set_Syssetting(int transfer, int cutPeel, int length, int zero, int pause) override {
        return ::A_Set_Syssetting(transfer, cutPeel, length, zero, pause);
    }
    int A_Set_Darkness(int heat) override { return ::A_Set_Darkness(heat); }
    int A_Del_Graphic(int memory, const std::string& name) override {
        return ::A_Del_Graphic(memory, name.c_str());
    }
    int A_Clear_Memory() override { return ::A_Clear_Memory(); }
    int A_WriteData(int immediate, const std::string& bytes) override {
        return ::A_WriteData(immediate, bytes.data(), static_cast<int>(bytes.size()));
    }
    int A_Prn_Text_TrueType(int x, int y, int size, const std::string& face, int spin, int weight,
                            int italic, int underline, int strikeOut, const std::string& name,
                            const std::string& text, int memory) override {
        return ::A_Prn_Text_TrueType(x, y, size, face.c_str(), spin, weight, italic, underline,
                                     strikeOut, name.c_str(), text.c_str(), memory);
    }
    int A_Get_Graphic_ColorBMPEx(int x, int y, int width, int height, int rotate, int memory,
                                 char format, const std::string& name,
                                 const std::string& path) override {
        return ::A_Get_Graphic_ColorBMPEx(x, y, width, height, rotate, memory, format, name.c_str(),
                                          path.c_str());
    }
    int A_Print_Out(int width, int height, int copies, int amount) override {
        return ::A_Print_Out(width, height, copies, amount);
    }
    int A_ClosePrn() override { return ::A_ClosePrn(); }

  private:
    std::string output_;
};

} // namespace

Os214PrinterLib& winpplaLibrary() {
    static WinpplaLibrary library;
    return library;
}

} // namespace devctl::printer
