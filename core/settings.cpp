#include "settings.h"

#include <algorithm>
#include <cctype>

namespace devctl {

namespace {

constexpr const char* kConfig = "Config";
constexpr const char* kFormat = "Format";
constexpr const char* kTicketer = "Ticketer";
constexpr const char* kBill = "BillAccept";

std::string slotSection(int n) {
    return "ConfigComm" + std::to_string(n);
}
std::string slotKey(int n, const char* what) {
    return "Comm" + std::to_string(n) + what;
}

bool flag(const IniFile& ini, const char* section, const char* key, int def) {
    return ini.readInt(section, key, def) == 1;
}

std::string trimBlanks(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int toInt(const std::string& text, const char* what) {
    int v = 0;
    if (!parseDecimal(text, v)) {
        throw ConversionError("'" + text + "' is not a valid integer value (" + what + ")");
    }
    return v;
}

void readSlots(const IniFile& ini, Settings& s) {
    for (int n = 1; n <= kSlotCount; ++n) {
        SlotSettings& slot = s.slots[static_cast<std::size_t>(n)];
        const std::string sec = slotSection(n);
        slot.use = ini.readInt(sec, slotKey(n, "Use"), n == 7 ? 0 : 1) == 1;
        slot.port = ini.readString(sec, slotKey(n, "Port"), "COM" + std::to_string(n));
        slot.baud = ini.readInt(sec, slotKey(n, "Baute"), 9600);
        slot.type = ini.readInt(sec, slotKey(n, "Type"), n);
    }
    s.serialPorts.clear();
    for (const auto& [name, path] : ini.entries("SerialPorts")) {
        s.serialPorts[name] = path;
    }
}

void readConfig(const IniFile& ini, Settings& s) {
    s.deviceSN = ini.readString(kConfig, "DeviceSN", "");
    s.ip = ini.readString(kConfig, "IP", "127.0.0.1");
    s.port = ini.readInt(kConfig, "port", 3456);
    s.printX = ini.readInt(kConfig, "print_x", 0);
    s.printY = ini.readInt(kConfig, "print_y", 0);
    s.codeLeft = ini.readInt(kConfig, "CodeLeft", 1);
    s.ticketPrintName = ini.readString(kConfig, "TicketPrintName", "");
    s.saveTicketEnable = flag(ini, kConfig, "SaveTicketEnable", 0);
    s.saveTicketIP = ini.readString(kConfig, "SaveTicketIP", "127.0.0.1");
    s.saveTicketPort = ini.readInt(kConfig, "SaveTicketPort", 38000);
    s.rfidReader = flag(ini, kConfig, "RFIDReader", 0);
    s.autoHidePrinter = flag(ini, kConfig, "AutoHidePrinter", 0);
    s.printReceipt = flag(ini, kConfig, "PrintReceipt", 0);
    s.debugLogFile = flag(ini, kConfig, "DebugLogFile", 0);
    s.labelPrinterIP = ini.readString(kConfig, "LabelPrinterIP", "192.168.0.52");
    s.labelPrinterPort = ini.readString(kConfig, "LabelPrinterPort", "9100");
    s.signKey = ini.readString(kConfig, "SignKey", "");
}

void readRest(const IniFile& ini, Settings& s) {
    s.ticketFormat = ini.readInt(kFormat, "TicketFormat", 0);
    s.ticketCopy = flag(ini, kFormat, "TicketCopy", 1);
    s.paperSize = ini.readInt(kFormat, "PaperSize", 0);
    s.billPrinterName = ini.readString(kFormat, "BillPrinterName", "");
    s.localPort = ini.readInt(kTicketer, "LocalPort", 23460);
    s.remotePort = ini.readInt(kTicketer, "RemotePort", 23460);
    s.remoteHost = ini.readString(kTicketer, "RemoteHost", "127.0.0.1");
    for (std::size_t i = 0; i < s.ticketSN.size(); ++i) {
        s.ticketSN[i] = ini.readString(kTicketer, "Ticket" + std::to_string(i + 1) + "SN", "");
    }
    for (int i = 1; i <= 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        s.billNoteValue[k] = ini.readInt(kBill, "BillNoteValue" + std::to_string(i), 0);
        s.billNoteEnable[k] = ini.readInt(kBill, "BillNoteEnable" + std::to_string(i), 1);
    }
    s.autoSwitch = flag(ini, "SwitchAppForm", "AutoSwitch", 0);
    s.switchTime = ini.readInt("SwitchAppForm", "SwitchTime", 5);
}

} // namespace

Settings::Settings() {
    for (int n = 1; n <= kSlotCount; ++n) {
        SlotSettings& slot = slots[static_cast<std::size_t>(n)];
        slot.use = n != 7;
        slot.port = "COM" + std::to_string(n);
        slot.type = n;
    }
    billNoteEnable.fill(1);
}

void loadSettings(const IniFile& ini, Settings& s) {
    readConfig(ini, s);
    readSlots(ini, s);
    readRest(ini, s);

    s.saveTicketEnable = s.slots[7].use;
    s.depositLinkMode = s.slots[7].use;
    if (trimBlanks(s.ip).empty()) {
        s.ip = "127.0.0.1";
    }
    if (s.port == 0) {
        s.port = 3456;
    }
}

void fillSetupTab(Settings& s, SetupValues& v, const std::vector<std::string>& printers) {
    v.simCard = true;
    v.rfid = s.rfidReader;
    v.autoClose = s.autoHidePrinter;
    v.pointX = std::to_string(s.printX);
    v.pointY = std::to_string(s.printY);
    if (s.codeLeft == 0) {
        v.codeRight = true;
        v.codeLeft = false;
    } else if (s.codeLeft == 1) {
        v.codeLeft = true;
        v.codeRight = false;
    }
    v.card = s.slots[1].use;
    v.qrCode = s.slots[2].use;
    v.ticket = true;
    v.receipt = s.printReceipt;
    v.server = s.remoteHost;
    v.remotePort = std::to_string(s.remotePort);
    v.localPort = std::to_string(s.localPort);
    v.ticketSN = s.ticketSN;
    const auto it = std::find(printers.begin(), printers.end(), s.ticketPrintName);
    s.printerIndex = it == printers.end() ? -1 : static_cast<int>(it - printers.begin());
    v.printerIndex = s.printerIndex;
    v.printerName = s.printerIndex < 0 ? std::string() : s.ticketPrintName;
}

void takeSetupTab(const SetupValues& v, Settings& s) {
    const int x = toInt(v.pointX, "print_x");
    const int y = toInt(v.pointY, "print_y");
    s.printX = x;
    s.printY = y;
    s.codeLeft = v.codeRight ? 0 : 1;
    s.slots[1].use = v.card;
    s.slots[2].use = v.qrCode;
    s.printReceipt = v.receipt;
    s.ticketCopy = v.ticketCopy;
    s.ticketFormat = v.ticketFormat;
    s.printerIndex = std::max(v.printerIndex, 0);
    s.paperSize = v.paperSize;
    s.billPrinterName = v.billPrinter;
    s.rfidReader = v.rfid;
    s.autoHidePrinter = v.autoClose;
}

namespace {

void writeConfig(IniFile& ini, const Settings& s, const SetupValues& v) {
    ini.writeString(kConfig, "IP", s.ip);
    ini.writeInt(kConfig, "port", s.port);
    ini.writeInt(kConfig, "print_x", s.printX);
    ini.writeInt(kConfig, "print_y", s.printY);
    ini.writeInt(kConfig, "CodeLeft", s.codeLeft);
    ini.writeString(kConfig, "TicketPrintName", v.printerName);
    ini.writeInt(kConfig, "SaveTicketEnable", s.saveTicketEnable ? 1 : 0);
    ini.writeString(kConfig, "SaveTicketIP", s.saveTicketIP);
    ini.writeInt(kConfig, "SaveTicketPort", s.saveTicketPort);
    ini.writeInt(kConfig, "RFIDReader", s.rfidReader ? 1 : 0);
    ini.writeInt(kConfig, "AutoHidePrinter", s.autoHidePrinter ? 1 : 0);
    ini.writeInt(kConfig, "PrintReceipt", s.printReceipt ? 1 : 0);
    ini.writeInt(kConfig, "ReadSimCard", v.simCard ? 1 : 0);
    ini.writeInt(kFormat, "TicketFormat", s.ticketFormat);
    ini.writeInt(kFormat, "TicketCopy", s.ticketCopy ? 1 : 0);
    ini.writeInt(kFormat, "PaperSize", s.paperSize);
    ini.writeString(kFormat, "BillPrinterName", s.billPrinterName);
}

void writeSlots(IniFile& ini, const Settings& s) {
    for (int n = 1; n <= kSlotCount; ++n) {
        const SlotSettings& slot = s.slots[static_cast<std::size_t>(n)];
        const std::string sec = slotSection(n);
        ini.writeInt(sec, slotKey(n, "Use"), slot.use ? 1 : 0);
        ini.writeString(sec, slotKey(n, "Port"), slot.port);
        ini.writeInt(sec, slotKey(n, "Baute"), slot.baud);
        ini.writeInt(sec, slotKey(n, "Type"), slot.type);
    }
    for (int i = 1; i <= 15; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (s.billNoteValue[k] != 0) {
            ini.writeInt(kBill, "BillNoteValue" + std::to_string(i), s.billNoteValue[k]);
            ini.writeInt(kBill, "BillNoteEnable" + std::to_string(i), s.billNoteEnable[k]);
        }
    }
}

void writeTicketer(IniFile& ini, const SetupValues& v) {
    ini.writeString(kTicketer, "RemoteHost", v.server);
    ini.writeInt(kTicketer, "RemotePort", toInt(v.remotePort, "RemotePort"));
    ini.writeInt(kTicketer, "LocalPort", toInt(v.localPort, "LocalPort"));
    for (std::size_t i = 0; i < v.ticketSN.size(); ++i) {
        ini.writeString(kTicketer, "Ticket" + std::to_string(i + 1) + "SN", v.ticketSN[i]);
    }
}

} // namespace

bool saveSettings(IniFile& ini, const Settings& s, const SetupValues& v,
                  const std::function<void(IniFile&)>& writeSections) {
    // Start from the file as it is now, so edits made beside the program are kept.
    ini.load();
    writeConfig(ini, s, v);
    writeSlots(ini, s);
    if (writeSections) {
        writeSections(ini);
    }
    try {
        writeTicketer(ini, v);
    } catch (const ConversionError& e) {
        // The keys written before the failing field stay written, when the file may be written.
        if (!ini.save()) {
            throw ConversionError(std::string(e.what()) + "; " + ini.errorText());
        }
        throw;
    }
    return ini.save();
}

} // namespace devctl
