#include "card_commands.h"

#include <memory>
#include <utility>

namespace devctl::dispenser {

namespace {

// Every card command the front-end sends, and its handler.
struct Route {
    int cmd;
    void (CardCommandHandlers::*handler)(const Message&);
};
constexpr Route kRoutes[] = {
    {1, &CardCommandHandlers::onCardReportAnswer}, {2, &CardCommandHandlers::onAccept},
    {3, &CardCommandHandlers::onAccept},           {5, &CardCommandHandlers::onDispense},
    {6, &CardCommandHandlers::onCollect},          {7, &CardCommandHandlers::onCardKey},
    {11, &CardCommandHandlers::onCardKey},         {12, &CardCommandHandlers::onDispenseVariant1},
    {13, &CardCommandHandlers::onAccept},          {14, &CardCommandHandlers::onCardKey},
    {15, &CardCommandHandlers::onCloseMouth},
};

// Expected "cmd" of the card report that ends each operation.
constexpr int kDispenseReport = 2;
constexpr int kCollectReport = 3;
constexpr int kDispenseVariant1Report = 13;

// The reply to cmd 6 goes out unsigned with this placeholder in "sign" and no "timestamp".
constexpr int kUnsignedPlaceholder = 12345677;

Message baseReply(int cmd) {
    Message m;
    m.set("cmd", cmd).set("message", "").set("result_code", "400");
    return m;
}

} // namespace

CardCommandHandlers::CardCommandHandlers(FrontendPort& port, CardDispenser& dispenser,
                                         CardKeys& keys, const DeviceStatuses& statuses,
                                         Logger& log,
                                         std::function<void(const std::string&)> showStatus)
    : port_(port), dispenser_(dispenser), keys_(keys), statuses_(statuses), log_(log),
      showStatus_(std::move(showStatus)) {}

void CardCommandHandlers::reply(int cmd) {
    Message m = baseReply(cmd);
    withStatuses(m, statuses_);
    port_.send(std::move(m));
}

void CardCommandHandlers::onCardReportAnswer(const Message& /*m*/) {
    // Receiving it already ended the report's re-sends; nothing else to do.
}

void CardCommandHandlers::onAccept(const Message& /*m*/) {
    // Any answer counts as acceptance, whatever its "result_code".
    dispenser_.accept();
}

void CardCommandHandlers::onDispense(const Message& /*m*/) {
    dispenser_.setupDispense(0);
    // The reply to cmd 5 spells the dispenser status key "SailCardStauts".
    Message r = baseReply(5);
    r.set("SailCardStauts", statuses_.card)
        .set("PrintStauts", statuses_.printer)
        .set("SailCoinStauts", statuses_.seller)
        .set("SaveCoinStauts", statuses_.saver);
    port_.send(std::move(r));
    dispenser_.send(kMoveToReadWrite);
    if (statuses_.card != 2) {
        dispenser_.send(kMoveToReadWrite);
    }
    dispenser_.arm(kDispenseReport);
}

void CardCommandHandlers::onCollect(const Message& /*m*/) {
    dispenser_.setupCollect();
    Message r = baseReply(6);
    withStatuses(r, statuses_);
    r.set("sign", kUnsignedPlaceholder);
    SendOptions options;
    options.signMessage = false;
    port_.send(std::move(r), options);
    dispenser_.send(kEnableInsertion);
    dispenser_.arm(kCollectReport);
}

void CardCommandHandlers::onCardKey(const Message& m) {
    replaceCardKey(keys_, m.getString("sCardPassword"), log_);
    if (showStatus_) {
        showStatus_(kMaskedCardKey);
    }
}

void CardCommandHandlers::onDispenseVariant1(const Message& /*m*/) {
    dispenser_.setupDispense(1);
    dispenser_.send(kMoveToReadWrite);
    reply(12);
    if (statuses_.card != 2) {
        dispenser_.send(kMoveToReadWrite);
    }
    dispenser_.arm(kDispenseVariant1Report);
}

void CardCommandHandlers::onCloseMouth(const Message& /*m*/) {
    dispenser_.closeMouth();
    reply(15);
}

void registerCardHandlers(FrontendPort& port, CardDispenser& dispenser, CardKeys& keys,
                          const DeviceStatuses& statuses, Logger& log,
                          std::function<void(const std::string&)> showStatus) {
    auto handlers = std::make_shared<CardCommandHandlers>(port, dispenser, keys, statuses, log,
                                                          std::move(showStatus));
    for (const Route& r : kRoutes) {
        port.route(r.cmd, [handlers, h = r.handler](const Message& m) { ((*handlers).*h)(m); });
    }
}

} // namespace devctl::dispenser
