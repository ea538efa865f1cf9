#pragma once

// The calls of the OS-214 label printer library, as the label of format 3 makes them. The
// program binds the library's exported functions (libs/winppla); tests record the calls.

#include <string>

namespace devctl::printer {

class Os214PrinterLib {
  public:
    virtual ~Os214PrinterLib() = default;
    // The printer the library lists as its USB printer: "host:port" of a raw TCP printer or a
    // device file; empty: the Argox printers on USB.
    virtual void setOutput(const std::string& /*target*/) {}
    // Above 0 when a printer is listed.
    virtual int A_GetUSBBufferLen() = 0;
    // The listed printers' names (a 128-byte buffer).
    virtual int A_EnumUSB(std::string& names) = 0;
    // Name and path of printer n (1 the first; 128-byte buffers).
    virtual int A_GetUSBDeviceInfo(int n, std::string& name, std::string& path) = 0;
    // Opens the output: 12 a USB printer by its path, 0 a file. Above 0 on failure.
    virtual int A_CreatePrn(int selection, const std::string& target) = 0;
    virtual int A_Set_DebugDialog(int on) = 0;
    virtual int A_Set_Unit(char unit) = 0;
    virtual int A_Set_Syssetting(int transfer, int cutPeel, int length, int zero, int pause) = 0;
    virtual int A_Set_Darkness(int heat) = 0;
    virtual int A_Del_Graphic(int memory, const std::string& name) = 0;
    virtual int A_Clear_Memory() = 0;
    virtual int A_WriteData(int immediate, const std::string& bytes) = 0;
    // face and text are GBK.
    virtual int A_Prn_Text_TrueType(int x, int y, int size, const std::string& face, int spin,
                                    int weight, int italic, int underline, int strikeOut,
                                    const std::string& name, const std::string& text,
                                    int memory) = 0;
    virtual int A_Get_Graphic_ColorBMPEx(int x, int y, int width, int height, int rotate,
                                         int memory, char format, const std::string& name,
                                         const std::string& path) = 0;
    virtual int A_Print_Out(int width, int height, int copies, int amount) = 0;
    virtual int A_ClosePrn() = 0;
};

// The library's exported functions.
Os214PrinterLib& winpplaLibrary();

} // namespace devctl::printer
