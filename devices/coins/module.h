#pragma once

// The two modules of the 8-byte device family: the token seller (frame kind 3) and the coin
// deposit machine (frame kind 4). They share the protocol record, find each other through
// Module::meet and show on one operator page (tabCoinMach).

#include "core/module.h"
#include "devices/coins/deposit_state.h"
#include "devices/coins/saver.h"
#include "devices/coins/seller.h"

namespace devctl::coins {

inline constexpr int kSellerKind = 3;
inline constexpr int kSaverKind = 4;

class SaverModule;

class SellerModule final : public Module {
  public:
    explicit SellerModule(ModuleEnv& env);

    std::string_view name() const override { return "seller"; }
    // [ConfigComm3] Comm3TypeSub, [ConfigComm9] Comm9InCoinForm, [ConfigMachine] EnableNo_n
    // (read and written), [CoinSeller] TransSN (read; written at close).
    void loadSettings(const IniFile& ini) override;
    void saveSettings(IniFile& ini) const override;
    void shutdown(IniFile& ini) override;
    void meet(Module& other) override;
    int slotKind() const override { return kSellerKind; }
    void attachSlot(SlotWriter writer) override { seller_.record().attach(std::move(writer)); }
    void receive(int slot, std::string_view bytes) override;
    std::string slotNote() const override;
    std::optional<StatusLabel> statusLabel() const override;

    TokenSeller& seller() { return seller_; }
    SaverModule* saver() const { return saver_; }

  private:
    ModuleEnv& env_;
    TokenSeller seller_;
    SaverModule* saver_ = nullptr;
};

class SaverModule final : public Module {
  public:
    explicit SaverModule(ModuleEnv& env);

    std::string_view name() const override { return "saver"; }
    // [ConfigComm3] Comm3TypeSub, read only (the seller writes it).
    void loadSettings(const IniFile& ini) override;
    void meet(Module& other) override;
    int slotKind() const override { return kSaverKind; }
    void attachSlot(SlotWriter writer) override { saver_.record().attach(std::move(writer)); }
    void receive(int slot, std::string_view bytes) override;
    std::optional<StatusLabel> statusLabel() const override;

    CoinSaver& saver() { return saver_; }
    const DepositStore& store() const { return store_; }

  private:
    ModuleEnv& env_;
    DepositStore store_;
    CoinSaver saver_;
};

} // namespace devctl::coins
