#pragma once

#include "core/qt/module_page.h"
#include "devices/eater/module.h"
#include "devices/eater/qt/deposit_socket.h"
#include "devices/printer/qt/qt_page_printer.h"

#include <array>
#include <memory>

namespace devctl::eater {

// tabTicketSave: the deposit link's state and the receipt of the last deposit. The buttons of the
// ticket machines' forwarder share the page and stay disabled until the forwarder is built. The
// page gives its module the link's socket and the page printer of the receipts.
class EaterPage final : public ModulePage {
  public:
    EaterPage(EaterModule& module, QWidget* parent);
    void refresh() override;

    QLabel* labSaveTicket;
    QLabel* labReceipt;
    std::array<QPushButton*, 4> forwarderButtons{};
    std::shared_ptr<QtDepositSocket> socket;
    std::shared_ptr<printer::QtPagePrinter> pagePrinter;

  private:
    EaterModule& module_;
};

} // namespace devctl::eater
