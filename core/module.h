#pragma once

// The interface every device and link implements, and what the program gives each of them.
// A module lives in a folder of its own; the program's module list creates it with one line.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devctl {

class Clock;
class IniFile;
class Journal;
class Logger;
class StatusLoop;
struct DeviceStatuses;
struct LoopCounters;
struct Settings;

namespace frontend {
class FrontendPort;
} // namespace frontend

// One status label of the operator window: its text (bytes of the current language) and
// whether it shows the not-connected colour (red) instead of green.
struct StatusLabel {
    std::string text;
    bool red = false;
    bool operator==(const StatusLabel&) const = default;
};

// Writes bytes to the serial slot a module is bound to. Bytes for a closed port are dropped.
using SlotWriter = std::function<void(std::string_view bytes)>;

// Operations and questions that one module offers the others under a name the two agree on. A
// module calls or asks them at run time, never while the modules are being created, so the order of
// the module list does not matter.
class ModuleCalls {
  public:
    void offer(std::string name, std::function<void()> operation) {
        operations_[std::move(name)] = std::move(operation);
    }
    // Runs the operation; false when no module offers it.
    bool call(std::string_view name) const {
        const auto it = operations_.find(name);
        if (it == operations_.end()) {
            return false;
        }
        it->second();
        return true;
    }
    // An operation that takes a text (the scanner hands every code it reads to "forwardScan").
    void offerWithText(std::string name, std::function<void(std::string_view)> operation) {
        textOperations_[std::move(name)] = std::move(operation);
    }
    // Runs it with `text`; false when no module offers it.
    bool callWithText(std::string_view name, std::string_view text) const {
        const auto it = textOperations_.find(name);
        if (it == textOperations_.end()) {
            return false;
        }
        it->second(text);
        return true;
    }
    // A yes-or-no question one module answers for the others.
    void answer(std::string name, std::function<bool()> question) {
        questions_[std::move(name)] = std::move(question);
    }
    // The answer; false when no module answers the question.
    bool ask(std::string_view name) const {
        const auto it = questions_.find(name);
        return it != questions_.end() && it->second();
    }

    // Bytes one module hands another for a destination it names by number (a connection
    // handle, say). The V2 frames answer networked devices this way: "gprsSendToDevice" (the
    // GPRS device server) and "mqttSendToDevice" (the MQTT service).
    using Delivery = std::function<bool(std::uint32_t to, std::string_view bytes)>;
    void offerDelivery(std::string name, Delivery delivery) {
        deliveries_[std::move(name)] = std::move(delivery);
    }
    // False when no module offers the delivery or the offering module could not deliver.
    bool deliver(std::string_view name, std::uint32_t to, std::string_view bytes) const {
        const auto it = deliveries_.find(name);
        return it != deliveries_.end() && it->second(to, bytes);
    }

  private:
    std::map<std::string, std::function<void()>, std::less<>> operations_;
    std::map<std::string, std::function<void(std::string_view)>, std::less<>> textOperations_;
    std::map<std::string, std::function<bool()>, std::less<>> questions_;
    std::map<std::string, Delivery, std::less<>> deliveries_;
};

// What a module may use. Everything outlives the modules.
struct ModuleEnv {
    Clock& clock;
    Logger& log;
    StatusLoop& loop;
    LoopCounters& counters;
    DeviceStatuses& statuses;
    const Settings& settings;         // the sections shared by several modules
    frontend::FrontendPort& frontend; // replies, reports and command routes
    // The journal of money and card movements: a movement's record goes in before the
    // front-end hears of it (core/journal.h).
    Journal& journal;
    // Puts a text into the title bar's status label (lblStatus).
    std::function<void(const std::string&)> showStatus;
    // The program folder: devctl.ini, the logs and any state a module keeps over restarts.
    std::string programDir = ".";
    ModuleCalls calls{};
};

class Module {
  public:
    virtual ~Module() = default;

    // A short name that stays the same: its operator page is found by it.
    virtual std::string_view name() const = 0;

    // Its own section of devctl.ini: read at start and whenever the file is read again
    // (the setup page's Apply), written by Apply. Values that the program changes at run time
    // and that the file does not hold survive a reload.
    virtual void loadSettings(const IniFile& /*ini*/) {}
    virtual void saveSettings(IniFile& /*ini*/) const {}
    // The setup page's Cancel.
    virtual void setupCancelled() {}
    // The window closes: what the module carries over restarts in devctl.ini goes into `ini`
    // (the controller reads the file before and writes it after all modules).
    virtual void shutdown(IniFile& /*ini*/) {}

    // Called once every module of the list exists, with each of the others in list order. Two
    // devices of one family (one protocol, one page) find each other here; a module never
    // reaches a device outside its own folder this way.
    virtual void meet(Module& /*other*/) {}

    // The frame kind (ConfigComm<n>Type) whose slots this module receives; 0 for none.
    virtual int slotKind() const { return 0; }
    // The writer for the module's slot, given once the serial layer bound the kind.
    virtual void attachSlot(SlotWriter /*writer*/) {}
    // A slot of its kind has just opened (before the run log says so): what the device needs at
    // every opening. Whatever was on its way from the device while the slot was closed is lost,
    // and nothing written while it was closed went out.
    virtual void slotOpened(int /*slot*/) {}
    // Words the open line of its slots ends with in the run log (asked at every open); empty
    // for none.
    virtual std::string slotNote() const { return {}; }
    // One received chunk of a slot of the module's kind.
    virtual void receive(int /*slot*/, std::string_view /*bytes*/) {}

    // Its label on its operator page.
    virtual std::optional<StatusLabel> statusLabel() const { return std::nullopt; }
};

using ModuleFactory = std::function<std::unique_ptr<Module>(ModuleEnv&)>;

} // namespace devctl
