#include "controller.h"

#include "app/core/captions.h"
#include "app/core/hostinfo.h"
#include "app/core/version.h"
#include "frontend/cards/card_handlers.h"

#include <random>

namespace devctl {

namespace {

int randomTransSN(const Clock& clock) {
    std::mt19937 gen(static_cast<std::uint32_t>(clock.localMs()));
    return std::uniform_int_distribution<int>(0, 254)(gen);
}

StatusLabel cardLabel(int status) {
    switch (status) {
    case 0:
        return {LangText("发卡机--正常"), false};
    case 1:
        return {LangText("发卡机--卡不足"), false};
    case 2:
        return {LangText("发卡机--无卡"), false};
    case 3:
        return {LangText("发卡机--回收箱满"), false};
    case 4:
        return {LangText("发卡机--出卡口有卡"), false};
    default:
        return {LangText("发卡机--末连接"), true};
    }
}

StatusLabel printerLabel(int status) {
    switch (status) {
    case 0:
        return {LangText("打印机--连接"), false};
    case 1:
        return {LangText("打印机--缺纸"), false};
    case 2:
        return {LangText("打印机--繁忙"), false};
    default:
        return {LangText("打印机--末连接"), true};
    }
}

} // namespace

Controller::Controller(const std::string& programDir, Clock& clock, ControllerView& view,
                       Platform& platform)
    : logger(programDir, clock), loop(*this, statuses), clock_(clock), view_(view),
      ini_(programDir + "/devctl.ini") {
    socket_ = platform.makeFrontendSocket(logger);
    frontend_ = std::make_unique<frontend::FrontendLink>(clock, logger, loop.counters(), statuses,
                                                         settings, *socket_);
    platform.attachFrontend(*socket_, *frontend_);
    slots_ = std::make_unique<serial::SlotTable>(settings, logger, clock, loop.counters(),
                                                 *frontend_, platform.serialPorts());
    dispenser_ = std::make_unique<dispenser::CardDispenser>(
        dispenser::DispenserContext{[this](const std::string& port, const std::string& data,
                                           bool hex) { slots_->sendToPort(port, data, hex); },
                                    *frontend_, logger, clock, loop.counters(), statuses, settings,
                                    [this] {
                                        slots_->suppressNextDump();
                                    }});
    slots_->setKindHandler(serial::kKindDispenser, [this](int, std::string_view bytes) {
        dispenser_->CardMachine_Cmd(bytes);
    });
    frontend::registerCardHandlers(*frontend_, *dispenser_, settings, statuses, logger,
                                   [this](const std::string& text) { view_.setLblStatus(text); });
}

Controller::~Controller() = default;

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
    view_.setTitleText(LangText(kTitleAtStart.chinese, kTitleAtStart.english));
    localIp = localIpAddress();
    loop.counters() = LoopCounters{};
    logger.start();
    logger.writeLog(kLogRun, std::string("Start...Version=") + kVersionText + ", IP=" + localIp);
    logger.writeLog(kLogRun, "Local Address= ");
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
    loadSettings(
        ini_, settings, [this] { return randomTransSN(clock_); }, &logger);
    logger.debugToFile = settings.debugLogFile;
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
            stopNetworkServers();
            closeSerialSlots();
            started_ = false;
        } else {
            openSerialSlots();
            startNetworkServers();
            started_ = true;
        }
        try {
            restartForwarding();
        } catch (...) {
            // The forwarding links log their own failures; the toggle goes on.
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

void Controller::formClose() {
    if (!saveTransSN(ini_, settings.transSN)) {
        logger.writeLog(kLogError, "Save TransSN " + ini_.errorText());
    }
}

void Controller::btnSetupApplyClick() {
    const SetupValues v = view_.setupValues();
    try {
        takeSetupTab(v, settings);
        if (!saveSettings(ini_, settings, v)) {
            logger.writeLog(kLogError, "Save settings " + ini_.errorText());
        }
    } catch (const ConversionError& e) {
        // A setup field that is no number ends Apply here, before the reload and the restarts.
        appException(e.what());
        return;
    }
    reloadSettings();
    closeSerialSlots();
    openSerialSlots();
    try {
        restartForwarding();
    } catch (...) {
        // Logged by the forwarding links themselves.
    }
}

void Controller::btnSetupCancelClick() {
    dispenser_->send(dispenser::kLoadKey);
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
    try {
        logger.writeLog(kLogError, "AppEventException " + message);
    } catch (...) {
        // Nothing more can be done for a failure while logging a failure.
    }
}

StatusLabels Controller::statusLabels() const {
    StatusLabels l;
    const LocalTime now = toLocalTime(clock_.localMs());
    l.time = formatClock(now);
    l.readerCode = "0000";
    l.card = cardLabel(statuses.card);
    l.card.text += dispenser_->labelSuffix();
    l.printer = printerLabel(statuses.printer);
    if (statuses.seller == 0) {
        l.seller = {LangText("售币机--连接,ID=") +
                        " OutCoin=0 Timer=" + std::to_string(loop.counters().sellerStatsTicks / 10),
                    false};
    } else if (statuses.seller == 2) {
        l.seller = {LangText("售币机--故障="), false};
    } else {
        l.seller = {LangText("售币机--末连接"), true};
    }
    l.saver = statuses.saver == 0 ? StatusLabel{LangText("存币机--连接"), false}
                                  : StatusLabel{LangText("存币机--末连接"), true};
    l.reader = slots_->scannerSeen() ? StatusLabel{LangText("扫码/读卡器--连接"), false}
                                     : StatusLabel{LangText("扫码/读卡器--末连接"), true};
    l.ioCtrl = {LangText("效果控制器--末连接"), true};
    const std::string address = settings.ip + ":" + std::to_string(settings.port);
    l.frontend = frontend_->posLinkUp() ? StatusLabel{address + " OK!", false}
                                        : StatusLabel{address + " Fail!", true};
    return l;
}

void Controller::refreshLabels() {
    view_.showStatusLabels(statusLabels());
}

void Controller::showAttract() {
    view_.showAttract();
}

void Controller::autoStart() {
    btnStartClick();
}

void Controller::trimDebugView() {
    logger.trimDebugView();
}

void Controller::dismissPrinterWindow() {
    dismissPrinterStatusWindow(view_.setupValues().printerName, windows_, clock_);
}

void Controller::titleColours(bool started) {
    view_.showTitleColours(started);
}

void Controller::openSerialSlots() {
    slots_->openAll();
}

void Controller::closeSerialSlots() {
    slots_->closeAll();
}

// The network device servers and the forwarding links join here.
void Controller::startNetworkServers() {}
void Controller::stopNetworkServers() {}
void Controller::restartForwarding() {}

} // namespace devctl
