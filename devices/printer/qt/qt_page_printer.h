#pragma once

// Page printing on Qt PrintSupport: the installed printers are the CUPS queues, a page is a
// QPrinter document drawn with QPainter. A document the queue took counts as printed unless CUPS
// reports its job aborted or cancelled.

#include "devices/printer/page_printer.h"

#include <QPainter>
#include <QPrinter>
#include <cups/ipp.h>
#include <functional>
#include <memory>
#include <optional>

namespace devctl::printer {

// Whether a document a queue took was printed, from the queue's newest job id before and after it
// (nothing when CUPS did not list the jobs) and the state CUPS gives a job. Only a new job that
// CUPS aborted or cancelled was not printed. A job missing from the list is no failure: a
// scheduler that keeps no job history forgets a job once done, and a ticket reported unprinted
// would be printed a second time.
bool documentPrinted(std::optional<int> before, std::optional<int> after,
                     const std::function<ipp_jstate_t(int job)>& stateOf);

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
    // The CUPS job of the last document handed to a queue; 0 for none or when the queue's job
    // list did not show it.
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
