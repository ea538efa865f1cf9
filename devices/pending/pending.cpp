#include "pending.h"

namespace devctl::pending {

namespace {

const PendingPage kTicketSaver{"tabTicketSave",
                               {"btnTicketerA", "btnTicketerB", "btnTicketerC", "btnStartTicket"},
                               {{"btnTicketerA", "Ticketer A"},
                                {"btnTicketerB", "Ticketer B"},
                                {"btnTicketerC", "Ticketer C"},
                                {"btnStartTicket", "Start"}}};

} // namespace

std::unique_ptr<Module> ticketSaver(ModuleEnv& /*env*/) {
    return std::make_unique<PendingDevice>(kTicketSaver);
}

} // namespace devctl::pending
