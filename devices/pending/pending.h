#pragma once

// Devices whose modules are not built yet. Each keeps its operator page in place, with its
// status labels and its test buttons disabled, until its own module takes its line in the
// program's module list.

#include "core/module.h"

#include <functional>
#include <string>
#include <vector>

namespace devctl::pending {

struct PendingLabel {
    const char* control;
    std::function<StatusLabel(const ModuleEnv&)> text; // empty: the label stays blank
};

struct PendingPage {
    const char* page;
    std::vector<PendingLabel> labels;
    std::vector<const char*> buttons;
    // Captions that no language changes.
    std::vector<std::pair<const char*, const char*>> fixedCaptions;
    // Disabled check boxes (name, caption) in rows of their own.
    std::vector<std::vector<std::pair<const char*, const char*>>> checkRows;
};

class PendingDevice final : public Module {
  public:
    PendingDevice(ModuleEnv& env, const PendingPage& page) : env_(env), page_(page) {}

    std::string_view name() const override { return page_.page; }
    const PendingPage& page() const { return page_; }
    StatusLabel label(const PendingLabel& l) const { return l.text ? l.text(env_) : StatusLabel{}; }

  private:
    const ModuleEnv& env_;
    const PendingPage& page_;
};

std::unique_ptr<Module> ioController(ModuleEnv& env);

} // namespace devctl::pending
