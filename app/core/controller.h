#pragma once

#include "app/core/clock.h"
#include "app/core/inifile.h"
#include "app/core/lang.h"
#include "app/core/logger.h"
#include "app/core/printer_window.h"
#include "app/core/settings.h"
#include "app/core/status_loop.h"
#include "app/core/statuses.h"
#include "devices/dispenser/operations.h"
#include "devices/serial/slot_table.h"
#include "frontend/link.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devctl {

// One status label of the operator window: its text (bytes of the current language) and
// whether it shows the not-connected colour (red) instead of green.
struct StatusLabel {
    std::string text;
    bool red = false;
};

struct StatusLabels {
    std::string time;       // lblTime
    std::string readerCode; // lblStatus
    StatusLabel card;       // Label8
    StatusLabel printer;    // Label9
    StatusLabel seller;     // Label10
    StatusLabel saver;      // labSaveCoin
    StatusLabel reader;     // Label11
    StatusLabel ioCtrl;     // labIOCtrlStatus
    StatusLabel frontend;   // labIPAddr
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
    virtual void showStatusLabels(const StatusLabels& labels) = 0;
    virtual void showTitleColours(bool started) = 0;
    virtual void showAttract() = 0;
    virtual void startTimer() = 0;
    // lblStatus, written by the card key replacement between two refreshes.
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

// The operator window's logic without the window: start-up, the start/stop toggle, setup
// Apply/Cancel, the exit question, shutdown, and the duties of the status loop.
class Controller : public LoopDuties {
  public:
    Controller(const std::string& programDir, Clock& clock, ControllerView& view,
               Platform& platform);
    ~Controller() override;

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
    // Setup tab.
    void btnSetupApplyClick();
    void btnSetupCancelClick();
    // Language buttons.
    void selectLanguage(Language lang);
    // The application's last-chance exception sink.
    void appException(const std::string& message);

    StatusLabels statusLabels() const;

    // LoopDuties
    bool devicesStarted() const override { return started_; }
    void refreshLabels() override;
    void showAttract() override;
    void autoStart() override;
    void trimDebugView() override;
    void titleColours(bool started) override;
    bool autoClosePrinter() const override { return view_.setupValues().autoClose; }
    void dismissPrinterWindow() override;
    void dispenserTimeout() override { dispenser_->timeoutDuty(); }
    void dispenserPoll() override { dispenser_->poll(); }
    void dispenserDuty33() override { dispenser_->duty33(); }
    void sendHeartbeat() override { frontend_->heartbeat(); }
    void frontendResendCheck() override { frontend_->resendCheck(); }
    bool frontendLinkUp() const override { return frontend_->posLinkUp(); }
    void frontendConnect() override { frontend_->connect(); }

    frontend::FrontendLink& frontend() { return *frontend_; }
    serial::SlotTable& serialSlots() { return *slots_; }
    dispenser::CardDispenser& dispenser() { return *dispenser_; }

    Settings settings;
    Logger logger;
    DeviceStatuses statuses;
    StatusLoop loop;
    std::string localIp;
    bool exitConfirmed = false;
    bool trayMenuOpen = false;

  private:
    void reloadSettings();
    void openSerialSlots();
    void closeSerialSlots();
    void startNetworkServers();
    void stopNetworkServers();
    void restartForwarding();

    Clock& clock_;
    ControllerView& view_;
    IniFile ini_;
    std::vector<std::string> printers_; // the installed printers, listed once at start
    NoTopLevelWindows windows_;
    std::unique_ptr<frontend::FrontendSocket> socket_;
    std::unique_ptr<frontend::FrontendLink> frontend_;
    std::unique_ptr<serial::SlotTable> slots_;
    std::unique_ptr<dispenser::CardDispenser> dispenser_;
    bool started_ = false;
};

} // namespace devctl
