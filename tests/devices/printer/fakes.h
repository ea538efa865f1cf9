#pragma once

// Recording stand-ins for the label printer library and the page printer.

#include "devices/printer/label_printer.h"
#include "devices/printer/page_printer.h"

#include <string>
#include <vector>

namespace devctl::printer::fake {

class RecordingLabelLib : public LabelPrinterLib {
  public:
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
    int LK_ReadStatus(std::uint32_t& s) override {
        log("status");
        s = status;
        return 0;
    }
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

    int openAnswer = 0;
    int setupAnswer = 0;
    int printAnswer = 0;
    std::uint32_t status = 0;
    std::vector<std::string> calls;
    std::vector<Text> texts;
    std::vector<Image> images;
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

    std::vector<std::string> printers() const override { return {"A", "B"}; }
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
    bool end() override { return !failEnd; }
    std::string error() const override { return " refused"; }

    bool refuse = false;
    bool failEnd = false;
    Resolution dpi{300, 300};
    std::vector<Job> jobs;
};

} // namespace devctl::printer::fake
