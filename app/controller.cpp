#include "controller.h"

#include "core/captions.h"
#include "core/hostinfo.h"
#include "core/version.h"

#include <unistd.h>

namespace devctl {

Controller::Controller(const std::string& programDir, Clock& clock, ControllerView& view,
                       Platform& platform, const std::vector<ModuleFactory>& modules)
    : logger(programDir, clock), loop(statuses), clock_(clock), view_(view),
      ini_(programDir + "/devctl.ini"), journal_(programDir, clock, logger) {
    logger.setErrorObserver(
        [this](std::string_view line, std::string_view text) { errors_.add(line, text); });
    socket_ = platform.makeFrontendSocket(logger);
    frontend_ = std::make_unique<frontend::FrontendLink>(clock, logger, loop.counters(), statuses,
                                                         settings, *socket_);
    platform.attachFrontend(*socket_, *frontend_);
    slots_ = std::make_unique<serial::SlotTable>(settings, logger, clock, loop.counters(),
                                                 platform.serialPorts());
    attachDuties();
    env_ = std::make_unique<ModuleEnv>(
        ModuleEnv{clock, logger, loop, loop.counters(), statuses, settings, *frontend_, journal_,
                  [this](const std::string& text) { view_.setLblStatus(text); }, programDir});
    for (const ModuleFactory& make : modules) {
        std::unique_ptr<Module> m = make(*env_);
        if (const int kind = m->slotKind(); kind != 0) {
            Module* target = m.get();
            m->attachSlot(slots_->bind(
                kind, [target](int slot, std::string_view bytes) { target->receive(slot, bytes); },
                [target] { return target->slotNote(); },
                [target](int slot) { target->slotOpened(slot); }));
        }
        modules_.push_back(std::move(m));
    }
    for (const auto& m : modules_) {
        for (const auto& other : modules_) {
            if (other != m) {
                m->meet(*other);
            }
        }
    }
}

// The duties of the controller and of the front-end link; the device modules attach their own.
void Controller::attachDuties() {
    loop.setErrorSink([this](const std::string& text) { logger.writeLog(kLogError, text); });
    loop.answer(Query::DevicesStarted, [this] { return started_ ? 1 : 0; });
    loop.on(Duty::RefreshLabels, [this] { view_.showStatusLabels(statusLabels()); });
    frontend_->attachDuties(loop);
    loop.on(Duty::ShowAttract, [this] { view_.showAttract(); });
    loop.on(Duty::AutoStart, [this] { btnStartClick(); });
    loop.answer(Query::AutoClosePrinter, [this] { return view_.setupValues().autoClose ? 1 : 0; });
    loop.on(Duty::DismissPrinterWindow, [this] {
        dismissPrinterStatusWindow(view_.setupValues().printerName, windows_, clock_);
    });
    loop.on(Duty::TrimDebugView, [this] { logger.trimDebugView(); });
    loop.on(Duty::TitleColours, [this] { view_.showTitleColours(started_); });
    loop.on(Duty::RestartNow, [this] { restartNow(); });
    loop.on(Duty::ReopenVanished, [this] { slots_->reopenVanished(); });
}

// The error tally goes before the slots and the link, which may still log as they close.
Controller::~Controller() {
    logger.setErrorObserver(nullptr);
}

// The start-up sequence of the operator window. The modules built by the constructor start in
// their own initial state (dispenser: reset pending, not answered; link: down). Devices are not
// opened here: the status loop starts them at slow tick 100.
void Controller::formCreate() {
    setLanguage(Language::GB);
    exitConfirmed = false;
    view_.applyCaptions();
    statuses = DeviceStatuses{};
    printers_ = view_.installedPrinters();
    view_.showPrinters(printers_);
    reloadSettings();
    autoRestart_ = std::make_unique<TAutoRestart>(
        clock_, logger, env_->programDir + "/" + executableName(), getpid());
    autoRestart_->RestartData = 2;
    autoRestart_->OnBeforeRestart = [this] {
        stopForRestart();
    };
    autoRestart_->Busy = [this] {
        return customerBusy();
    };
    view_.setTitleText(LangText(kTitleAtStart.chinese, kTitleAtStart.english));
    localIp = localIpAddress();
    loop.counters() = LoopCounters{};
    logger.start();
    logger.writeLog(kLogRun, std::string("Start...Version=") + kVersionText + ", IP=" + localIp);
    logger.writeLog(kLogRun, "Local Address= ");
    journal_.open();
    if (settings.signKey.empty()) {
        logger.writeLog(kLogError, "Config SignKey is empty: front-end messages are signed "
                                   "without a shared key");
    }
    view_.startTimer();
}

void Controller::reloadSettings() {
    if (!ini_.load()) {
        logger.writeLog(kLogError, "Load settings " + ini_.errorText());
    }
    loadSettings(ini_, settings);
    logger.debugToFile = settings.debugLogFile;
    for (const auto& m : modules_) {
        m->loadSettings(ini_);
    }
    SetupValues v = view_.setupValues();
    fillSetupTab(settings, v, printers_);
    v.ticketFormat = settings.ticketFormat;
    v.paperSize = settings.paperSize;
    v.ticketCopy = settings.ticketCopy;
    v.billPrinter = settings.billPrinterName;
    view_.showSetupValues(v);
}

void Controller::btnStartClick() {
    try {
        if (started_) {
            slots_->closeAll();
            started_ = false;
        } else {
            slots_->openAll();
            started_ = true;
        }
        view_.setStartCaption(started_ ? LangText(kStop.chinese, kStop.english)
                                       : LangText(kStart.chinese, kStart.english));
    } catch (const std::exception& e) {
        logger.writeLog(kLogError, std::string("Start_Button ") + e.what());
    }
}

bool Controller::formCloseQuery(const std::function<bool()>& ask) {
    if (!exitConfirmed) {
        exitConfirmed = ask();
    }
    return exitConfirmed;
}

bool Controller::mnuExitClick(const std::function<bool()>& ask) {
    exitConfirmed = ask();
    if (exitConfirmed) {
        trayMenuOpen = false;
    }
    return exitConfirmed;
}

// The modules put what they carry over restarts into devctl.ini. A file that exists but cannot
// be read is left as it is rather than replaced by the modules' few keys.
void Controller::formClose() {
    if (!ini_.load()) {
        logger.writeLog(kLogError, "Save at close " + ini_.errorText() + ", not written over");
        return;
    }
    for (const auto& m : modules_) {
        m->shutdown(ini_);
    }
    if (!ini_.save()) {
        logger.writeLog(kLogError, "Save at close " + ini_.errorText());
    }
}

void Controller::stopForRestart() {
    if (started_) {
        btnStartClick();
    }
    formClose();
    autoRestart_->CanRest = true;
}

void Controller::restartNow() {
    autoRestart_->CanRest = true;
    autoRestart_->restart();
}

// A print runs to its end within one event of the window thread, so no check falls inside one;
// the question is there for a printer that keeps a job over several events.
bool Controller::customerBusy() const {
    for (const char* question :
         {"cardOperationPending", "tokenSaleWaiting", "depositInProgress", "printInProgress"}) {
        if (env_->calls.ask(question)) {
            return true;
        }
    }
    return false;
}

void Controller::btnSetupApplyClick() {
    const SetupValues v = view_.setupValues();
    const auto writeSections = [this](IniFile& ini) {
        for (const auto& m : modules_) {
            m->saveSettings(ini);
        }
    };
    try {
        takeSetupTab(v, settings);
        if (!saveSettings(ini_, settings, v, writeSections)) {
            logger.writeLog(kLogError, "Save settings " + ini_.errorText());
        }
    } catch (const ConversionError& e) {
        // A setup field that is no number ends Apply here, before the reload and the restarts.
        appException(e.what());
        return;
    }
    reloadSettings();
    slots_->closeAll();
    slots_->openAll();
}

void Controller::btnSetupCancelClick() {
    for (const auto& m : modules_) {
        m->setupCancelled();
    }
    SetupValues v = view_.setupValues();
    v.card = settings.slots[1].use;
    v.qrCode = settings.slots[2].use;
    v.receipt = settings.printReceipt;
    v.ticket = true;
    view_.showSetupValues(v);
}

void Controller::selectLanguage(Language lang) {
    setLanguage(lang);
    view_.applyCaptions();
}

void Controller::appException(const std::string& message) {
    logger.writeLog(kLogError, "AppEventException " + message);
}

StatusLabels Controller::statusLabels() const {
    StatusLabels l;
    l.time = formatClock(toLocalTime(clock_.localMs()));
    l.frontend = frontend_->statusLabel();
    return l;
}

status::Snapshot Controller::statusSnapshot() const {
    status::Snapshot s;
    for (const auto& m : modules_) {
        if (const std::optional<StatusLabel> l = m->statusLabel()) {
            s.devices.push_back(status::Part{std::string(m->name()), l->text, !l->red});
        }
    }
    s.links.push_back(
        status::Part{"frontend", frontend_->statusLabel().text, frontend_->posLinkUp()});
    s.statuses = {{"card", statuses.card},
                  {"printer", statuses.printer},
                  {"seller", statuses.seller},
                  {"saver", statuses.saver}};
    s.tallies = journal_.tallies();
    s.errorsByKind = errors_.byKind();
    s.lastErrors.assign(errors_.lastLines().begin(), errors_.lastLines().end());
    s.unfinished = journal_.unfinishedAtStart();
    return s;
}

} // namespace devctl
