#pragma once

// Handlers of the front-end's card commands (dispense, collect, the verdict on a reported card,
// closing the card mouth) and of the card key replacement. Each replies, or not, in a fixed
// order relative to the dispenser command it starts; the dispenser does the rest.

#include "app/core/logger.h"
#include "app/core/settings.h"
#include "app/core/statuses.h"
#include "devices/dispenser/operations.h"
#include "frontend/port.h"

#include <functional>
#include <string>
#include <string_view>

namespace devctl::frontend {

// What the title bar's status label shows after a card key message. The card key is never
// shown, not even in part.
inline constexpr const char* kMaskedCardKey = "****";

class CardCommandHandlers {
  public:
    // showStatus puts a text into the title bar's status label (may be empty).
    CardCommandHandlers(FrontendPort& port, dispenser::CardDispenser& dispenser, Settings& settings,
                        const DeviceStatuses& statuses, Logger& log,
                        std::function<void(std::string)> showStatus);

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
    dispenser::CardDispenser& dispenser_;
    Settings& settings_;
    const DeviceStatuses& statuses_;
    Logger& log_;
    std::function<void(std::string)> showStatus_;
};

// Creates the handlers and installs them on the port; the port keeps them alive.
void registerCardHandlers(FrontendPort& port, dispenser::CardDispenser& dispenser,
                          Settings& settings, const DeviceStatuses& statuses, Logger& log,
                          std::function<void(std::string)> showStatus);

// Card key replacement: an "sCardPassword" of exactly 32 characters is triple-DES decrypted
// with the transport key and characters 5 to 16 of the plain hex become the card key (in
// memory only). Other lengths change nothing; a value that does not decrypt to a usable key is
// refused with an error log line that never holds the value. True when the key was replaced.
bool replaceCardKey(Settings& settings, std::string_view sCardPassword, Logger& log);

} // namespace devctl::frontend
