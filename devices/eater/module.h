#pragma once

// The ticket eater as a module of the program: the eater's slot (frame kind 7), the deposit link
// to the deposit service on the front-end's connect schedule, the scanned codes the scanner
// hands on, and the deposit receipt.

#include "core/module.h"
#include "devices/eater/link.h"
#include "devices/printer/page_printer.h"

#include <memory>

namespace devctl::eater {

inline constexpr int kSlotKind = 7;

class EaterModule final : public Module {
  public:
    explicit EaterModule(ModuleEnv& env);
    ~EaterModule() override;
    EaterModule(const EaterModule&) = delete;
    EaterModule& operator=(const EaterModule&) = delete;

    std::string_view name() const override { return "tabTicketSave"; }
    int slotKind() const override { return kSlotKind; }
    void attachSlot(SlotWriter writer) override { link_.attachEater(std::move(writer)); }
    void receive(int slot, std::string_view bytes) override;
    // The deposit service's address and whether the link is up.
    std::optional<StatusLabel> statusLabel() const override;

    // The program's socket and page printer, given by the operator page, which may be destroyed
    // before or after the module.
    void setSocket(std::shared_ptr<DepositSocket> socket);
    void setPagePrinter(std::shared_ptr<printer::PagePrinter> page) { page_ = std::move(page); }

    DepositLink& link() { return link_; }
    Logger& log() const { return env_.log; }
    // Prints the receipt of the last "print"; false when none came out.
    bool printReceipt();

  private:
    ModuleEnv& env_;
    DepositLink link_;
    std::shared_ptr<DepositSocket> socket_;
    std::shared_ptr<printer::PagePrinter> page_;
};

} // namespace devctl::eater
