#pragma once

#include "core/qt/module_page.h"
#include "devices/scanner/scanner.h"

namespace devctl::scanner {

// tabScanCard: the status label of the scanner. The card readers have a page of their own
// (devices/iccard), with the reader test.
class ScannerPage final : public ModulePage {
  public:
    ScannerPage(Scanner& scanner, QWidget* parent);
    void refresh() override;

    QLabel* Label11;

  private:
    Scanner& scanner_;
};

} // namespace devctl::scanner
