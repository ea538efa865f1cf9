#include "pending_page.h"

#include <algorithm>

namespace devctl::pending {

namespace {

ModulePage* makePage(Module& m, QWidget* parent) {
    auto* device = dynamic_cast<PendingDevice*>(&m);
    return device == nullptr ? nullptr : new PendingDevicePage(*device, parent);
}

const bool registered = registerPage("tabTicketSave", makePage);

const char* fixedCaption(const PendingPage& page, const char* name) {
    const auto it =
        std::find_if(page.fixedCaptions.begin(), page.fixedCaptions.end(),
                     [name](const auto& c) { return std::string_view(c.first) == name; });
    return it == page.fixedCaptions.end() ? nullptr : it->second;
}

} // namespace

PendingDevicePage::PendingDevicePage(const PendingDevice& device, QWidget* parent)
    : ModulePage(device.page().page, parent) {
    const PendingPage& page = device.page();
    for (const char* name : page.buttons) {
        addButton(name, fixedCaption(page, name))->setEnabled(false);
    }
}

} // namespace devctl::pending
