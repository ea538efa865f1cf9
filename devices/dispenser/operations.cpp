#include "operations.h"

#include "core/lang.h"
#include "devices/serial/hex.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace devctl::dispenser {

const std::array<TestButtonInfo, 10> kTestButtons = {{
    {TestButton::sailcard, "sailcard", "请求出卡", true, kMoveToReadWrite},
    {TestButton::sailcardNext, "sailcardNext", "移到入卡口", false, kHandOut},
    {TestButton::sailcardNext2, "sailcardNext2", "往外掉卡", true, kMoveToFront},
    {TestButton::btnEnableRecCard, "btnEnableRecCard", "允许 收卡", true, kEnableInsertion},
    {TestButton::btnDisenableRecCard, "btnDisenableRecCard", "禁止 收卡", true, kDisableInsertion},
    {TestButton::MoveToRecBox, "MoveToRecBox", "移到回收箱", false, kMoveToBox},
    {TestButton::btnCheckCard, "btnCheckCard", "检查卡状态", true, kStatusCheck},
    {TestButton::Button3, "Button3", "卡片下电", true, kPowerOff},
    {TestButton::btnResetCardMach, "btnResetCardMach", "重启发卡器", true, kReset},
    {TestButton::btnCardReset, "btnCardReset", "读卡测试", true, kActivateTest},
}};

// Reply handlers by current code. Codes 0 and 14 have none; 13 (hold) is handled apart, since
// it looks at replies that are not positive too.
const std::array<CardDispenser::HandlerEntry, kCodeCount> CardDispenser::kHandlers = {{
    {nullptr, Answered::Never},                                   // 0 idle
    {&CardDispenser::onReset, Answered::AnyPositive},             // 1
    {&CardDispenser::onRead, Answered::UsableStatus},             // 2
    {&CardDispenser::onStatus, Answered::UsableStatus},           // 3
    {&CardDispenser::onActivate, Answered::Never},                // 4
    {&CardDispenser::onDisableInsertion, Answered::UsableStatus}, // 5
    {&CardDispenser::onLoadKey, Answered::UsableStatus},          // 6
    {&CardDispenser::onPowerOff, Answered::UsableStatus},         // 7
    {&CardDispenser::onVerifyKey, Answered::UsableStatus},        // 8
    {&CardDispenser::onMoveToReadWrite, Answered::UsableStatus},  // 9
    {&CardDispenser::onMoveToBox, Answered::AnyPositive},         // 10
    {&CardDispenser::onMoveToFront, Answered::UsableStatus},      // 11
    {&CardDispenser::onHandOut, Answered::UsableStatus},          // 12
    {nullptr, Answered::Never},                                   // 13 hold
    {nullptr, Answered::Never},                                   // 14 reply OK
    {&CardDispenser::onEnableInsertion, Answered::UsableStatus},  // 15
    {&CardDispenser::onActivateTest, Answered::UsableStatus},     // 16
}};

CardDispenser::CardDispenser(DispenserContext ctx)
    : ctx_(std::move(ctx)), debug_(ctx_.log.debugSwitch(kDebugSwitch)) {}

void CardDispenser::debug(std::string_view line) const {
    if (debug_) {
        ctx_.log.addDebug(line);
    }
}

void CardDispenser::CardMachine_Cmd(std::string_view chunk) {
    ctx_.counters.sinceDispenserReply = 0;
    const std::optional<Reply> reply = Reply::fromChunk(replyPart(chunk, current_));
    if (!reply) {
        return;
    }
    debug("CardMachine_Cmd=" + std::to_string(current_));
    if (current_ == kHold) {
        // A second ACK in front of the frame releases the hold to the command sent last.
        if (reply->startsWithAck()) {
            current_ = previous_;
        }
        return;
    }
    if (current_ < 0 || current_ >= kCodeCount) {
        return;
    }
    const HandlerEntry& entry = kHandlers[static_cast<std::size_t>(current_)];
    if (entry.handler == nullptr || !reply->positive()) {
        return;
    }
    replyLost_ = false;
    for (const std::string& line : statusLines(current_, *reply)) {
        debug(line);
    }
    const bool usable = reply->holds(Condition::Normal) || reply->holds(Condition::FewCards);
    if (entry.answered == Answered::AnyPositive ||
        (entry.answered == Answered::UsableStatus && usable)) {
        answered_ = true;
    }
    (this->*entry.handler)(*reply);
}

void CardDispenser::onReset(const Reply& /*r*/) {
    current_ = kIdle;
}

void CardDispenser::onRead(const Reply& r) {
    if (r.holds(Condition::AtReadWrite)) {
        if (const auto number = r.cardNumber()) {
            lastCardNumber_ = *number;
            reportCard(*number);
        }
    }
    if (r.holds(Condition::StackerEmpty)) {
        ctx_.statuses.card = 2;
    }
    if (r.holds(Condition::FewCards)) {
        ctx_.statuses.card = 1;
    }
    if (r.holds(Condition::BoxFull)) {
        ctx_.statuses.card = 3;
    }
}

void CardDispenser::onStatus(const Reply& r) {
    int& card = ctx_.statuses.card;
    if (r.holds(Condition::Normal)) {
        card = 0;
        if (!waitingForCard_) {
            current_ = kIdle;
        }
    }
    if (r.holds(Condition::AtMouth)) {
        current_ = kIdle;
        card = 4;
    }
    if (r.holds(Condition::AtReadWrite) && collect_) {
        waitingForCard_ = false;
        send(kDisableInsertion);
    }
    if (r.holds(Condition::StackerEmpty) || r.holds(Condition::FewCards)) {
        card = r.holds(Condition::StackerEmpty) ? 2 : 1;
        if (!waitingForCard_ && !collect_) {
            current_ = kIdle;
        }
    }
    if (r.holds(Condition::BoxFull)) {
        card = 3;
        if (!waitingForCard_) {
            current_ = kIdle;
        }
    }
}

void CardDispenser::onActivate(const Reply& /*r*/) {
    send(kLoadKey);
}

void CardDispenser::onDisableInsertion(const Reply& r) {
    waitingForCard_ = false;
    if (r.holds(Condition::Normal) || r.holds(Condition::AtMouth)) {
        current_ = kIdle;
    }
    if (r.holds(Condition::AtReadWrite)) {
        send(kActivate);
    }
}

void CardDispenser::onLoadKey(const Reply& r) {
    if (r.holds(Condition::AtReadWrite)) {
        send(kVerifyKey);
    }
}

void CardDispenser::onPowerOff(const Reply& r) {
    if (!r.holds(Condition::AtReadWrite)) {
        return;
    }
    if (collect_) {
        waitingForCard_ = false;
    }
    send(kActivate);
}

void CardDispenser::onVerifyKey(const Reply& r) {
    if (!r.holds(Condition::AtReadWrite)) {
        return;
    }
    if (r.keyAccepted().value_or(false)) {
        send(kReadCard);
        return;
    }
    // A refused key hands a returned card back and keeps a new one in the machine.
    if (send(collect_ ? kHandOut : kMoveToBox)) {
        sendRefusal();
    }
}

void CardDispenser::onMoveToReadWrite(const Reply& r) {
    if (r.holds(Condition::AtReadWrite)) {
        send(kPowerOff);
    }
}

void CardDispenser::onMoveToBox(const Reply& r) {
    if (collect_) {
        ctx_.journal.end(0, JournalEntry{"card-recycle", "recycled", 0, lastCardNumber_, "ok"});
    }
    current_ = kIdle;
    collect_ = false;
    if (r.holds(Condition::AtReadWrite)) {
        send(kActivate);
    }
}

void CardDispenser::onMoveToFront(const Reply& r) {
    current_ = kIdle;
    collect_ = false;
    if (r.holds(Condition::AtReadWrite)) {
        send(kActivate);
    }
}

void CardDispenser::onHandOut(const Reply& r) {
    current_ = kIdle;
    if (!r.holds(Condition::AtReadWrite)) {
        return;
    }
    if (collect_) {
        waitingForCard_ = false;
        send(kDisableInsertion);
    } else {
        send(kActivate);
    }
}

void CardDispenser::onEnableInsertion(const Reply& r) {
    startWaitingForCard();
    if (r.holds(Condition::AtReadWrite)) {
        waitingForCard_ = false; // the card is already inside
    }
}

void CardDispenser::onActivateTest(const Reply& r) {
    if (const auto serial = r.activateSerial()) {
        debug("CardReset CardSN=" + *serial);
    }
    startWaitingForCard();
    if (r.holds(Condition::AtReadWrite)) {
        waitingForCard_ = false;
    }
}

void CardDispenser::startWaitingForCard() {
    waitingForCard_ = true;
    insertionPolls_ = 0;
}

void CardDispenser::reportCard(const std::string& cardNumber) {
    debug(LangText("读卡显示") + cardNumber);
    frontend::Message m;
    m.set("card_id", cardNumber)
        .set("cmd", collect_ ? 3 : (variant_ == 1 ? 13 : 2))
        .set("deveceid", ctx_.settings.deviceSN)
        .set("result_code", "400");
    if (!collect_ && testContinuation_) {
        testContinuation_ = false;
        if (!send(variant_ == 1 ? kMoveToBox : kHandOut)) {
            return;
        }
    }
    endCardMovement(collect_ ? "collected" : "issued", cardNumber, "ok");
    frontend::SendOptions options;
    options.awaitAnswer = true;
    options.restartSinceSend = true;
    const std::string wire = ctx_.frontend.send(std::move(m), options);
    ctx_.log.addDebug("Send Card_no");
    ctx_.log.addDebug(wire);
}

void CardDispenser::sendRefusal() {
    endCardMovement("refused", lastCardNumber_, "key refused");
    frontend::Message m;
    m.set("cmd", collect_ || variant_ == 1 ? 31 : 21)
        .set("message", "passfault")
        .set("result_code", "401");
    frontend::withStatuses(m, ctx_.statuses);
    const std::string wire = ctx_.frontend.send(std::move(m));
    debug(wire);
}

void CardDispenser::sendTimeoutMessage() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    timeoutTicks_ = 0;
    endCardMovement("timeout", "", "timed out");
    frontend::Message m;
    m.set("card_id", "")
        .set("cmd", expectedReply_ == 2 ? 21 : 31)
        .set("deveceid", ctx_.settings.deviceSN)
        .set("message", "passfault")
        .set("result_code", "401");
    frontend::withTwoStatuses(m, ctx_.statuses);
    frontend::SendOptions options;
    options.unchecked = true;
    options.restartSinceHeartbeat = true;
    const std::string wire = ctx_.frontend.send(std::move(m), options);
    ctx_.log.addDebug("Send outcard timeout reply");
    ctx_.log.addDebug(wire);
}

void CardDispenser::timeoutDuty() {
    if (!pending_) {
        return;
    }
    ++timeoutTicks_;
    if (timeoutTicks_ > kTimeoutTicks) {
        sendTimeoutMessage();
        send(kReset);
    }
}

void CardDispenser::poll() {
    if (current_ == kIdle || ctx_.counters.sinceDispenserReply > kReplySilence) {
        ctx_.counters.sinceDispenserReply = 0;
        send(kStatusCheck);
    }
}

void CardDispenser::duty33() {
    if (!answered_ || replyLost_) {
        sendCurrent();
    }
    if (waitingForCard_) {
        ++insertionPolls_;
        send(kStatusCheck);
        if (insertionPolls_ > kInsertionPolls) {
            waitingForCard_ = false;
        }
    }
}

void CardDispenser::slotOpened() {
    replyLost_ = current_ != kIdle && current_ != kHold;
}

std::string CardDispenser::labelSuffix() const {
    return " OutCard Timeout=" + std::to_string(timeoutTicks_ / 5);
}

void CardDispenser::setupDispense(int variant) {
    collect_ = false;
    variant_ = variant;
    current_ = kMoveToReadWrite;
}

void CardDispenser::setupCollect() {
    current_ = kIdle;
    collect_ = true;
}

bool CardDispenser::send(int code) {
    current_ = code;
    replyLost_ = false;
    return sendCurrent();
}

void CardDispenser::endCardMovement(std::string_view event, std::string_view card,
                                    std::string_view outcome) {
    ctx_.journal.end(cardMovement_, JournalEntry{cardMovementName_.empty()
                                                     ? (collect_ ? "card-collect" : "card-issue")
                                                     : cardMovementName_,
                                                 event, 0, card, outcome});
    cardMovement_ = 0;
    cardMovementName_ = {};
}

void CardDispenser::arm(int expectedReplyCmd) {
    if (cardMovement_ != 0) {
        endCardMovement("end", "", "replaced by the next card operation");
    }
    cardMovementName_ = collect_ ? "card-collect" : "card-issue";
    cardMovement_ =
        ctx_.journal.begin(JournalEntry{cardMovementName_, "request", 0, "", "started"});
    pending_ = true;
    timeoutTicks_ = 0;
    lastCardNumber_.clear();
    expectedReply_ = expectedReplyCmd;
}

void CardDispenser::accept() {
    pending_ = false;
    send(collect_ ? kMoveToBox : kHandOut);
}

void CardDispenser::testButton(TestButton b) {
    const auto* info = std::find_if(kTestButtons.begin(), kTestButtons.end(),
                                    [b](const TestButtonInfo& i) { return i.button == b; });
    if (info == kTestButtons.end()) {
        return;
    }
    if (info->setsTestContinuation) {
        testContinuation_ = true;
    }
    send(info->code);
}

bool CardDispenser::sendCurrent() {
    if (!ctx_.settings.slots[1].use) {
        return true;
    }
    ctx_.clock.sleepMs(kCommandGapMs);
    const int code = current_;
    const Command* command = findCommand(code);
    if (command == nullptr) {
        return true;
    }
    // Only the debug line is logged: a key frame's text holds the card key.
    const std::string line = commandDebugLine(code);
    if (!line.empty()) {
        debug(line);
    }
    try {
        const std::string bytes = serial::hexTextToBytes(frameHex(code, ctx_.keys.cardKey));
        if (code == kStatusCheck && ctx_.suppressNextDump) {
            ctx_.suppressNextDump();
        }
        if (ctx_.write) {
            ctx_.write(bytes);
        }
    } catch (const std::exception& e) {
        const std::string reason = command->keyFrame ? "key frame not sent" : e.what();
        ctx_.log.writeLog(kLogError,
                          "CardMachine_SendCmd code=" + std::to_string(code) + " " + reason);
        return false;
    }
    previous_ = code;
    if (code == kMoveToFront) {
        current_ = kIdle;
    } else if (code == kHandOut || code == kReplyOk) {
        current_ = kHold;
    }
    return true;
}

} // namespace devctl::dispenser
