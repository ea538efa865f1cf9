#include "eater_page.h"

#include "core/qt/qtext.h"

namespace devctl::eater {

namespace {

const bool registered = registerPageFor<EaterPage, EaterModule>("tabTicketSave");

struct FixedButton {
    const char* name;
    const char* caption;
};
constexpr FixedButton kForwarderButtons[] = {{"btnTicketerA", "Ticketer A"},
                                             {"btnTicketerB", "Ticketer B"},
                                             {"btnTicketerC", "Ticketer C"},
                                             {"btnStartTicket", "Start"}};

} // namespace

EaterPage::EaterPage(EaterModule& module, QWidget* parent)
    : ModulePage("tabTicketSave", parent), labSaveTicket(addLabel("labSaveTicket")),
      labReceipt(addLabel("labReceipt")), socket(std::make_shared<QtDepositSocket>(module.log())),
      pagePrinter(std::make_shared<printer::QtPagePrinter>()), module_(module) {
    for (std::size_t i = 0; i < forwarderButtons.size(); ++i) {
        forwarderButtons[i] = addButton(kForwarderButtons[i].name, kForwarderButtons[i].caption);
        forwarderButtons[i]->setEnabled(false);
    }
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
    if (labReceipt->text() != text) {
        labReceipt->setText(text);
    }
}

} // namespace devctl::eater
