#pragma once

// Handlers of the front-end's card commands (dispense, collect, the verdict on a reported card,
// closing the card mouth) and of the card key replacement. Each replies, or not, in a fixed
// order relative to the dispenser command it starts; the dispenser does the rest.

#include "core/frontend_port.h"
#include "core/logger.h"
#include "core/statuses.h"
#include "devices/dispenser/card_key.h"
#include "devices/dispenser/operations.h"

#include <functional>
#include <string>

namespace devctl::dispenser {

using frontend::FrontendPort;
using frontend::Message;
using frontend::SendOptions;

// What the title bar's status label shows after a card key message. The card key is never
// shown, not even in part.
inline constexpr const char* kMaskedCardKey = "****";

class CardCommandHandlers {
  public:
    // showStatus puts a text into the title bar's status label (may be empty).
    CardCommandHandlers(FrontendPort& port, CardDispenser& dispenser, CardKeys& keys,
                        const DeviceStatuses& statuses, Logger& log,
                        std::function<void(const std::string&)> showStatus);

    void onCardReportAnswer(const Message& m); // cmd 1
    void onAccept(const Message& m);           // cmd 2, 3, 13
    void onDispense(const Message& m);         // cmd 5
    void onCollect(const Message& m);          // cmd 6
    void onCardKey(const Message& m);          // cmd 7, 11, 14
    void onDispenseVariant1(const Message& m); // cmd 12
    void onCloseMouth(const Message& m);       // cmd 15

  private:
    void reply(int cmd);

    FrontendPort& port_;
    CardDispenser& dispenser_;
    CardKeys& keys_;
    const DeviceStatuses& statuses_;
    Logger& log_;
    std::function<void(const std::string&)> showStatus_;
};

// Creates the handlers and installs them on the port; the port keeps them alive.
void registerCardHandlers(FrontendPort& port, CardDispenser& dispenser, CardKeys& keys,
                          const DeviceStatuses& statuses, Logger& log,
                          std::function<void(const std::string&)> showStatus);

} // namespace devctl::dispenser
