#include "dispenser_page.h"

namespace devctl::dispenser {

namespace {

const bool registered = registerPageFor<DispenserPage, DispenserModule>("dispenser");

} // namespace

DispenserPage::DispenserPage(DispenserModule& module, QWidget* parent)
    : ModulePage("tabSaleCard", parent), Label8(addLabel("Label8")), module_(module) {
    for (std::size_t i = 0; i < kTestButtons.size(); ++i) {
        const TestButtonInfo& b = kTestButtons[i];
        testButtons[i] = addButton(b.name);
        connect(testButtons[i], &QPushButton::clicked, this,
                [this, which = b.button] { module_.dispenser().testButton(which); });
    }
}

void DispenserPage::refresh() {
    if (const auto label = module_.statusLabel()) {
        showLabel(Label8, *label);
    }
}

} // namespace devctl::dispenser
