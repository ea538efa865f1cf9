#pragma once

#include "core/qt/module_page.h"
#include "devices/scanner/scanner.h"

namespace devctl::scanner {

// tabScanCard: the status label of the scanner and the card readers, and the reader test button
// (enabled by the card readers).
class ScannerPage final : public ModulePage {
  public:
    ScannerPage(Scanner& scanner, QWidget* parent);
    void refresh() override;

    QLabel* Label11;
    QPushButton* btnReader;

  private:
    Scanner& scanner_;
};

} // namespace devctl::scanner
