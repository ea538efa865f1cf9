#pragma once

// The ticket printer as a module of the program: the cmd 4 handler with its duplicate window,
// the dispatch of a ticket to the layout of the current format, the printer status refresh on
// the status loop, the operator's test print and status check, and the status label.

#include "core/module.h"
#include "devices/printer/layouts.h"
#include "devices/printer/status_query.h"

#include <cstdint>
#include <memory>

namespace devctl::frontend {
class Message;
} // namespace devctl::frontend

namespace devctl::printer {

// What the duplicate check remembers between print requests.
struct TicketPrintState {
    std::string lastTicketNo;     // "Number" of the last ticket printed
    std::string printingTicketNo; // "Number" being printed, empty otherwise
    // Monotonic ms of the last print attempt or answered duplicate: a wall clock set back or
    // forward (time service, operator) neither prints a ticket twice nor holds one back.
    std::int64_t lastTicketTime = 0;
    int duplicateCount = 0;
};

// Formats of the setup list.
enum Format { kLabelTicket = 0, kReceipt, kSnbcWristband, kArgoxLabel, kContinuous, kTd2020 };

// The printer check mode at start: the generic refresh then reports the printer ready.
inline constexpr int kCheckModeStart = 2;

class PrinterModule final : public Module {
  public:
    explicit PrinterModule(ModuleEnv& env, LabelPrinterLib& label = lkbsdkLibrary(),
                           WristbandPrinterLib& wristband = bpladllLibrary(),
                           Os214PrinterLib& os214 = winpplaLibrary());

    std::string_view name() const override { return "tabTicketPrint"; }
    std::optional<StatusLabel> statusLabel() const override;
    // [LabelPrinter] "Output": where the label printer's data goes; empty means the label
    // printer's network address of [Config] (LabelPrinterIP:LabelPrinterPort).
    // [WristbandPrinter] "Output" and [LabelOS214] "Output": the SNBC wristband printer and the
    // OS-214 label printer; empty means the first printer of their make on USB.
    void loadSettings(const IniFile& ini) override;
    void saveSettings(IniFile& ini) const override;
    const std::string& labelOutput() const { return labelOutput_; }

    // cmd 4: refresh, duplicate check, print, 300 ms, card mouth, reply.
    void onPrintCommand(const frontend::Message& m);
    // Prints one ticket of the current format from its JSON text; true when printed.
    bool PrintTicket(const std::string& json);
    // The printer status refresh before a cmd 4, and on the status loop. The loop's label
    // printer query runs on a thread of its own; its result is applied at the next slow tick.
    void refreshForCommand();
    void refreshOnLoop();
    void takeStatusQuery();
    // Operator buttons.
    void brnPrintTestClick();
    void btnCheckPrinterClick();

    // The page printing of the program (Qt PrintSupport); given by the operator page, which may
    // be destroyed before or after the module.
    void setPagePrinter(std::shared_ptr<PagePrinter> page) { page_ = std::move(page); }
    // lblPrintStatus: the status word of the last query, 8 upper-case hex digits.
    const std::string& statusWord() const { return statusWord_; }
    int checkMode() const { return checkMode_; }
    const TicketPrintState& printState() const { return state_; }

  private:
    // What the layouts print with. The label printer library is the window thread's from here
    // on: a background status query under way is waited for first.
    LayoutEnv layoutEnv();
    void applyStatusQuery(const BackgroundStatusQuery::Word& word);
    // One log line when the label printer stops opening (unplugged, switched off, off the
    // network) and one when it opens again, not one per query.
    void noteLabelPrinter(bool opened);
    bool printFormat(int format, const Ticket& t);
    void checkLabelPrinter();
    void genericRefresh();

    ModuleEnv& env_;
    LabelPrinterLib& label_;
    WristbandPrinterLib& wristband_;
    Os214PrinterLib& os214_;
    int wristbandHandle_ = 0;
    std::shared_ptr<PagePrinter> page_;
    int checkMode_ = kCheckModeStart;
    bool labelPrinterGone_ = false;
    std::string statusWord_ = "00000000";
    std::string labelOutputSetting_;
    std::string labelOutput_;
    std::string wristbandOutput_;
    std::string os214Output_;
    TicketPrintState state_;
    BackgroundStatusQuery query_;
};

} // namespace devctl::printer
