#pragma once

// The card dispenser as a module of the program: its slot, its settings section (the card key),
// its front-end commands, its duties on the status loop and its status label.

#include "core/module.h"
#include "devices/dispenser/card_key.h"
#include "devices/dispenser/operations.h"

namespace devctl::dispenser {

inline constexpr int kSlotKind = 1;

class DispenserModule final : public Module {
  public:
    explicit DispenserModule(ModuleEnv& env);

    std::string_view name() const override { return "dispenser"; }
    void loadSettings(const IniFile& ini) override;
    void setupCancelled() override;
    int slotKind() const override { return kSlotKind; }
    void attachSlot(SlotWriter writer) override { writer_ = std::move(writer); }
    void receive(int slot, std::string_view bytes) override;
    void slotOpened(int /*slot*/) override { dispenser_.slotOpened(); }
    std::optional<StatusLabel> statusLabel() const override;

    CardDispenser& dispenser() { return dispenser_; }
    const CardKeys& keys() const { return keys_; }

  private:
    ModuleEnv& env_;
    const bool& debug_;
    CardKeys keys_;
    SlotWriter writer_;
    bool suppressDump_ = false;
    CardDispenser dispenser_;
};

} // namespace devctl::dispenser
