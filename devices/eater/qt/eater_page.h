#pragma once

#include "core/qt/module_page.h"
#include "devices/eater/module.h"
#include "devices/eater/qt/deposit_socket.h"
#include "devices/printer/qt/qt_page_printer.h"

#include <memory>

namespace devctl::eater {

// tabTicketSave: the deposit link's state and the receipt of the last deposit (the ticket
// machines' forwarder has a page of its own, tabTicketer). The page gives its module the link's
// socket and the page printer of the receipts.
class EaterPage final : public ModulePage {
  public:
    EaterPage(EaterModule& module, QWidget* parent);
    void refresh() override;

    QLabel* labSaveTicket;
    QLabel* labReceipt;
    std::shared_ptr<QtDepositSocket> socket;
    std::shared_ptr<printer::QtPagePrinter> pagePrinter;

  private:
    EaterModule& module_;
};

} // namespace devctl::eater
