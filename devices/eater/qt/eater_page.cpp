/*
 * Shows the deposit link's status and the last receipt on the tabTicketSave page. The page owns
 * the Qt socket and page printer that it shares with the module.
 */
#include "eater_page.h"

#include "core/qt/qtext.h"

namespace devctl::eater {

namespace {

const bool registered = registerPageFor<EaterPage, EaterModule>("tabTicketSave");

} // namespace

EaterPage::EaterPage(EaterModule& module, QWidget* parent)
    : ModulePage("tabTicketSave", parent), labSaveTicket(addLabel("labSaveTicket")),
      labReceipt(addLabel("labReceipt")), socket(std::make_shared<QtDepositSocket>(module.log())),
      pagePrinter(std::make_shared<printer::QtPagePrinter>()), module_(module) {
    // Shared ownership lets the page and the module be destroyed in either order.
    module_.setSocket(socket);
    module_.setPagePrinter(pagePrinter);
}

void EaterPage::refresh() {
    if (const auto label = module_.statusLabel()) {
        showLabel(labSaveTicket, *label);
    }
    const ReceiptData& r = module_.link().receipt();
    const QString text =
        gbkQ("No=" + r.receiptNumber + "  Ticket=" + r.ticketCount + "  Time=" + r.receiptTime +
             "  Shop=" + r.shopName + "  Dev=" + r.deviceName);
    // The text is set only when it changes, so a refresh does not redraw an unchanged label.
    if (labReceipt->text() != text) {
        labReceipt->setText(text);
    }
}

} // namespace devctl::eater
