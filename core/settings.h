#pragma once

#include "core/inifile.h"

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace devctl {

inline constexpr int kSlotCount = 9;

struct SlotSettings {
    bool use = true;
    std::string port;
    int baud = 9600;
    int type = 0;
};

// The in-memory image of devctl.ini. Only the settings code reads and writes the file; every
// other module reads these values.
struct Settings {
    // [Config]
    std::string deviceSN;
    std::string ip = "127.0.0.1";
    int port = 3456;
    int printX = 0;
    int printY = 0;
    int codeLeft = 1;
    std::string ticketPrintName;
    bool saveTicketEnable = false;
    std::string saveTicketIP = "127.0.0.1";
    int saveTicketPort = 38000;
    bool rfidReader = false;
    bool autoHidePrinter = false;
    bool printReceipt = false;
    bool debugLogFile = false; // every debug-view line also goes to a daily file
    // Addresses and keys that are settings rather than built into the program.
    std::string labelPrinterIP = "192.168.0.52";
    std::string labelPrinterPort = "9100";
    std::string signKey; // shared with the front-end; never logged

    // [Format]
    int ticketFormat = 0;
    bool ticketCopy = true;
    int paperSize = 0;
    std::string billPrinterName;

    // [ConfigComm1..9], index 1..9
    std::array<SlotSettings, kSlotCount + 1> slots{};
    // [SerialPorts]: port name of devctl.ini (COM1, ...) -> device file (/dev/ttyUSB0, ...)
    std::map<std::string, std::string> serialPorts;

    // [Ticketer]
    int localPort = 23460;
    int remotePort = 23460;
    std::string remoteHost = "127.0.0.1";
    std::array<std::string, 3> ticketSN;

    // [BillAccept], index 1..15
    std::array<int, 16> billNoteValue{};
    std::array<int, 16> billNoteEnable{};

    // [SwitchAppForm]: read and kept, no effect
    bool autoSwitch = false;
    int switchTime = 5;

    // Derived while loading: the ticket eater's deposit link runs in its slot mode.
    bool depositLinkMode = false;
    // Index of TicketPrintName in the installed printer list, -1 when not installed.
    int printerIndex = -1;

    Settings();
};

// What the setup tab's controls hold. The window copies its widgets into this and back.
struct SetupValues {
    std::string pointX = "0";            // edtPointX
    std::string pointY = "0";            // edtPointY
    bool codeLeft = false;               // rbCodeLeft
    bool codeRight = false;              // rbCodeRight
    bool card = false;                   // chkCard
    bool qrCode = false;                 // chkQRCode
    bool ticket = true;                  // chkTicket
    bool receipt = false;                // chkReceipt
    bool ticketCopy = true;              // chkTicketCopy
    bool simCard = true;                 // chxSimCard
    bool rfid = false;                   // chxRFIDReader
    bool autoClose = false;              // chkAutoClosePrint
    int ticketFormat = 0;                // cbbTicketFormat index
    int printerIndex = -1;               // cbbPrinterName index
    std::string printerName;             // cbbPrinterName text
    int paperSize = 0;                   // cbbPaperSize index
    std::string billPrinter;             // cbbBillPrinter text
    std::string server;                  // edtServer
    std::string remotePort;              // edtRemotePort
    std::string localPort;               // edtLocalPort
    std::array<std::string, 3> ticketSN; // edtTicket1SN..edtTicket3SN
};

// A setup field that does not hold a decimal integer.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads every key of the shared sections and applies their loading rules in order. The modules
// read their own sections.
void loadSettings(const IniFile& ini, Settings& s);

// Loading rules 2, 7 and 8: puts the loaded values into the setup tab; `printers` is the list
// of installed printers.
void fillSetupTab(Settings& s, SetupValues& v, const std::vector<std::string>& printers);

// Apply, step 1: takes the setup tab's values. Throws ConversionError for a non-numeric
// print offset, leaving the settings unchanged.
void takeSetupTab(const SetupValues& v, Settings& s);

// Apply, step 2: writes every saved key to the file, the modules' own sections through
// `writeSections`. The Ticketer ports are converted from the setup fields at this point; a
// ConversionError leaves the keys written before it in the file (its text also tells when the
// file could not be written). Returns false when the file could not be written.
bool saveSettings(IniFile& ini, const Settings& s, const SetupValues& v,
                  const std::function<void(IniFile&)>& writeSections = {});

} // namespace devctl
