/*
 * Builds the ticketer tab. It creates the Qt sockets with the module's handlers, hands them to the
 * module once, wires Start to restart the forwarding, and repaints the three slot buttons from the
 * relay's slots on each refresh.
 */
#include "forwarder_page.h"

namespace devctl::forwarder {

namespace {

// The registration runs during static initialisation, and the flag exists only to hold that call
// at namespace scope.
const bool registered = registerPageFor<ForwarderPage, ForwarderModule>("ticketer");

} // namespace

ForwarderPage::ForwarderPage(ForwarderModule& module, QWidget* parent)
    : ModulePage("tabTicketer", parent), btnTicketer{addButton("btnTicketerA", "Ticketer A"),
                                                     addButton("btnTicketerB", "Ticketer B"),
                                                     addButton("btnTicketerC", "Ticketer C")},
      btnStartTicket(addButton("btnStartTicket", "Start")), module_(module),
      machines_(std::make_unique<QtServerPort>(module.machineEvents())),
      gprs_(std::make_unique<QtServerPort>(module.deviceServerEvents())),
      seller_(std::make_unique<QtServerPort>(module.deviceServerEvents())) {
    // The module receives raw pointers while links_ keeps ownership, so the sockets live as long
    // as the page.
    std::array<ClientPort*, kSlots> links{};
    for (int i = 0; i < kSlots; ++i) {
        links_[static_cast<std::size_t>(i)] = std::make_unique<QtClientPort>(module.linkEvents(i));
        links[static_cast<std::size_t>(i)] = links_[static_cast<std::size_t>(i)].get();
    }
    module.attachSockets(*machines_, links, *gprs_, *seller_);
    connect(btnStartTicket, &QPushButton::clicked, this, [this] { module_.startForwarding(); });
    refresh();
}

void ForwarderPage::refresh() {
    for (int i = 0; i < kSlots; ++i) {
        QPushButton* b = btnTicketer[static_cast<std::size_t>(i)];
        const bool active = module_.relay().active(i);
        b->setToolTip(
            QString::fromStdString(module_.relay().slots()[static_cast<std::size_t>(i)].sn));
        // The colour is changed only when a slot's active state flips. The tooltip is set every
        // time because a machine can change the slot's number.
        if (b->isEnabled() != active) {
            b->setEnabled(active);
            b->setStyleSheet(active ? QStringLiteral("background-color: #22B14C;") : QString());
        }
    }
}

} // namespace devctl::forwarder
