/*
 * Runs the ticket eater as a program module: slot bytes go to the deposit link, the loop's
 * LinkConnect duty calls its connect, and the forwardScan call hands it scanned codes. The page
 * supplies the socket and the page printer later. The link's print request comes back to
 * printReceipt, which prints from the link's receipt data and records the result in the journal.
 */
#include "module.h"

#include "core/journal.h"
#include "devices/eater/receipt.h"

#include <charconv>

namespace devctl::eater {

EaterModule::EaterModule(ModuleEnv& env)
    : env_(env), link_(env.clock, env.log, env.journal, env.counters, env.settings) {
    link_.setPrint([this] { printReceipt(); });
    env.loop.on(Duty::LinkConnect, [this] { link_.connect(); });
    env.calls.offerWithText("forwardScan",
                            [this](std::string_view hex) { link_.ForwardScan(hex); });
}

// The socket is shared with the page and may outlive the module, so it must stop pointing at this
// module's link.
EaterModule::~EaterModule() {
    if (socket_) {
        socket_->attach(nullptr);
    }
}

void EaterModule::receive(int /*slot*/, std::string_view bytes) {
    link_.EaterReceive(bytes);
}

std::optional<StatusLabel> EaterModule::statusLabel() const {
    const std::string address =
        env_.settings.saveTicketIP + ":" + std::to_string(env_.settings.saveTicketPort);
    if (!link_.enabled()) {
        return StatusLabel{address + " Off", true};
    }
    return link_.connected() ? StatusLabel{address + " OK!", false}
                             : StatusLabel{address + " Fail!", true};
}

void EaterModule::setSocket(std::shared_ptr<DepositSocket> socket) {
    if (socket_) {
        socket_->attach(nullptr);
    }
    socket_ = std::move(socket);
    if (socket_) {
        socket_->attach(&link_);
    }
    link_.setSocket(socket_.get());
}

bool EaterModule::printReceipt() {
    ReceiptEnv env{env_.settings, env_.log, env_.programDir, page_.get()};
    const bool printed = PrintDepositReceipt(env, link_.receipt());
    const ReceiptData& r = link_.receipt();
    std::int64_t tickets = 0;
    // Parses the service's ticket text. When parsing fails, from_chars leaves tickets at 0, and
    // text such as "12a" gives 12.
    std::from_chars(r.ticketCount.data(), r.ticketCount.data() + r.ticketCount.size(), tickets);
    env_.journal.end(0, JournalEntry{"receipt-print", "print", tickets, r.receiptNumber,
                                     printed ? "ok" : "failed"});
    return printed;
}

} // namespace devctl::eater
