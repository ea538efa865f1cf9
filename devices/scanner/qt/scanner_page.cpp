#include "scanner_page.h"

namespace devctl::scanner {

namespace {

const bool registered = registerPageFor<ScannerPage, Scanner>("scanner");

} // namespace

ScannerPage::ScannerPage(Scanner& scanner, QWidget* parent)
    : ModulePage("tabScanCard", parent), Label11(addLabel("Label11")), scanner_(scanner) {}

void ScannerPage::refresh() {
    if (const auto label = scanner_.statusLabel()) {
        showLabel(Label11, *label);
    }
}

} // namespace devctl::scanner
