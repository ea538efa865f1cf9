#pragma once

// The ordinary printing path (formats 1, 4 and 5, and the deposit receipt): a page on one of the
// installed printers, texts placed in millimetres and pictures in device pixels. The program
// prints through Qt PrintSupport on CUPS; tests record the calls or print to PDF.

#include <string>
#include <vector>

namespace devctl::printer {

enum class Orientation { Portrait, Landscape };

// Dots per inch of the selected printer, across and down.
struct Resolution {
    int x = 0;
    int y = 0;
};

class PagePrinter {
  public:
    virtual ~PagePrinter() = default;
    // The installed printers in the order of the setup lists.
    virtual std::vector<std::string> printers() const = 0;
    // Selects a printer by its index in printers(); -1 (or an index no longer installed) is the
    // system default printer. Then sets the orientation and begins the document. False, with
    // the reason in error(), when no document could be begun.
    virtual bool begin(int printerIndex, Orientation orientation) = 0;
    virtual Resolution resolution() const = 0;
    // Draws one line (GBK text) with its top-left corner at (x mm, y mm): the face and point
    // size, bold or regular. x is moved right by twice the font's average character width.
    virtual void PrintTextMM(const std::string& text, const std::string& face, int size, double xMm,
                             double yMm, bool bold) = 0;
    // Draws a picture file stretched into a rectangle of device pixels; a file that does not
    // load draws nothing.
    virtual void drawPicture(const std::string& path, int left, int top, int right, int bottom) = 0;
    // Ends the document and hands it to the spooler; true once the job was accepted.
    virtual bool end() = 0;
    virtual std::string error() const = 0;
};

// round(round(mm × dpi × 10000 / 25.4) / 10000), both roundings to the nearest integer with
// halves to even: the device-pixel position of a millimetre position.
int mmToDots(double mm, int dpi);

} // namespace devctl::printer
