#pragma once

#include "core/qt/module_page.h"
#include "devices/iccard/module.h"

namespace devctl::iccard {

// tabCardReader: the CSN and the card number of the card on the contactless reader, and the
// reader test.
class ReaderPage final : public ModulePage {
  public:
    ReaderPage(ReaderModule& module, QWidget* parent);
    void refresh() override;

    QLabel* labCardCSN;
    QLabel* labCardNo;
    QPushButton* btnReader;

  private:
    ReaderModule& module_;
};

} // namespace devctl::iccard
