#pragma once

// Devices whose modules are not built yet. Each keeps its operator page in place, with its test
// buttons disabled, until its own module takes its line in the program's module list.

#include "core/module.h"

#include <memory>
#include <utility>
#include <vector>

namespace devctl::pending {

struct PendingPage {
    const char* page;
    std::vector<const char*> buttons;
    // Captions that no language changes.
    std::vector<std::pair<const char*, const char*>> fixedCaptions;
};

class PendingDevice final : public Module {
  public:
    explicit PendingDevice(const PendingPage& page) : page_(page) {}

    std::string_view name() const override { return page_.page; }
    const PendingPage& page() const { return page_; }

  private:
    const PendingPage& page_;
};

std::unique_ptr<Module> ticketSaver(ModuleEnv& env);

} // namespace devctl::pending
