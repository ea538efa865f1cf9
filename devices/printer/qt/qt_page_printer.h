#pragma once

// Page printing on Qt PrintSupport: the installed printers are the CUPS queues, a page is a
// QPrinter document drawn with QPainter. A job counts as printed only once CUPS holds it.

#include "devices/printer/page_printer.h"

#include <QPainter>
#include <QPrinter>
#include <memory>
#include <optional>

namespace devctl::printer {

class QtPagePrinter final : public PagePrinter {
  public:
    std::vector<std::string> printers() const override;
    bool begin(int printerIndex, Orientation orientation) override;
    Resolution resolution() const override;
    void PrintTextMM(const std::string& text, const std::string& face, int size, double xMm,
                     double yMm, bool bold) override;
    void drawPicture(const std::string& path, int left, int top, int right, int bottom) override;
    bool end() override;
    std::string error() const override { return error_; }
    // The CUPS job of the last document handed to a queue; 0 for none.
    int job() const { return job_; }

    // Every document goes to this PDF file at this resolution instead of a printer (tests and
    // the operator's look at a layout); an empty path prints again.
    void setPdfOutput(const std::string& path, int dpi);

  private:
    bool fail(const std::string& error);

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::string queue_;          // the CUPS queue of the current document
    std::optional<int> lastJob_; // its newest job before the document
    std::string pdfPath_;
    int pdfDpi_ = 300;
    std::string error_;
    int job_ = 0;
};

} // namespace devctl::printer
