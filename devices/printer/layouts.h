#pragma once

// The ticket layouts: which fields go on a ticket, how they are cut into lines and where each
// piece is drawn, in the units of the format's printer path.

#include "devices/printer/label_printer.h"
#include "devices/printer/os214_printer.h"
#include "devices/printer/page_printer.h"
#include "devices/printer/ticket.h"
#include "devices/printer/wristband_printer.h"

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
    WristbandPrinterLib* wristband = nullptr; // nullptr: not in this program
    int* wristbandHandle = nullptr;           // the port handle, 0 at start, never closed
    Os214PrinterLib* os214 = nullptr;         // nullptr: not in this program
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

// The label printer status query (CheckLBK) in its two halves. The printer's part (open, status
// word, close) touches nothing of the program, so it may run away from the window thread; it
// gives the word read, or nothing when the printer did not open.
std::optional<std::uint32_t> readLabelStatus(LabelPrinterLib& lib);
// What the query concludes, on the window thread: PrintStauts from the word (-1 without one);
// `checkMode` becomes 0 once the printer answered.
void applyLabelStatus(DeviceStatuses& statuses, const std::optional<std::uint32_t>& word,
                      int& checkMode);

// The wristband printer's port, opened when the handle is 0 or less; false when it did not open.
bool OpenBPLA(LayoutEnv& env);

// One SNBC wristband: the four lines from rows 1 to 4 and the code image. The message says how
// it went ("Print OK" or the failing step); empty when the port did not open.
struct BplaResult {
    bool ok = false;
    std::string message;
};
BplaResult PrintBPLA(LayoutEnv& env, const Rows& rows, const std::string& imagePath);

// The file the label's printer commands go to when no OS-214 printer is listed.
std::string os214FallbackFile(const std::string& programDir);

bool printForwardTicket(LayoutEnv& env, const Ticket& t);    // format 0
bool printReceiptTicket(LayoutEnv& env, const Ticket& t);    // format 1
bool printSnbcWristband(LayoutEnv& env, const Ticket& t);    // format 2
bool printOs214Label(LayoutEnv& env, const Ticket& t);       // format 3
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
