#include "card_handlers.h"

#include "messaging/des.h"

#include <exception>
#include <memory>
#include <utility>

namespace devctl::frontend {

namespace {

namespace disp = devctl::dispenser;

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

// The front-end sends new card keys as 16 encrypted bytes.
constexpr std::size_t kCipherDigits = 32;
// Characters 5 to 16 of the plain hex text are the card key.
constexpr std::size_t kKeyOffset = 4;

Message baseReply(int cmd) {
    Message m;
    m.set("cmd", cmd).set("message", "").set("result_code", "400");
    return m;
}

} // namespace

CardCommandHandlers::CardCommandHandlers(FrontendPort& port, disp::CardDispenser& dispenser,
                                         Settings& settings, const DeviceStatuses& statuses,
                                         Logger& log, std::function<void(std::string)> showStatus)
    : port_(port), dispenser_(dispenser), settings_(settings), statuses_(statuses), log_(log),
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
    dispenser_.send(disp::kMoveToReadWrite);
    if (statuses_.card != 2) {
        dispenser_.send(disp::kMoveToReadWrite);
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
    dispenser_.send(disp::kEnableInsertion);
    dispenser_.arm(kCollectReport);
}

void CardCommandHandlers::onCardKey(const Message& m) {
    replaceCardKey(settings_, m.getString("sCardPassword"), log_);
    if (showStatus_) {
        showStatus_(kMaskedCardKey);
    }
}

void CardCommandHandlers::onDispenseVariant1(const Message& /*m*/) {
    dispenser_.setupDispense(1);
    dispenser_.send(disp::kMoveToReadWrite);
    reply(12);
    if (statuses_.card != 2) {
        dispenser_.send(disp::kMoveToReadWrite);
    }
    dispenser_.arm(kDispenseVariant1Report);
}

void CardCommandHandlers::onCloseMouth(const Message& /*m*/) {
    dispenser_.closeMouth();
    reply(15);
}

void registerCardHandlers(FrontendPort& port, disp::CardDispenser& dispenser, Settings& settings,
                          const DeviceStatuses& statuses, Logger& log,
                          std::function<void(std::string)> showStatus) {
    auto handlers = std::make_shared<CardCommandHandlers>(port, dispenser, settings, statuses, log,
                                                          std::move(showStatus));
    for (const Route& r : kRoutes) {
        port.route(r.cmd, [handlers, h = r.handler](const Message& m) { ((*handlers).*h)(m); });
    }
}

bool replaceCardKey(Settings& settings, std::string_view sCardPassword, Logger& log) {
    if (sCardPassword.size() != kCipherDigits) {
        return false;
    }
    std::string plain;
    try {
        plain = des::tripleDecryptHex(sCardPassword, settings.cardKeyTransport);
    } catch (const std::exception&) {
        log.writeLog(kLogError, "CardKey sCardPassword is not hex text, card key unchanged");
        return false;
    }
    // Trailing zero bytes of the plain text are dropped by the decryption, which can leave
    // fewer than 16 digits: such a key cannot be loaded into the dispenser.
    const std::string key = plain.size() >= kKeyOffset + disp::kCardKeyDigits
                                ? plain.substr(kKeyOffset, disp::kCardKeyDigits)
                                : std::string();
    if (!isCardKey(key)) {
        log.writeLog(kLogError, "CardKey sCardPassword holds no 12-digit key, card key unchanged");
        return false;
    }
    settings.cardKey = key;
    return true;
}

} // namespace devctl::frontend
