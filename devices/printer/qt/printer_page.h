#pragma once

#include "core/qt/module_page.h"
#include "devices/printer/module.h"
#include "devices/printer/qt/qt_page_printer.h"

namespace devctl::printer {

// tabTicketPrint: the printer's status label, the last status word of the label printer, the
// status check and the test print. The page gives its module the Qt page printer.
class PrinterPage final : public ModulePage {
  public:
    PrinterPage(PrinterModule& module, QWidget* parent);
    void refresh() override;

    QLabel* Label9;
    QLabel* lblPrintStatus;
    QPushButton* btnCheckPrinter;
    QPushButton* brnPrintTest;
    std::shared_ptr<QtPagePrinter> pagePrinter;

  private:
    PrinterModule& module_;
};

} // namespace devctl::printer
