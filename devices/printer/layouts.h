#pragma once

// The ticket layouts: which fields go on a ticket, how they are cut into lines and where each
// piece is drawn, in the units of the format's printer path.

#include "devices/printer/label_printer.h"
#include "devices/printer/page_printer.h"
#include "devices/printer/ticket.h"

#include <string>

namespace devctl {
class Clock;
class Logger;
struct DeviceStatuses;
struct LoopCounters;
struct Settings;
} // namespace devctl

namespace devctl::printer {

// What the layouts print with and what they change.
struct LayoutEnv {
    const Settings& settings;
    Clock& clock;
    Logger& log;
    std::string programDir;
    PagePrinter* page; // nullptr: no page printing in this program
    LabelPrinterLib& label;
    DeviceStatuses& statuses;
    LoopCounters& counters;
};

// The face of the page texts (the window's font face) and of the label texts.
std::string songTi(); // "宋体" in GBK
std::string heiTi();  // "黑体" in GBK

// One label of the LK-B425: the title, the number line, the rows, the print-time line and the
// code image, text rotated 90°. textShift and imageShift move along y (dots); orientation 0 is
// the forward ticket, 1 the reverse ticket.
bool PrintLBK(LayoutEnv& env, const std::string& title, const std::string& number,
              const std::string& imagePath, const Rows& rows, int textShift, int imageShift,
              int orientation);

// The label printer status query: PrintStauts from the printer's status word. Returns the word
// read, or nothing when the printer did not open. `checkMode` becomes 0 once it answered.
std::optional<std::uint32_t> CheckLBK(LayoutEnv& env, int& checkMode);

bool printForwardTicket(LayoutEnv& env, const Ticket& t);    // format 0
bool printReceiptTicket(LayoutEnv& env, const Ticket& t);    // format 1
bool printContinuousTicket(LayoutEnv& env, const Ticket& t); // format 4
bool printTd2020Wristband(LayoutEnv& env, const Ticket& t);  // format 5

// The category lines of a TD-2020 wristband, one per copy in print order; empty when the count
// is negative (nothing is printed).
std::vector<std::string> wristbandCategories(const Rows& rows, bool copiesPerAdmission);

// The till line's date: the row's date when it is not later than today ("yyyy-mm-dd",
// compared byte by byte), otherwise today.
std::string tillDate(const std::string& value, const std::string& today);

// The side in device pixels of the TD-2020 code image for a horizontal resolution.
int wristbandCodeSide(int dpiX);

} // namespace devctl::printer
