#include "slot_table.h"

#include "devices/serial/hex.h"

#include <exception>

namespace devctl::serial {

namespace {

constexpr int kLastSendSlot = 6;
constexpr int kLastClosedSlot = 7;
// Two receive events further apart than this belong to different messages.
constexpr std::int64_t kReceiveGapMs = 5;

// The run-log texts of one slot.
struct SlotText {
    const char* openHead; // the open line up to the port name
    const char* success;
    const char* role; // begins the slot's error lines
};

constexpr std::array<SlotText, kLastOpenedSlot + 1> kSlotTexts{{
    {"", "", ""},
    {"Open Card Comm Port=", "  Open success!", "Card "},
    {"Open Sacnner Comm Port=", "  Open success!", "Scanner "},
    {"Open CoinSeller Comm Port=", "  Open CoinSeller success!", "CoinSeller "},
    {"Open CoinSaver Comm Port=", "  Open CoinSaver success!", "CoinSaver "},
    {"Open Comm Port=", "  Open success!", ""},
    {"Open Bill Comm Port=", "  Open success!", "Bill "},
    {"Open SaveTicket Comm Port=", "  Open success!", "Save Ticket "},
    {"Open IOCtrl Comm Port=", "  Open IOCtrl success!", "IOCtrl "},
}};

const SlotText& slotText(int n) {
    return kSlotTexts[static_cast<std::size_t>(n)];
}

// Port error texts are shown on one line: the first line break becomes ",".
std::string firstLineBreakToComma(std::string text) {
    const std::size_t at = text.find_first_of("\r\n");
    if (at != std::string::npos) {
        const std::size_t length = text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        // Overwrite and erase rather than replace(): GCC 12 at -O3 warns of an overlapping
        // copy inside replace() that cannot happen (-Wrestrict).
        text[at] = ',';
        text.erase(at + 1, length - 1);
    }
    return text;
}

// Until a module binds its kind, a slot's input goes nowhere: the bill acceptor is not used, so
// its bytes are dropped on purpose.
void unbound(int, std::string_view) {}

} // namespace

SlotTable::SlotTable(const Settings& settings, Logger& log, const Clock& clock,
                     LoopCounters& counters, SerialPortFactory& factory)
    : settings_(settings), log_(log), clock_(clock), counters_(counters) {
    for (int n = kFirstSlot; n <= kLastOpenedSlot; ++n) {
        slots_[static_cast<std::size_t>(n)].port = factory.create(n, *this);
    }
    routines_.fill(unbound);
}

SlotTable::~SlotTable() = default;

void SlotTable::openAll() {
    for (int n = kFirstSlot; n <= kLastOpenedSlot; ++n) {
        if (settings_.slots[static_cast<std::size_t>(n)].use) {
            openSlot(n);
        }
    }
    memoLine("");
}

void SlotTable::openSlot(int n) {
    memoLine("");
    memoLine(openLine(n));
    try {
        if (slots_[static_cast<std::size_t>(n)].port->isOpen()) {
            // Stopping leaves slot 8 open: it keeps running with its earlier routine.
            openFailed(n, "Port is already open");
            return;
        }
        if (const std::string error = openPort(n); !error.empty()) {
            openFailed(n, error);
            // A device that is not plugged in yet is opened once it is.
            slots_[static_cast<std::size_t>(n)].vanished = true;
            return;
        }
        portOpened(n);
        memoLine(slotText(n).success);
    } catch (const std::exception& e) {
        openFailed(n, e.what());
    }
}

std::string SlotTable::openPort(int n) {
    const SlotSettings& cfg = settings_.slots[static_cast<std::size_t>(n)];
    SerialPort& port = *slots_[static_cast<std::size_t>(n)].port;
    const ResolvedPort target = resolvePortName(cfg.port, settings_.serialPorts);
    if (!target.error.empty()) {
        return target.error + " (slot " + std::to_string(n) + ")";
    }
    const int stopBits = n == kBillSlot ? 2 : 1;
    return port.open(target.path, cfg.baud, stopBits) ? std::string() : port.errorString();
}

void SlotTable::portOpened(int n) {
    const SlotSettings& cfg = settings_.slots[static_cast<std::size_t>(n)];
    Slot& slot = slots_[static_cast<std::size_t>(n)];
    const bool knownKind = cfg.type >= kFirstKind && cfg.type <= kRawKind;
    slot.routine = n == kIoCtrlSlot ? kIoCtrlKind : (knownKind ? cfg.type : 0);
    slot.assembly = {};
    slot.errorReported = false;
    slot.writeErrorLogged = false;
    slot.vanished = false;
    if (const auto& opened = openedActions_[static_cast<std::size_t>(slot.routine)]) {
        opened(n);
    }
}

void SlotTable::reopenVanished() {
    for (int n = kFirstSlot; n <= kLastOpenedSlot; ++n) {
        const SlotSettings& cfg = settings_.slots[static_cast<std::size_t>(n)];
        Slot& slot = slots_[static_cast<std::size_t>(n)];
        if (!slot.vanished || !cfg.use) {
            continue;
        }
        try {
            if (!openPort(n).empty()) {
                continue; // still missing: its loss was logged once
            }
            portOpened(n);
            log_.writeLog(kLogRun, std::string(slotText(n).role) + "CommBack Port=" + cfg.port);
        } catch (const std::exception& e) {
            // Logged as at the start; the slot is looked for no longer.
            slot.vanished = false;
            openFailed(n, e.what());
        }
    }
}

void SlotTable::openFailed(int n, const std::string& text) {
    log_.writeLog(kLogError,
                  std::string(slotText(n).role) + "CommSetActive " + firstLineBreakToComma(text),
                  Memo::RunLog);
}

std::string SlotTable::openLine(int n) const {
    const SlotSettings& cfg = settings_.slots[static_cast<std::size_t>(n)];
    std::string line = slotText(n).openHead + cfg.port + ", Baute=" + std::to_string(cfg.baud) +
                       ", Type=" + std::to_string(cfg.type);
    // The module bound to the slot's kind may name more (the token seller its protocol).
    if (cfg.type >= kFirstKind && cfg.type <= kIoCtrlKind) {
        if (const auto& note = notes_[static_cast<std::size_t>(cfg.type)]) {
            line += note();
        }
    }
    return line;
}

// The open lines go straight into the run-log memo, without time and without the log file.
void SlotTable::memoLine(const std::string& line) {
    log_.memoLine(Memo::RunLog, line);
}

void SlotTable::closeAll() {
    for (int n = kFirstSlot; n <= kLastClosedSlot; ++n) {
        slots_[static_cast<std::size_t>(n)].vanished = false;
    }
    for (int n = kFirstSlot; n <= kLastClosedSlot; ++n) {
        if (!settings_.slots[static_cast<std::size_t>(n)].use) {
            continue;
        }
        // The slots after a failing one stay open.
        try {
            if (!slots_[static_cast<std::size_t>(n)].port->close()) {
                return;
            }
        } catch (const std::exception& e) {
            log_.writeLog(kLogError, std::string(slotText(n).role) + "CommClose " + e.what());
            return;
        }
    }
}

void SlotTable::sendToPort(std::string_view portName, std::string_view data, bool hex) {
    if (data.empty()) {
        return;
    }
    for (int n = kFirstSlot; n <= kLastSendSlot; ++n) {
        if (settings_.slots[static_cast<std::size_t>(n)].port == portName) {
            writeSlot(n, hex ? hexTextToBytes(data) : std::string(data));
            return;
        }
    }
}

void SlotTable::writeSlot(int slot, std::string_view bytes) {
    if (!validSlot(slot) || bytes.empty()) {
        return;
    }
    SerialPort& port = *slots_[static_cast<std::size_t>(slot)].port;
    if (port.isOpen()) {
        port.write(std::string(bytes));
    }
}

bool SlotTable::isOpen(int slot) const {
    return validSlot(slot) && slots_[static_cast<std::size_t>(slot)].port->isOpen();
}

void SlotTable::onReceive(int slot, std::string_view bytes) {
    if (!validSlot(slot) || bytes.empty()) {
        return;
    }
    const int bound = slots_[static_cast<std::size_t>(slot)].routine;
    if (bound == 0) {
        return; // a kind outside 1..7: the port is open and its input is not handled
    }
    if (bound >= kRawKind) {
        // The ticket eater and the IO controller take the raw chunks.
        const ReceiveHandler handler = routine(bound);
        handler(slot, bytes);
        return;
    }
    commonPath(slot, bytes);
}

void SlotTable::commonPath(int n, std::string_view bytes) {
    Slot& slot = slots_[static_cast<std::size_t>(n)];
    counters_.sinceSerialInput = 0;
    const std::int64_t now = clock_.monotonicMs();
    if (!slot.assembly.seen || now - slot.assembly.lastEventMs > kReceiveGapMs) {
        slot.assembly.syncCount = 0;
        slot.assembly.byteCount = 0;
    }
    slot.assembly.seen = true;
    slot.assembly.lastEventMs = now;
    // A copy, so that a routine that runs the event loop cannot see the next chunk in its place.
    const std::string chunk(bytes.substr(0, kReceiveBufferSize));
    lastReceivedLength_ = chunk.size();
    const int kind = slot.routine;
    // Called through a copy: a routine may install another one while it runs.
    const ReceiveHandler handler = routine(kind);
    handler(n, chunk);
}

void SlotTable::onPortError(int slot, const std::string& text) {
    if (!validSlot(slot)) {
        return;
    }
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.errorReported) {
        return;
    }
    s.errorReported = true;
    s.port->close();
    s.vanished = true;
    log_.writeLog(kLogError, std::string(slotText(slot).role) + "CommError Port=" +
                                 settings_.slots[static_cast<std::size_t>(slot)].port + ", " +
                                 firstLineBreakToComma(text));
}

void SlotTable::onWriteError(int slot, const std::string& text) {
    if (!validSlot(slot)) {
        return;
    }
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.writeErrorLogged) {
        return;
    }
    s.writeErrorLogged = true;
    log_.writeLog(kLogError, std::string(slotText(slot).role) + "CommWrite Port=" +
                                 settings_.slots[static_cast<std::size_t>(slot)].port + ", " +
                                 firstLineBreakToComma(text));
}

SlotWriter SlotTable::bind(int kind, ReceiveHandler handler, std::function<std::string()> note,
                           std::function<void(int)> opened) {
    if (kind < kFirstKind || kind > kIoCtrlKind) {
        return [](std::string_view) {
        };
    }
    routines_[static_cast<std::size_t>(kind)] = handler ? std::move(handler) : unbound;
    notes_[static_cast<std::size_t>(kind)] = std::move(note);
    openedActions_[static_cast<std::size_t>(kind)] = std::move(opened);
    return [this, kind](std::string_view bytes) {
        writeKind(kind, bytes);
    };
}

void SlotTable::writeKind(int kind, std::string_view bytes) {
    for (int n = kFirstSlot; n <= kLastOpenedSlot; ++n) {
        const Slot& slot = slots_[static_cast<std::size_t>(n)];
        if (slot.routine == kind && slot.port->isOpen()) {
            writeSlot(n, bytes);
            return;
        }
    }
}

ReceiveAssembly& SlotTable::assembly(int slot) {
    return slots_[static_cast<std::size_t>(validSlot(slot) ? slot : 0)].assembly;
}

const ReceiveHandler& SlotTable::routine(int index) const {
    return routines_[static_cast<std::size_t>(index)];
}

} // namespace devctl::serial
