#include "module.h"

#include "core/clock.h"
#include "core/codec.h"
#include "core/frontend_port.h"
#include "core/inifile.h"
#include "core/journal.h"
#include "core/lang.h"
#include "core/logger.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "devices/printer/code_image.h"

#include <cstdio>

namespace devctl::printer {

namespace {

// Duplicate requests within this many whole seconds of the last attempt are not printed.
constexpr std::int64_t kDuplicateSeconds = 5;
// Every tenth duplicate inside the window is answered, so a front-end that lost the reply
// gets one.
constexpr int kAnswerEveryDuplicates = 10;
// The customer takes the ticket before the card mouth closes.
constexpr int kAfterPrintMs = 300;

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

// The test ticket of formats 1 to 5 (UTF-8; the layouts get it in the interface language).
constexpr const char* kTestRecord =
    R"j({"card_id":"0","cmd":4,"URL":"33000020596235","TicketType":"票种:次票",)j"
    R"j("Name":"项目:成人票(最多8 字)","Count":"次数:1","validityperiod":"有效期至:2019-10-08",)j"
    R"j("explain":"备注:扫描二维码入场（周一到周日有效）","Sitename":"乐途星城--测试门票",)j"
    R"j("Printtime":"打印:2019-10-08 10:10","Number":"33000020596235","Price":"价格:0.01元"})j";

} // namespace

PrinterModule::PrinterModule(ModuleEnv& env, LabelPrinterLib& label, WristbandPrinterLib& wristband,
                             Os214PrinterLib& os214)
    : env_(env), label_(label), wristband_(wristband), os214_(os214) {
    env.frontend.route(4, [this](const frontend::Message& m) { onPrintCommand(m); });
    env.loop.on(Duty::PrinterStatusRefresh, [this] { refreshOnLoop(); });
    env.loop.on(Duty::RefreshLabels, [this] { takeStatusQuery(); });
    // The setup page's test print (Button1), which the window applies first.
    env.calls.offer("printTestTicket", [this] { brnPrintTestClick(); });
}

std::optional<StatusLabel> PrinterModule::statusLabel() const {
    return printerLabel(env_.statuses.printer);
}

void PrinterModule::loadSettings(const IniFile& ini) {
    labelOutputSetting_ = ini.readString("LabelPrinter", "Output", "");
    labelOutput_ = labelOutputSetting_.empty()
                       ? env_.settings.labelPrinterIP + ":" + env_.settings.labelPrinterPort
                       : labelOutputSetting_;
    label_.setOutput(labelOutput_);
    wristbandOutput_ = ini.readString("WristbandPrinter", "Output", "");
    wristband_.setOutput(wristbandOutput_);
    os214Output_ = ini.readString("LabelOS214", "Output", "");
    os214_.setOutput(os214Output_);
}

void PrinterModule::saveSettings(IniFile& ini) const {
    ini.writeString("LabelPrinter", "Output", labelOutputSetting_);
    ini.writeString("WristbandPrinter", "Output", wristbandOutput_);
    ini.writeString("LabelOS214", "Output", os214Output_);
}

LayoutEnv PrinterModule::layoutEnv() {
    if (const auto word = query_.finish()) {
        applyStatusQuery(*word);
    }
    return LayoutEnv{
        env_.settings, env_.clock,    env_.log,    env_.programDir,   page_.get(), label_,
        env_.statuses, env_.counters, &wristband_, &wristbandHandle_, &os214_};
}

void PrinterModule::checkLabelPrinter() {
    LayoutEnv le = layoutEnv();
    applyStatusQuery(readLabelStatus(le.label));
}

void PrinterModule::applyStatusQuery(const BackgroundStatusQuery::Word& word) {
    applyLabelStatus(env_.statuses, word, checkMode_);
    noteLabelPrinter(word.has_value());
    if (word) {
        char b[12];
        std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(*word));
        statusWord_ = b;
    }
}

void PrinterModule::noteLabelPrinter(bool opened) {
    if (opened != labelPrinterGone_) {
        return;
    }
    labelPrinterGone_ = !opened;
    env_.log.writeLog(opened ? kLogRun : kLogError,
                      std::string(opened ? "LabelPrinter back" : "LabelPrinter gone") +
                          ", Output=" + labelOutput_);
}

void PrinterModule::takeStatusQuery() {
    if (const auto word = query_.done()) {
        applyStatusQuery(*word);
    }
}

void PrinterModule::genericRefresh() {
    if (checkMode_ == kCheckModeStart) {
        env_.statuses.printer = 0;
    }
}

void PrinterModule::refreshForCommand() {
    const int format = env_.settings.ticketFormat;
    if (format == kLabelTicket) {
        checkLabelPrinter();
        return;
    }
    if (format == kSnbcWristband || format == kArgoxLabel) {
        env_.statuses.printer = 0;
    }
    genericRefresh();
}

void PrinterModule::refreshOnLoop() {
    const int format = env_.settings.ticketFormat;
    if (format == kLabelTicket) {
        // A query still under way (a printer slower than the loop) is not started twice.
        query_.start(label_);
    } else if (format == kReceipt || format == kContinuous || format == kTd2020) {
        genericRefresh();
    }
}

void PrinterModule::btnCheckPrinterClick() {
    if (checkMode_ == kCheckModeStart) {
        checkLabelPrinter();
    }
}

void PrinterModule::onPrintCommand(const frontend::Message& m) {
    refreshForCommand();
    const std::string number = m.getString("Number");
    const std::int64_t now = env_.clock.monotonicMs();
    bool duplicate = false;
    if (!number.empty() && number == state_.lastTicketNo &&
        (now - state_.lastTicketTime) / 1000 <= kDuplicateSeconds) {
        env_.log.addDebug("Ticket printing " + state_.printingTicketNo + ", please wait");
        if (++state_.duplicateCount < kAnswerEveryDuplicates) {
            return;
        }
        state_.duplicateCount = 0;
        state_.lastTicketTime = now;
        env_.log.addDebug("Duplicate Ticket=" + state_.lastTicketNo + ", No Print");
        duplicate = true;
    }
    bool printed = false;
    if (!duplicate && env_.statuses.printer == 0) {
        state_.printingTicketNo = number;
        state_.lastTicketTime = now;
        printed = PrintTicket(m.text());
        if (printed) {
            state_.lastTicketNo = number;
        }
        state_.printingTicketNo.clear();
    }
    if (!duplicate) {
        env_.journal.end(0, JournalEntry{"ticket-print", "print", printed ? 1 : 0, number,
                                         printed                      ? "ok"
                                         : env_.statuses.printer == 0 ? "failed"
                                                                      : "printer not ready"});
    }
    if (!printed && !duplicate) {
        env_.log.writeLog(0, "Ticket " + number + " not printed, PrintStauts=" +
                                 std::to_string(env_.statuses.printer));
        return;
    }
    env_.clock.sleepMs(kAfterPrintMs);
    if (!env_.calls.call("closeCardMouth")) {
        env_.log.writeLog(1, "PrintTicket no card dispenser to close the card mouth");
    }
    frontend::Message reply;
    reply.set("cmd", 4).set("message", "").set("result_code", "400");
    withStatuses(reply, env_.statuses);
    env_.frontend.send(std::move(reply));
    checkMode_ = 0;
}

bool PrinterModule::PrintTicket(const std::string& json) {
    const std::optional<Ticket> t = parseTicket(normaliseColons(json));
    if (!t) {
        env_.log.writeLog(1, "PrintTicket the ticket is not one JSON object");
        return false;
    }
    return printFormat(env_.settings.ticketFormat, *t);
}

bool PrinterModule::printFormat(int format, const Ticket& t) {
    LayoutEnv le = layoutEnv();
    switch (format) {
    case kLabelTicket:
        checkLabelPrinter();
        return printForwardTicket(le, t);
    case kReceipt:
        return printReceiptTicket(le, t);
    case kContinuous:
        return printContinuousTicket(le, t);
    case kTd2020:
        return printTd2020Wristband(le, t);
    case kSnbcWristband:
        return printSnbcWristband(le, t);
    case kArgoxLabel:
        return printOs214Label(le, t);
    default:
        return true;
    }
}

void PrinterModule::brnPrintTestClick() {
    const int format = env_.settings.ticketFormat;
    if (format != kLabelTicket) {
        const std::optional<Ticket> t = parseTicket(LangText(kTestRecord));
        printFormat(format, t.value_or(Ticket{}));
        return;
    }
    const std::string number = "66901024000012";
    LayoutEnv le = layoutEnv();
    const std::string path = codeImagePath(env_.programDir, number);
    makeCodeImageDir(env_.programDir);
    if (!MakeCodeImage(path, number, 4, 4)) {
        env_.log.writeLog(1, "MakeCodeImage " + path + " cannot be written");
        return;
    }
    Rows rows{};
    const char* table[][2] = {{"次数:", "1次"},
                              {"价格:", "120"},
                              {"票种:", "成人票"},
                              {"说明:", "拿票入场, 当天有效(本票仅限测试)"},
                              {"有效期至:", "2019-04-16"}};
    for (std::size_t k = 0; k < std::size(table); ++k) {
        rows[k + 1] = {"1", gbk(table[k][0]), gbk(table[k][1])};
    }
    const int shift = 8 * env_.settings.printY;
    PrintLBK(le, LangText("乐途星城-测试门票"), number, path, rows, shift, shift,
             env_.settings.codeLeft == 1 ? 0 : 1);
}

} // namespace devctl::printer
