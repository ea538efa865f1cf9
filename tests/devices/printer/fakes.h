/*
 * Recording fakes of the three printer libraries and the page printer: each implements its
 * interface without touching hardware, writes down what it was asked to do, and answers from
 * fields a test can set. The label library keeps control calls as strings and its texts and images
 * as records. The wristband and OS-214 libraries send every call through CallLog, which records
 * one line and answers by the call's name. The page printer files each text and picture under the
 * job its latest accepted begin opened.
 */
#pragma once

// Recording stand-ins for the printer libraries and the page printer.

#include "devices/printer/label_printer.h"
#include "devices/printer/os214_printer.h"
#include "devices/printer/page_printer.h"
#include "devices/printer/wristband_printer.h"

#include <map>
#include <string>
#include <vector>

namespace devctl::printer::fake {

class RecordingLabelLib : public LabelPrinterLib {
  public:
    // The comma operator records "open" first and then returns openAnswer, so a test can make
    // opening fail and still see the attempt; close and print follow the same pattern.
    int LK_Open_USB() override { return log("open"), openAnswer; }
    int LK_Close_USB() override { return log("close"), 0; }
    int LK_SetupPrinter(int width, int length, int mediaKind, int density, int speed,
                        int orientation, int option, int copies) override {
        log("setup " + std::to_string(width) + "," + std::to_string(length) + "," +
            std::to_string(mediaKind) + "," + std::to_string(density) + "," +
            std::to_string(speed) + "," + std::to_string(orientation) + "," +
            std::to_string(option) + "," + std::to_string(copies));
        return setupAnswer;
    }
    // Records "status", hands back whatever the status field holds and always succeeds, so a test
    // drives printer states only through that field.
    int LK_ReadStatus(std::uint32_t& s) override {
        log("status");
        s = status;
        return 0;
    }
    // Texts and images are kept apart from calls, so calls holds only open, close, setup, status
    // and print, and shows nothing of where drawing fell among them.
    int LK_PrintWindowsFont(int x, int y, int rotation, int height, int bold, int underline,
                            const std::string& face, const std::string& text) override {
        texts.push_back({x, y, rotation, height, bold, underline, face, text});
        return 0;
    }
    int LK_DrawBMP(int x, int y, const std::string& path) override {
        images.push_back({x, y, path});
        return 0;
    }
    int LK_StartPrint() override { return log("print"), printAnswer; }

    struct Text {
        int x, y, rotation, height, bold, underline;
        std::string face, text;
    };
    struct Image {
        int x, y;
        std::string path;
    };
    void log(const std::string& c) { calls.push_back(c); }

    // The answers of open, setup and print; 0 by default, so every call succeeds unless a test
    // changes one.
    int openAnswer = 0;
    int setupAnswer = 0;
    int printAnswer = 0;
    std::uint32_t status = 0;
    std::vector<std::string> calls;
    std::vector<Text> texts;
    std::vector<Image> images;
};

// Every call as a line of text; `answers` makes a call (by its name) answer something else than
// success.
class CallLog {
  public:
    // Answers are looked up by the bare name, not the arguments: with answers["Set_PaperLength"] =
    // -3, call("Set_PaperLength", "1,600") records "Set_PaperLength 1,600" and returns -3, as does
    // every later call of that name.
    int call(const std::string& name, const std::string& args = "") {
        calls.push_back(args.empty() ? name : name + " " + args);
        const auto it = answers.find(name);
        return it == answers.end() ? 0 : it->second;
    }
    std::vector<std::string> calls;
    std::map<std::string, int> answers;
};

// Joins the values with commas and no spaces: {1, 600, 0} gives "1,600,0", and an empty list gives
// "".
inline std::string join(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += (out.empty() ? "" : ",") + std::to_string(v);
    }
    return out;
}

class RecordingWristbandLib : public WristbandPrinterLib, public CallLog {
  public:
    // A call answering 0 means success, so the fake returns nextHandle instead. A nonzero answer
    // configured for Comm_OpenPort comes back as the handle itself.
    int Comm_OpenPort(int kind, const std::string& model, const std::string& logFile) override {
        const int handle =
            call("Comm_OpenPort", std::to_string(kind) + "," + model + "," + logFile);
        return handle == 0 ? nextHandle : handle;
    }
    int Set_BasePara(int h, const std::array<int, 7>& p) override {
        return call("Set_BasePara", join({h, p[0], p[1], p[2], p[3], p[4], p[5], p[6]}));
    }
    int Set_PaperLength(int h, int length) override {
        return call("Set_PaperLength", join({h, length}));
    }
    int Set_OutPosition(int h, int position) override {
        return call("Set_OutPosition", join({h, position}));
    }
    int Prt_EnterLabelMode(int h, int a, int b, int c, int d, int e, int f) override {
        return call("Prt_EnterLabelMode", join({h, a, b, c, d, e, f}));
    }
    int printImage(int h, const std::string& path, int x, int y) override {
        return call("image", join({h, x, y}) + "," + path);
    }
    // The text is stored before the call is recorded, so it is kept even when "text" is set to
    // answer a failure.
    int printText(int h, const WristbandText& t) override {
        texts.push_back(t);
        return call("text", join({h, t.x, t.y, t.height, t.width, t.direction, t.bold, t.italic,
                                  t.underline}));
    }
    int Prt_EndLabelAndPrint(int h, int a, int b, int c) override {
        return call("Prt_EndLabelAndPrint", join({h, a, b, c}));
    }

    int nextHandle = 1; // what a successful opening answers
    std::vector<WristbandText> texts;
};

class RecordingOs214Lib : public Os214PrinterLib, public CallLog {
  public:
    // Records the call but always returns usbListed; an answer set for this name is ignored.
    int A_GetUSBBufferLen() override { return call("A_GetUSBBufferLen"), usbListed; }
    // The name is filled in before the call is recorded, so it is set even when A_EnumUSB answers
    // a failure.
    int A_EnumUSB(std::string& names) override {
        names = "OS-214 plus";
        return call("A_EnumUSB");
    }
    // Every index n gets the same name and device path.
    int A_GetUSBDeviceInfo(int n, std::string& name, std::string& path) override {
        name = "OS-214 plus";
        path = "/dev/usb/lp3";
        return call("A_GetUSBDeviceInfo", std::to_string(n));
    }
    int A_CreatePrn(int selection, const std::string& target) override {
        return call("A_CreatePrn", std::to_string(selection) + "," + target);
    }
    int A_Set_DebugDialog(int on) override { return call("A_Set_DebugDialog", join({on})); }
    int A_Set_Unit(char unit) override { return call("A_Set_Unit", std::string(1, unit)); }
    int A_Set_Syssetting(int a, int b, int c, int d, int e) override {
        return call("A_Set_Syssetting", join({a, b, c, d, e}));
    }
    int A_Set_Darkness(int heat) override { return call("A_Set_Darkness", join({heat})); }
    int A_Del_Graphic(int memory, const std::string& name) override {
        return call("A_Del_Graphic", std::to_string(memory) + "," + name);
    }
    int A_Clear_Memory() override { return call("A_Clear_Memory"); }
    int A_WriteData(int immediate, const std::string& bytes) override {
        return call("A_WriteData", std::to_string(immediate) + "," + bytes);
    }
    // The face goes into faces and not into the call line, so tests check faces there.
    int A_Prn_Text_TrueType(int x, int y, int size, const std::string& face, int spin, int weight,
                            int italic, int underline, int strikeOut, const std::string& name,
                            const std::string& text, int memory) override {
        faces.push_back(face);
        return call("A_Prn_Text_TrueType",
                    join({x, y, size, spin, weight, italic, underline, strikeOut, memory}) + "," +
                        name + "," + text);
    }
    // The format character is appended as it is, between the numbers and the name.
    int A_Get_Graphic_ColorBMPEx(int x, int y, int w, int h, int rotate, int memory, char format,
                                 const std::string& name, const std::string& path) override {
        return call("A_Get_Graphic_ColorBMPEx",
                    join({x, y, w, h, rotate, memory}) + "," + format + "," + name + "," + path);
    }
    int A_Print_Out(int a, int b, int c, int d) override {
        return call("A_Print_Out", join({a, b, c, d}));
    }
    int A_ClosePrn() override { return call("A_ClosePrn"); }

    int usbListed = 0;
    std::vector<std::string> faces;
};

class RecordingPagePrinter : public PagePrinter {
  public:
    struct Text {
        std::string text;
        int size;
        double x, y;
        bool bold;
    };
    struct Picture {
        std::string path;
        int left, top, right, bottom;
    };
    struct Job {
        int printer;
        Orientation orientation;
        std::vector<Text> texts;
        std::vector<Picture> pictures;
    };

    // Always two printers, so only indices 0 and 1 name a listed queue.
    std::vector<std::string> printers() const override { return {"A", "B"}; }
    // A refused begin adds no job. Text and pictures go to jobs.back(), so they belong to the
    // latest accepted job.
    bool begin(int printerIndex, Orientation o) override {
        if (refuse) {
            return false;
        }
        jobs.push_back({printerIndex, o, {}, {}});
        return true;
    }
    Resolution resolution() const override { return dpi; }
    void PrintTextMM(const std::string& text, const std::string&, int size, double x, double y,
                     bool bold) override {
        jobs.back().texts.push_back({text, size, x, y, bold});
    }
    void drawPicture(const std::string& path, int l, int t, int r, int b) override {
        jobs.back().pictures.push_back({path, l, t, r, b});
    }
    // Ending only reports failEnd and leaves the recorded jobs as they are.
    bool end() override { return !failEnd; }
    // The same text whatever failed, whether begin was refused or end failed.
    std::string error() const override { return " refused"; }

    bool refuse = false;
    bool failEnd = false;
    Resolution dpi{300, 300};
    std::vector<Job> jobs;
};

} // namespace devctl::printer::fake
