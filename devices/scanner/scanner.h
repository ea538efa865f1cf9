#pragma once

// The code scanner (or a serial card reader) on a slot of kind 2: every chunk it sends is one
// code, reported to the front-end as cmd 1 with the code as upper-case hexadecimal text.

#include "core/module.h"

#include <string>

namespace devctl::scanner {

inline constexpr int kSlotKind = 2;
// Its traffic shows in the debug view while this box is ticked.
inline constexpr const char* kDebugSwitch = "chkReadCard";

class Scanner final : public Module {
  public:
    explicit Scanner(ModuleEnv& env);

    std::string_view name() const override { return "scanner"; }
    int slotKind() const override { return kSlotKind; }
    void receive(int slot, std::string_view bytes) override;
    std::optional<StatusLabel> statusLabel() const override;

    // Any scanner data has arrived since the program started.
    bool seen() const { return seen_; }

  private:
    // cmd 1 with the code to the front-end.
    void report(const std::string& code);

    ModuleEnv& env_;
    const bool& debug_;
    bool seen_ = false;
};

} // namespace devctl::scanner
