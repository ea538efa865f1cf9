#include "printer_page.h"

namespace devctl::printer {

namespace {

const bool registered = registerPageFor<PrinterPage, PrinterModule>("tabTicketPrint");

} // namespace

PrinterPage::PrinterPage(PrinterModule& module, QWidget* parent)
    : ModulePage("tabTicketPrint", parent), Label9(addLabel("Label9")),
      lblPrintStatus(addLabel("lblPrintStatus")), btnCheckPrinter(addButton("btnCheckPrinter")),
      brnPrintTest(addButton("brnPrintTest")), pagePrinter(std::make_shared<QtPagePrinter>()),
      module_(module) {
    module_.setPagePrinter(pagePrinter);
    connect(btnCheckPrinter, &QPushButton::clicked, this,
            [this] { module_.btnCheckPrinterClick(); });
    connect(brnPrintTest, &QPushButton::clicked, this, [this] { module_.brnPrintTestClick(); });
}

void PrinterPage::refresh() {
    if (const auto label = module_.statusLabel()) {
        showLabel(Label9, *label);
    }
    lblPrintStatus->setText(QString::fromStdString(module_.statusWord()));
}

} // namespace devctl::printer
