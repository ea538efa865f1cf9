#pragma once

#include "core/clock.h"
#include "core/inifile.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/module.h"
#include "core/printer_window.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/serial/slot_table.h"
#include "frontend/link.h"
#include "journal/file_journal.h"
#include "status/report.h"
#include "upkeep/auto_restart.h"
#include "upkeep/upgrade.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devctl {

// The labels of the title bar and the debug panel; the device pages show their own modules'.
struct StatusLabels {
    std::string time;     // lblTime
    StatusLabel frontend; // labIPAddr
};

// What the controller needs of its window. The Qt window implements it; tests record it.
class ControllerView {
  public:
    virtual ~ControllerView() = default;
    // Resolves every caption of the window through LangText in the current language.
    virtual void applyCaptions() = 0;
    virtual void setTitleText(const std::string& text) = 0;
    virtual void setStartCaption(const std::string& text) = 0;
    virtual std::vector<std::string> installedPrinters() = 0;
    // Fills the ticket and receipt printer lists of the setup tab.
    virtual void showPrinters(const std::vector<std::string>& printers) = 0;
    virtual SetupValues setupValues() const = 0;
    virtual void showSetupValues(const SetupValues& v) = 0;
    // Every slow tick: the title bar's labels; the window refreshes the device pages too.
    virtual void showStatusLabels(const StatusLabels& labels) = 0;
    virtual void showTitleColours(bool started) = 0;
    virtual void showAttract() = 0;
    virtual void startTimer() = 0;
    // lblStatus: the card reader's check value at every refresh, and the card key replacement
    // between two refreshes.
    virtual void setLblStatus(const std::string& text) = 0;
};

// The transports the controller runs on: Qt sockets and serial ports in the program, fakes in
// tests.
class Platform {
  public:
    virtual ~Platform() = default;
    virtual std::unique_ptr<frontend::FrontendSocket> makeFrontendSocket(Logger& log) = 0;
    // Called once the link exists: the socket's events go to it from then on.
    virtual void attachFrontend(frontend::FrontendSocket& socket, frontend::FrontendLink& link) = 0;
    virtual serial::SerialPortFactory& serialPorts() = 0;
};

// The operator window's logic without the window: it composes the front-end link, the serial
// slots and the device modules, and runs start-up, the start/stop toggle, setup Apply/Cancel, the
// exit question and shutdown.
class Controller {
  public:
    Controller(const std::string& programDir, Clock& clock, ControllerView& view,
               Platform& platform, const std::vector<ModuleFactory>& modules);
    ~Controller();

    // The start-up sequence of the window's creation.
    void formCreate();
    // Starts or stops all devices.
    void btnStartClick();
    // A close request: asks (through `ask`, true = Yes) unless already confirmed; returns
    // whether the window may close.
    bool formCloseQuery(const std::function<bool()>& ask);
    // The tray menu's exit: asks first; returns true when the window is to be closed.
    bool mnuExitClick(const std::function<bool()>& ask);
    void ppTrayPopup() { trayMenuOpen = true; }
    void mnuRestoreClick() { trayMenuOpen = false; }
    // Shutdown while the window closes.
    void formClose();
    // The restart's OnBeforeRestart: stops the devices and saves what the close saves, since
    // the restart script kills the program without its close.
    void stopForRestart();
    // Stops the devices and restarts at once.
    void restartNow();
    // True while a customer's card issue, token sale, deposit or print is under way (asked of
    // the modules that run them).
    bool customerBusy() const;
    TAutoRestart& autoRestart() { return *autoRestart_; }
    UpgradeSettings upgradeSettings() const { return loadUpgradeSettings(ini_); }
    // Setup tab.
    void btnSetupApplyClick();
    void btnSetupCancelClick();
    // Language buttons.
    void selectLanguage(Language lang);
    // The application's last-chance exception sink.
    void appException(const std::string& message);

    StatusLabels statusLabels() const;
    // The journal of money and card movements; read and checked for unfinished movements by
    // formCreate.
    journal::FileJournal& journal() { return journal_; }
    // [Status]: the status endpoint's settings, and the state it shows.
    status::StatusSettings statusSettings() const { return status::loadStatusSettings(ini_); }
    status::Snapshot statusSnapshot() const;
    bool devicesStarted() const { return started_; }

    frontend::FrontendLink& frontend() { return *frontend_; }
    // What the modules offer one another by name (ModuleEnv::calls); a button of the window that
    // starts a module's operation calls it through these too.
    ModuleCalls& calls() { return env_->calls; }
    serial::SlotTable& serialSlots() { return *slots_; }
    // The device modules, in the order of the module list.
    const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
    // The first module of type M, or nullptr.
    template <class M> M* module() const {
        for (const auto& m : modules_) {
            if (auto* found = dynamic_cast<M*>(m.get())) {
                return found;
            }
        }
        return nullptr;
    }

    Settings settings;
    Logger logger;
    DeviceStatuses statuses;
    StatusLoop loop;
    std::string localIp;
    bool exitConfirmed = false;
    bool trayMenuOpen = false;

  private:
    void attachDuties();
    void reloadSettings();
    // Opens the slots and tells the modules.

    Clock& clock_;
    ControllerView& view_;
    IniFile ini_;
    std::vector<std::string> printers_; // the installed printers, listed once at start
    NoTopLevelWindows windows_;
    std::unique_ptr<frontend::FrontendSocket> socket_;
    std::unique_ptr<frontend::FrontendLink> frontend_;
    std::unique_ptr<serial::SlotTable> slots_;
    journal::FileJournal journal_;
    status::ErrorTally errors_;
    std::unique_ptr<ModuleEnv> env_;
    std::unique_ptr<TAutoRestart> autoRestart_;
    std::vector<std::unique_ptr<Module>> modules_;
    bool started_ = false;
};

} // namespace devctl
