#include "qt_page_printer.h"

#include "core/codec.h"
#include "core/qt/qtext.h"

#include <QFontMetrics>
#include <QImage>
#include <QPrinterInfo>
#include <cmath>
#include <cups/cups.h>

namespace devctl::printer {

namespace {

// The newest job id of a CUPS queue, or nothing when CUPS does not answer for it.
std::optional<int> newestJob(const std::string& queue) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs(&jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    if (n < 0) {
        return std::nullopt;
    }
    int newest = 0;
    for (int i = 0; i < n; ++i) {
        newest = std::max(newest, jobs[i].id);
    }
    cupsFreeJobs(n, jobs);
    return newest;
}

// The state of a job of a queue; 0 when CUPS does not know it.
ipp_jstate_t jobState(const std::string& queue, int id) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs(&jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    auto state = static_cast<ipp_jstate_t>(0);
    for (int i = 0; i < n; ++i) {
        if (jobs[i].id == id) {
            state = jobs[i].state;
        }
    }
    cupsFreeJobs(n, jobs);
    return state;
}

// Whether the queue takes jobs at all: a refusing queue lets the document end without error.
bool acceptsJobs(const std::string& queue) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) {
        return false;
    }
    const char* v = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const bool accepting = v == nullptr || std::string_view(v) != "false";
    cupsFreeDests(1, dest);
    return accepting;
}

// The queue's default resolution in dots per inch, 0 when CUPS does not tell one (a queue
// without a driver). Qt would otherwise draw at 1200 dots per inch whatever the printer has.
int defaultResolution(const std::string& queue) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) {
        return 0;
    }
    int dpi = 0;
    if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
        if (ipp_attribute_t* a =
                cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int x = ippGetResolution(a, 0, &y, &units);
            dpi = units == IPP_RES_PER_CM ? static_cast<int>(std::lround(x * 2.54)) : x;
        }
        cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
    return dpi;
}

} // namespace

bool documentPrinted(std::optional<int> before, std::optional<int> after,
                     const std::function<ipp_jstate_t(int job)>& stateOf) {
    if (!before || !after || *after <= *before) {
        return true;
    }
    const ipp_jstate_t state = stateOf(*after);
    return state != IPP_JSTATE_ABORTED && state != IPP_JSTATE_CANCELED;
}

std::vector<std::string> QtPagePrinter::printers() const {
    std::vector<std::string> names;
    for (const QString& n : QPrinterInfo::availablePrinterNames()) {
        names.push_back(qGbk(n));
    }
    return names;
}

void QtPagePrinter::setPdfOutput(const std::string& path, int dpi) {
    pdfPath_ = path;
    pdfDpi_ = dpi;
}

bool QtPagePrinter::fail(const std::string& error) {
    error_ = error;
    painter_.reset();
    printer_.reset();
    return false;
}

bool QtPagePrinter::begin(int printerIndex, Orientation orientation) {
    error_.clear();
    lastJob_.reset();
    queue_.clear();
    if (pdfPath_.empty()) {
        // An unknown name would silently keep another printer: choose from the installed list.
        const QStringList names = QPrinterInfo::availablePrinterNames();
        const QPrinterInfo info = printerIndex >= 0 && printerIndex < names.size()
                                      ? QPrinterInfo::printerInfo(names[printerIndex])
                                      : QPrinterInfo::defaultPrinter();
        if (info.isNull()) {
            return fail(" no printer installed");
        }
        queue_ = info.printerName().toStdString();
        if (!acceptsJobs(queue_)) {
            return fail(" printer " + qGbk(info.printerName()) + " refuses jobs");
        }
        lastJob_ = newestJob(queue_);
        printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        // The layouts size their pictures in the printer's dots.
        if (const int dpi = defaultResolution(queue_); dpi > 0) {
            printer_->setResolution(dpi);
        }
    } else {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setOutputFormat(QPrinter::PdfFormat);
        printer_->setOutputFileName(QString::fromStdString(pdfPath_));
        printer_->setResolution(pdfDpi_);
    }
    printer_->setColorMode(QPrinter::GrayScale);
    printer_->setPageOrientation(orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                       : QPageLayout::Portrait);
    printer_->setFullPage(true);
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) {
        return fail(" cannot begin a document");
    }
    return true;
}

Resolution QtPagePrinter::resolution() const {
    return printer_ ? Resolution{printer_->logicalDpiX(), printer_->logicalDpiY()} : Resolution{};
}

void QtPagePrinter::PrintTextMM(const std::string& text, const std::string& face, int size,
                                double xMm, double yMm, bool bold) {
    QFont font(gbkQ(face));
    font.setPointSize(size);
    font.setBold(bold);
    painter_->setFont(font);
    const QFontMetrics metrics(font, printer_.get());
    const Resolution dpi = resolution();
    const int x = mmToDots(xMm, dpi.x) + 2 * metrics.averageCharWidth();
    const int y = mmToDots(yMm, dpi.y);
    painter_->drawText(x, y + metrics.ascent(), gbkQ(text));
}

void QtPagePrinter::drawPicture(const std::string& path, int left, int top, int right, int bottom) {
    const QImage image(QString::fromStdString(path));
    if (!image.isNull()) {
        painter_->drawImage(QRect(left, top, right - left, bottom - top), image);
    }
}

bool QtPagePrinter::end() {
    if (!painter_ || !painter_->end()) {
        return fail(" the document could not be finished");
    }
    painter_.reset();
    printer_.reset();
    if (queue_.empty()) {
        return true;
    }
    // The spooler has the document once end() returned; its job, when the queue lists it, tells
    // whether CUPS gave up on it.
    const std::optional<int> job = newestJob(queue_);
    job_ = job && lastJob_ && *job > *lastJob_ ? *job : 0;
    if (!documentPrinted(lastJob_, job, [this](int id) { return jobState(queue_, id); })) {
        return fail(" the queue " + queue_ + " did not print job " + std::to_string(*job));
    }
    return true;
}

} // namespace devctl::printer
