#include "seller.h"

#include "core/lang.h"
#include "devices/coins/clearing.h"

namespace devctl::coins {

namespace {

constexpr int kSaleReplyCmd = 9;
constexpr int kSaleReportCmd = 11;
// The card number the sale reports carry for the front-end.
constexpr const char* kReportCardId = "59813557";
// Pauses of the message thread before a sale starts and while the seller is busy.
constexpr int kSaleStartWaitMs = 200;
constexpr int kBusyWaitMs = 500;
constexpr int kBusyWaits = 4;
// After a heartbeat answer the seller gets this long before its silence is looked at.
constexpr int kAnswerWaitMs = 500;
// A seller silent for more than this many link checks gets a link probe with the answer.
constexpr int kAnswerSilence = 60;
// The journal's name of a sale.
constexpr std::string_view kSale = "token-sale";
// The sale-end countdown: count / 5 + 10 steps of 23 slow ticks.
constexpr int kSaleStepsPerToken = 5;
constexpr int kSaleBaseSteps = 10;

} // namespace

const std::array<SellerButtonInfo, 7> kSellerButtons = {{
    {SellerButton::btnSellerReplyOK, "btnSellerReplyOK"},
    {SellerButton::btnSellerReplyERR, "btnSellerReplyERR"},
    {SellerButton::btnSellerTestLink, "btnSellerTestLink"},
    {SellerButton::btnSellerResend, "btnSellerResend"},
    {SellerButton::btnSellerReplyHand, "btnSellerReplyHand"},
    {SellerButton::btnSellerReplyHand1, "btnSellerReplyHand1"},
    {SellerButton::RzBitBtn2, "RzBitBtn2"},
}};

std::string WithdrawalKeypad::caption(std::size_t button) const {
    return enabled(button) ? std::to_string(values_.at(button)) : "-";
}

bool WithdrawalKeypad::press(std::size_t button) const {
    const int value = values_.at(button);
    return value > 0 && value <= remaining_;
}

TokenSeller::TokenSeller(SellerContext ctx)
    : ctx_(ctx), record_(Device::Seller, "Seller3", "00000000") {}

void TokenSeller::setSettings(const SellerSettings& s) {
    settings_ = s;
    record_.setVariant(s.variant);
}

void TokenSeller::onSellTokens(const frontend::Message& m) {
    const std::int64_t count = m.getInt("Coin");
    // A sale that never ended for the front-end ends here: this one takes its place.
    endSale("end", "replaced by the next sale");
    sale_ = ctx_.journal.begin(JournalEntry{kSale, "request", count, "", "started"});
    paidJournaled_ = false;
    paid_ = 0;
    reportPending_ = true;
    frontend::Message reply;
    reply.set("cmd", kSaleReplyCmd).set("message", "").set("result_code", "400");
    frontend::withStatuses(reply, ctx_.statuses);
    ctx_.frontend.send(std::move(reply));
    sellTokens(count);
}

void TokenSeller::sellTokens(std::int64_t count) {
    record_.silence = 0;
    if (count <= 0) {
        endSale("end", "nothing to pay");
        return;
    }
    if (count > kMaxCount) {
        endSale("end", "refused: too many tokens");
        // A request frame carries 16 bits: a larger count would pay out a wrong amount.
        ctx_.log.writeLog(kLogError, "Sell tokens Coin=" + std::to_string(count) +
                                         " is more than one request carries, not paid out");
        return;
    }
    const int n = static_cast<int>(count);
    ctx_.clock.sleepMs(kSaleStartWaitMs);
    saleEndCountdown_ = n / kSaleStepsPerToken + kSaleBaseSteps;
    for (int i = 0; i < kBusyWaits && record_.busy; ++i) {
        ctx_.clock.sleepMs(kBusyWaitMs);
    }
    if (settings_.inCoinForm && n < kKeypadLimit && !keypadOpen_) {
        openKeypad(n);
    } else if (n == kClearAll) {
        openClearing();
    } else {
        payOut(n);
    }
}

void TokenSeller::payOut(int count) {
    resendCountdown_ = kResendStart;
    // An LYY2 seller is not sent pay-out requests for sales, and no earlier request (the staff
    // test's) is repeated for this sale.
    if (settings_.variant != Variant::LYY2) {
        request(count, 1);
    } else {
        unanswered_ = false;
    }
}

void TokenSeller::request(int count, int batches) {
    record_.startJob(count, false, batches);
    unanswered_ = true;
}

void TokenSeller::openKeypad(int count) {
    frontend::Message m;
    m.set("cmd", kSaleReportCmd).set("Coin", count).set("message", LangText("售币机没连接"));
    frontend::withTwoStatuses(m, ctx_.statuses);
    ctx_.frontend.send(std::move(m));
    WithdrawalKeypad keypad(count, settings_.enableNo);
    keypadOpen_ = true;
    if (windows_ != nullptr) {
        windows_->showKeypad(keypad);
    }
    keypadOpen_ = false;
    if (keypad.remaining() > 0) {
        payOut(keypad.remaining());
    }
}

void TokenSeller::openClearing() {
    clearingOpen_ = true;
    saleEndCountdown_ = kClearingSteps;
    ClearingWindow window(*this);
    if (windows_ != nullptr) {
        windows_->showClearing(window);
    }
    // However the window closed, the sale ends with it.
    saleEndReport();
    clearingOpen_ = false;
}

void TokenSeller::saleEndReport() {
    if (!reportPending_) {
        return;
    }
    clearingOpen_ = false;
    saleEndCountdown_ = 0;
    reportPending_ = false;
    endSale("end", "ok");
    record_.requested = 0;
    record_.running = 0;
    record_.jobTotal = 0;
    // Nothing in the controller counts the tokens paid out while clearing: it reports none.
    frontend::Message m;
    m.set("cmd", kSaleReportCmd).set("Coin", 0).set("message", "");
    frontend::withTwoStatuses(m, ctx_.statuses);
    frontend::SendOptions options;
    options.unchecked = true;
    options.restartSinceHeartbeat = true;
    ctx_.frontend.send(std::move(m), options);
}

void TokenSeller::saleEndMessage() {
    reportPending_ = false;
    saleEndCountdown_ = 0;
    endSale("end", "ok");
    frontend::Message m;
    m.set("cmd", kSaleReportCmd).set("Coin", 0);
    frontend::withTwoStatuses(m, ctx_.statuses);
    frontend::SendOptions options;
    options.unchecked = true;
    options.keepAwaiting = true;
    ctx_.frontend.send(std::move(m), options);
}

void TokenSeller::endSale(std::string_view event, std::string_view outcome) {
    if (sale_ != 0) {
        ctx_.journal.end(sale_, JournalEntry{kSale, event, paid_, "", outcome});
        sale_ = 0;
    }
}

// The seller's report of the tokens it paid out, once per sale: its repetitions (the seller
// did not hear the answer) pay nothing more. A report after the sale's end stands alone.
void TokenSeller::journalPaid() {
    const bool repeated = (record_.received()[kCmdAt] & kRepeated) != 0;
    if (sale_ != 0 && !paidJournaled_) {
        paidJournaled_ = true;
        paid_ = record_.reported;
        ctx_.journal.step(sale_, JournalEntry{kSale, "paid", paid_, "", "ok"});
    } else if (sale_ == 0 && !repeated) {
        ctx_.journal.step(0, JournalEntry{kSale, "paid", record_.reported, "", "ok"});
    }
}

void TokenSeller::repeatReport() {
    if (!reportPending_) {
        return;
    }
    frontend::Message m;
    m.set("card_id", kReportCardId).set("cmd", kSaleReportCmd).set("Coin", 0);
    frontend::withStatuses(m, ctx_.statuses);
    frontend::SendOptions options;
    options.awaitAnswer = true;
    ctx_.frontend.send(std::move(m), options);
}

void TokenSeller::testButton(SellerButton b) {
    switch (b) {
    case SellerButton::btnSellerReplyOK:
        record_.replyOk();
        break;
    case SellerButton::btnSellerReplyERR:
        record_.replyError();
        break;
    case SellerButton::btnSellerTestLink:
        record_.startJob(0, false, 2);
        break;
    case SellerButton::btnSellerResend:
        record_.resendLast();
        break;
    case SellerButton::btnSellerReplyHand:
        record_.heartbeatAnswer();
        break;
    case SellerButton::btnSellerReplyHand1:
        resendCountdown_ = kResendStart;
        request(30, 2);
        break;
    case SellerButton::RzBitBtn2:
        repeatReport();
        break;
    }
}

void TokenSeller::duty23() {
    if (resendCountdown_ > 0) {
        --resendCountdown_;
        const bool resendStep = resendCountdown_ == 5 || resendCountdown_ == 3;
        if (resendStep && unanswered_ && record_.requested != 0) {
            // The repetition keeps the request's sequence number: a seller that got the request
            // and whose answer was lost recognises it and does not pay again.
            ctx_.log.writeLog(kLogRun, "No coin out, resend!");
            record_.build(kRequest | kRepeated, record_.requested);
            record_.sendLast();
        }
    }
    if (saleEndCountdown_ > 0) {
        --saleEndCountdown_;
        if (saleEndCountdown_ == 1 && reportPending_) {
            saleEndMessage();
        }
    }
    linkCheck();
}

void TokenSeller::heartbeat() {
    ctx_.counters.sellerHeartbeat = 0;
    if (!heartbeatEnabled_) {
        return;
    }
    linkCheck();
    if (!record_.online) {
        record_.build(kRequest, 0); // link probe
    } else if (record_.pending > 0) {
        record_.build(kRequest | kRepeated, record_.pending);
    }
    record_.sendLast();
}

void TokenSeller::heartbeatAnswer() {
    ctx_.counters.sellerAnswer = 0;
    record_.heartbeatAnswer();
    ctx_.clock.sleepMs(kAnswerWaitMs);
    if (record_.silence > kAnswerSilence) {
        record_.startJob(0, false, 2);
        record_.silence = 0;
    }
}

void TokenSeller::linkCheck() {
    record_.linkCheck();
    if (partner_ != nullptr) {
        partner_->linkCheck();
    }
}

bool TokenSeller::clearingBusy() const {
    return settings_.variant != Variant::LYY2 && record_.busy;
}

void TokenSeller::startClearingJob(int count) {
    record_.silence = 0;
    reportPending_ = true;
    request(count, 1);
}

void TokenSeller::endSaleWait() {
    if (saleEndCountdown_ > 0 && reportPending_ && !clearingOpen_) {
        saleEndMessage();
    }
    saleEndCountdown_ = 0;
}

void TokenSeller::receive(std::string_view chunk) {
    // Whatever the seller sends, it is there and has heard the request or not: it is not asked
    // again (an unanswered request is repeated by the heartbeat while it is online).
    unanswered_ = false;
    record_.receive(chunk, [this](ParseResult result) { act(result); });
}

void TokenSeller::act(ParseResult result) {
    switch (result) {
    case ParseResult::Report:
        // The pay-out is done (or repeated): answered, never asked again.
        journalPaid();
        record_.replyOk();
        record_.errorFlag = false;
        record_.busy = false;
        record_.pending = 0;
        break;
    case ParseResult::ResultOk:
    case ParseResult::RunningReport:
        // The request is taken (a running report's count so far is on the record). The reply is
        // built, not sent, so that the heartbeat, which sends the last frame, never sends the
        // request itself again.
        record_.build(kReplyOk, 0);
        record_.pending = 0;
        if (result == ParseResult::ResultOk) {
            record_.busy = false;
        }
        break;
    case ParseResult::Heartbeat:
        record_.answerHeartbeat();
        break;
    case ParseResult::RepeatedHeartbeat:
        record_.repeatedHeartbeatAnswer();
        if (record_.pending == 0) {
            record_.busy = false;
        }
        break;
    case ParseResult::Error:
        record_.errorFlag = true;
        break;
    case ParseResult::ResultError: // refused: the heartbeat repeats the pending request
        break;
    }
}

} // namespace devctl::coins
