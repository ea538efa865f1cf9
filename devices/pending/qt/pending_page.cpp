#include "pending_page.h"

#include <algorithm>

namespace devctl::pending {

namespace {

ModulePage* makePage(Module& m, QWidget* parent) {
    auto* device = dynamic_cast<PendingDevice*>(&m);
    return device == nullptr ? nullptr : new PendingDevicePage(*device, parent);
}

const bool registered = registerPage("tabIOCtrl", makePage);

const char* fixedCaption(const PendingPage& page, const char* name) {
    const auto it =
        std::find_if(page.fixedCaptions.begin(), page.fixedCaptions.end(),
                     [name](const auto& c) { return std::string_view(c.first) == name; });
    return it == page.fixedCaptions.end() ? nullptr : it->second;
}

} // namespace

PendingDevicePage::PendingDevicePage(PendingDevice& device, QWidget* parent)
    : ModulePage(device.page().page, parent), device_(device) {
    const PendingPage& page = device.page();
    for (const PendingLabel& l : page.labels) {
        labels_.push_back(addLabel(l.control));
    }
    for (const char* name : page.buttons) {
        addButton(name, fixedCaption(page, name))->setEnabled(false);
    }
    for (const auto& row : page.checkRows) {
        for (QCheckBox* box : addCheckRow(row)) {
            box->setEnabled(false);
        }
    }
}

void PendingDevicePage::refresh() {
    const PendingPage& page = device_.page();
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (page.labels[i].text) {
            showLabel(labels_[i], device_.label(page.labels[i]));
        }
    }
}

} // namespace devctl::pending
