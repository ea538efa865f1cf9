#pragma once

#include "core/qt/module_page.h"
#include "devices/pending/pending.h"

#include <vector>

namespace devctl::pending {

// The page of a device whose module is not built yet: its labels, its test buttons disabled.
class PendingDevicePage final : public ModulePage {
  public:
    PendingDevicePage(PendingDevice& device, QWidget* parent);
    void refresh() override;

  private:
    PendingDevice& device_;
    std::vector<QLabel*> labels_;
};

} // namespace devctl::pending
