#pragma once

#include "core/qt/module_page.h"
#include "messaging/forwarder/module.h"
#include "messaging/forwarder/qt/qt_ports.h"

#include <array>
#include <memory>

namespace devctl::forwarder {

// tabTicketer: one button per ticket-machine slot, green while its machine is active, its hint
// the slot's device number, and "Start", which restarts the forwarding. The page brings the
// module's sockets.
class ForwarderPage final : public ModulePage {
  public:
    ForwarderPage(ForwarderModule& module, QWidget* parent);
    void refresh() override;

    std::array<QPushButton*, kSlots> btnTicketer;
    QPushButton* btnStartTicket;

  private:
    ForwarderModule& module_;
    std::unique_ptr<QtServerPort> machines_;
    std::array<std::unique_ptr<QtClientPort>, kSlots> links_;
    std::unique_ptr<QtServerPort> gprs_;
    std::unique_ptr<QtServerPort> seller_;
};

} // namespace devctl::forwarder
