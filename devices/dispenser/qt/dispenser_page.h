#pragma once

#include "core/qt/module_page.h"
#include "devices/dispenser/module.h"

#include <array>

namespace devctl::dispenser {

// tabSaleCard: the dispenser's status label and its staff test buttons.
class DispenserPage final : public ModulePage {
  public:
    DispenserPage(DispenserModule& module, QWidget* parent);
    void refresh() override;

    QLabel* Label8;
    std::array<QPushButton*, kTestButtons.size()> testButtons{};

  private:
    DispenserModule& module_;
};

} // namespace devctl::dispenser
