#pragma once

#include "core/qt/module_page.h"
#include "devices/pending/pending.h"

namespace devctl::pending {

// The page of a device whose module is not built yet: its test buttons, disabled.
class PendingDevicePage final : public ModulePage {
  public:
    PendingDevicePage(const PendingDevice& device, QWidget* parent);
};

} // namespace devctl::pending
