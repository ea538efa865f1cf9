#include "link.h"

#include "core/codec.h"

#include <charconv>
#include <span>
#include <utility>

namespace devctl::eater {

namespace {

// Fixed blocking pauses of the message thread (the window and the status loop wait with it):
// before a message of the service is handled, between the connection coming up and the first
// heartbeat, and between disabling and clearing the eater.
constexpr int kReceiveWaitMs = 200;
constexpr int kConnectWaitMs = 300;
constexpr int kClearWaitMs = 800;

// The debug line before each message the controller originates.
struct SendPrefix {
    const char* cmd;
    const char* prefix;
};
constexpr SendPrefix kSendPrefixes[] = {
    {"Heartbeat", "SaveTicket Send Xintiao="},
    {"times", "SaveTicket Send LoadKey ="},
    {"DepozitStart", "SaveTicket Send Ticketing="},
};
constexpr const char* kPlainPrefix = "SaveTicket Send=";

const char* prefixOf(std::string_view cmd) {
    for (const SendPrefix& p : kSendPrefixes) {
        if (cmd == p.cmd) {
            return p.prefix;
        }
    }
    return kPlainPrefix;
}

// The scanner's wrapping of a code: a head and a line end.
constexpr std::string_view kScanHead = "AACC";
constexpr std::string_view kScanTail = "0D0A";

// Receipt fields of one service command: the field, the key it comes from, the debug word.
struct ReceiptField {
    std::string ReceiptData::*field;
    const char* key;
    const char* debugWord;
};
constexpr ReceiptField kInitFields[] = {
    {&ReceiptData::shopName, "shopname", "ShopInfo="},
    {&ReceiptData::deviceName, "devname", "DeviceInfo="},
    {&ReceiptData::receiptNote, "explain", "Remark="},
};
constexpr ReceiptField kPrintFields[] = {
    {&ReceiptData::ticketCount, "ticket", "TicketNum="},
    {&ReceiptData::receiptValid, "valid", "TicketValid="},
    {&ReceiptData::receiptTime, "time", "PrintTime="},
    {&ReceiptData::receiptNumber, "QRcode", "BilloNo="},
};

// The journal's name of a ticket deposit.
constexpr std::string_view kTicketDeposit = "ticket-deposit";

} // namespace

DepositLink::DepositLink(Clock& clock, Logger& log, Journal& journal, LoopCounters& counters,
                         const Settings& settings)
    : clock_(clock), log_(log), journal_(journal), counters_(counters), settings_(settings),
      debug_(log.debugSwitch(kDebugSwitch)), showHex_(log.debugSwitch(kShowHexSwitch)),
      received_([this](frontend::Drop why, std::size_t bytes) { logDrop(why, bytes); },
                [this](std::size_t bytes) {
                    log_.writeLog(kLogError, "SaveTicketRead text that is no JSON object, " +
                                                 std::to_string(bytes) + " bytes discarded");
                }) {}

void DepositLink::connect() {
    dropUnfinished();
    if (!enabled() || socket_ == nullptr || socket_->isActive()) {
        return;
    }
    // A refused attempt is simply tried again on the next round of the schedule.
    socket_->connectTo(settings_.saveTicketIP, settings_.saveTicketPort);
}

void DepositLink::LinkSend(const std::string& cmd, const std::string& msg) {
    if (!enabled() || !connected()) {
        return;
    }
    // Numbered only when it goes out, so the service sees the numbers without gaps.
    ++sequence_;
    frontend::Message m;
    m.set("cmd", cmd)
        .set("dev", kDeviceId)
        .set("msg", msg)
        .set("sn", std::to_string(sequence_))
        .set("sign", std::to_string(frontend::timestampOf(clock_.localMs())));
    write(prefixOf(cmd), m.serialize());
}

bool DepositLink::write(const char* prefix, const std::string& wire) {
    if (!enabled() || !connected()) {
        return false;
    }
    socket_->write(wire);
    debugLine(prefix + wire);
    return true;
}

void DepositLink::ForwardScan(std::string_view hex) {
    std::string code(hex);
    if (code.starts_with(kScanHead) && code.ends_with(kScanTail)) {
        code.erase(code.size() - kScanTail.size());
    }
    LinkSend("loadcard", code);
}

void DepositLink::EaterReceive(std::string_view bytes) {
    const std::string_view shown = bytes.substr(0, kMaxChunk);
    log_.addDebug("Rece Eater:" +
                  (showHex_ ? toHex(shown) : std::string(shown.substr(0, shown.find('\0')))));
    // Every frame of the chunk counts: the port hands on whatever arrived within its read
    // interval, so a count may come behind an acknowledgement (the two acknowledgements of
    // disable and clear come together after the pause between them), or split over two chunks.
    const EaterFramer::Result r = framer_.push(bytes, clock_.monotonicMs());
    if (r.skipped > 0) {
        log_.addDebug("Rece Eater: " + std::to_string(r.skipped) + " bytes outside any frame");
    }
    for (const std::string& frame : r.frames) {
        if (const auto notice = noticeOf(frame)) {
            journalCount(*notice);
            LinkSend(notice->cmd, notice->msg);
        }
    }
}

void DepositLink::writeEater(Command c) {
    const std::string bytes = outBytes(c);
    if (eater_) {
        eater_(bytes);
    }
    log_.addDebug(outFrame(c).logPrefix + (showHex_ ? toHex(bytes) : bytes));
}

void DepositLink::onConnected(const std::string& peer) {
    // A new connection is a new byte stream: nothing of an earlier one continues.
    received_.discard();
    log_.addDebug("SaveTicket Connect:" + peer);
    clock_.sleepMs(kConnectWaitMs);
    LinkSend("Heartbeat", "normal");
}

void DepositLink::onDisconnected(const std::string& peer) {
    if (const std::size_t pending = received_.discard(); pending > 0) {
        logDrop(frontend::Drop::CutShort, pending);
    }
    log_.addDebug("SaveTicket Disconnect:" + peer);
}

void DepositLink::onData(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    dropUnfinished();
    received_.append(bytes);
    // Every complete message of the read, in order; an unfinished one waits for the rest.
    while (const auto object = received_.nextObject()) {
        handle(*object);
    }
    // The rest waits from here: the pauses before the messages are the program's own.
    lastDataMs_ = clock_.monotonicMs();
}

void DepositLink::handle(const std::string& text) {
    clock_.sleepMs(kReceiveWaitMs);
    counters_.sinceTicketEater = 0;
    const auto m = frontend::Message::parse(text);
    if (!m) {
        log_.writeLog(kLogError, "SaveTicketRead message that is no JSON object, " +
                                     std::to_string(text.size()) + " bytes discarded");
        return;
    }
    const std::string cmd = m->getString("cmd");
    debugLine("");
    if (cmd != "Heartbeat") {
        debugLine("SaveTicket Rece=" + text);
    }
    frontend::Message answer = *m;
    if (cmd == "Heartbeat") {
        if (receipt_.shopName.empty()) {
            LinkSend("times", "normal");
        }
    } else if (cmd == "times" || cmd == "loadcard" || cmd == "CardLeave") {
        // Accepted; nothing follows.
    } else if (cmd == "ReadCard") {
        reply(answer.set("result", "400"));
    } else if (cmd == "print" || cmd == "init") {
        const bool print = cmd == "print";
        for (const ReceiptField& f : print ? std::span<const ReceiptField>(kPrintFields)
                                           : std::span<const ReceiptField>(kInitFields)) {
            receipt_.*f.field = m->getString(f.key);
            debugLine(f.debugWord + receipt_.*f.field);
            answer.remove(f.key);
        }
        reply(answer.set("result", "400"));
        if (print && print_) {
            print_();
        }
    } else {
        journalDeposit(cmd);
        reply(answer);
        if (cmd == "DepozitStart") {
            EaterEnable();
        } else if (cmd == "DepozitEnd") {
            EaterDisable();
            clock_.sleepMs(kClearWaitMs);
            EaterClear();
        }
    }
}

void DepositLink::journalDeposit(const std::string& cmd) {
    if (cmd == "DepozitStart") {
        if (deposit_ != 0) {
            journal_.end(deposit_, JournalEntry{kTicketDeposit, "end", tickets_, "",
                                                "replaced by the next deposit"});
        }
        tickets_ = 0;
        deposit_ = journal_.begin(JournalEntry{kTicketDeposit, "request", 0, "", "started"});
    } else if (cmd == "DepozitEnd") {
        journal_.end(deposit_, JournalEntry{kTicketDeposit, "end", tickets_, "", "ok"});
        deposit_ = 0;
    }
}

// The eater's counts travel to the service under the deposit's start command.
void DepositLink::journalCount(const LinkNotice& notice) {
    std::int64_t count = 0;
    const char* end = notice.msg.data() + notice.msg.size();
    if (notice.cmd != "DepozitStart" || std::from_chars(notice.msg.data(), end, count).ptr != end) {
        return;
    }
    tickets_ = count;
    journal_.step(deposit_, JournalEntry{kTicketDeposit, "count", count, "", "ok"});
}

void DepositLink::reply(frontend::Message m) {
    m.set("sign", std::to_string(frontend::timestampOf(clock_.localMs())));
    write(kPlainPrefix, m.serialize());
}

void DepositLink::debugLine(std::string_view text) {
    if (debug_) {
        log_.addDebug(text);
    }
}

void DepositLink::dropUnfinished() {
    if (received_.pending() > 0 && clock_.monotonicMs() - lastDataMs_ >= kUnfinishedMs) {
        logDrop(frontend::Drop::TimedOut, received_.discard());
    }
}

void DepositLink::logDrop(frontend::Drop why, std::size_t bytes) {
    log_.writeLog(kLogError, std::string("SaveTicketRead ") + frontend::dropText(why) + ", " +
                                 std::to_string(bytes) + " bytes discarded");
}

} // namespace devctl::eater
