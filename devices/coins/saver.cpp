#include "saver.h"

#include "core/lang.h"
#include "devices/coins/seller.h"

#include <algorithm>
#include <charconv>

namespace devctl::coins {

namespace {

constexpr int kStartCmd = 501;
constexpr int kRunningCmd = 502;
constexpr int kFinalCmd = 503;
constexpr int kCreditCmd = 504;
// The card number the deposit reports carry for the front-end.
constexpr const char* kReportCardId = "59813557";
// The machine needs a pause after a report before it takes the next batch.
constexpr int kBatchWaitMs = 2000;
// Pauses before the final report and between the two credit messages.
constexpr int kReportWaitMs = 200;
constexpr int kCreditWaitMs = 200;
// The journal's names of a deposit and of a credit.
constexpr std::string_view kDeposit = "deposit";
constexpr std::string_view kCredit = "deposit-credit";
// The seller heartbeat comes soon after a repeated heartbeat of a machine with a job open.
constexpr int kHeartbeatSoon = 29;
} // namespace

const std::array<SaverButtonInfo, 8> kSaverButtons = {{
    {SaverButton::Button14, "Button14"},
    {SaverButton::Button15, "Button15"},
    {SaverButton::Button16, "Button16"},
    {SaverButton::Button17, "Button17"},
    {SaverButton::Button18, "Button18"},
    {SaverButton::Button19, "Button19"},
    {SaverButton::Button23, "Button23"},
    {SaverButton::Button20, "Button20"},
}};

CoinSaver::CoinSaver(SaverContext ctx)
    : ctx_(std::move(ctx)), posDebug_(ctx_.log.debugSwitch(kPosSwitch)),
      record_(Device::Saver, "Saver4", "11111111") {}

void CoinSaver::restore(const DepositState& s) {
    total_ = s.total;
    base_ = s.base;
    finalSent_ = s.finalSent;
    record_.requested = s.requested;
    record_.pending = s.pending;
    record_.reported = s.reported;
    record_.running = s.running;
    record_.jobTotal = s.jobTotal;
    record_.batchesLeft = s.batchesLeft;
    record_.busy = s.busy;
    record_.errorFlag = s.errorFlag;
    countedSeqs_ = s.countedSeqs;
    labSaveCoinNum_ = total_ > 0 ? std::to_string(total_) : std::string();
}

DepositState CoinSaver::state() const {
    return DepositState{total_,
                        base_,
                        finalSent_,
                        record_.requested,
                        record_.pending,
                        record_.reported,
                        record_.running,
                        record_.jobTotal,
                        record_.batchesLeft,
                        record_.busy,
                        record_.errorFlag,
                        countedSeqs_};
}

void CoinSaver::persist() {
    if (ctx_.persist) {
        ctx_.persist(state());
    }
}

void CoinSaver::startCounting() {
    if (deposit_ != 0) {
        // The open job's tokens stay in the total the new job starts from.
        ctx_.journal.end(deposit_, JournalEntry{kDeposit, "end", total_, "",
                                                "replaced by the next"
                                                " deposit"});
    }
    deposit_ = ctx_.journal.begin(JournalEntry{kDeposit, "request", total_, "", "started"});
    finalSent_ = false;
    frontend::Message m;
    m.set("cmd", kStartCmd).set("message", "Start Coin machine").set("result_code", "400");
    ctx_.frontend.send(std::move(m));
    startJob(kFirstBatch, kJobBatches);
    persist();
}

void CoinSaver::startJob(int count, int batches) {
    base_ = total_;
    countedSeqs_.reset();
    record_.startJob(count, false, batches);
}

std::int64_t CoinSaver::totalWith(int batchCount) const {
    return std::max<std::int64_t>(base_ + record_.jobTotal + batchCount, 0);
}

void CoinSaver::onCredit(const frontend::Message& m) {
    credit(m.getInt("savecoin"));
}

void CoinSaver::credit(std::int64_t tokens) {
    if (tokens < 0) {
        ctx_.journal.end(0, JournalEntry{kCredit, "credit", tokens, "", "refused"});
        // Taken off the total, a negative credit would add tokens nobody counted.
        ctx_.log.writeLog(kLogError, "Credit savecoin=" + std::to_string(tokens) + " refused");
        return;
    }
    const std::string message = LangText("存币成功") + std::to_string(tokens);
    // The deposit is booked before the front-end hears of the credit. No more than the total is
    // taken; the base gives up the same, so a later count of the open job adds only new tokens.
    const std::int64_t taken = std::min(tokens, total_);
    total_ -= taken;
    base_ -= taken;
    persist();
    ctx_.journal.end(
        0, JournalEntry{kCredit, "credit", taken, "",
                        taken == tokens ? "ok" : "short: " + std::to_string(tokens) + " asked"});
    frontend::Message done;
    done.set("cmd", kCreditCmd)
        .set("coinnum", tokens)
        .set("message", message)
        .set("result_code", "400");
    ctx_.frontend.send(std::move(done));
    ctx_.clock.sleepMs(kCreditWaitMs);
    frontend::Message left;
    left.set("cmd", kFinalCmd).set("coinnum", total_).set("message", message);
    frontend::SendOptions options;
    options.awaitAnswer = true;
    ctx_.frontend.send(std::move(left), options);
}

void CoinSaver::receive(std::string_view chunk) {
    record_.balance = 0;
    ctx_.statuses.saver = 0;
    // The machine may write several frames at once (a running report and the final report):
    // each is handled in its turn.
    record_.receive(chunk, [this](ParseResult result) { act(result); });
    persist();
}

void CoinSaver::act(ParseResult result) {
    switch (result) {
    case ParseResult::Report:
        onReport();
        break;
    case ParseResult::Error:
        record_.errorFlag = true;
        break;
    case ParseResult::ResultOk:
        onResultOk();
        break;
    case ParseResult::ResultError:
        record_.resendLast();
        break;
    case ParseResult::Heartbeat:
        record_.answerHeartbeat();
        break;
    case ParseResult::RepeatedHeartbeat:
        onRepeatedHeartbeat();
        break;
    case ParseResult::RunningReport:
        onRunningReport();
        break;
    }
}

void CoinSaver::onReport() {
    if (seller_ != nullptr) {
        seller_->endSaleWait();
    }
    const Frame& f = record_.received();
    const std::uint8_t seq = f[kSeqAt];
    // A repetition of a report the job has counted is answered like any report, and that is all.
    const bool counted = (f[kCmdAt] & kRepeated) != 0 && countedSeqs_.test(seq);
    record_.replyOk();
    record_.errorFlag = false;
    record_.busy = false;
    if (!counted) {
        labHaveOut_ = std::to_string(record_.jobTotal + record_.reported);
    }
    record_.replyOk();
    if (counted) {
        return;
    }
    countedSeqs_.set(seq);
    if (record_.batchesLeft > 0) {
        record_.jobTotal += record_.reported;
        total_ = totalWith(0);
        --record_.batchesLeft;
        persist();
        ctx_.journal.step(deposit_, JournalEntry{kDeposit, "batch", record_.reported, "", "ok"});
        ctx_.clock.sleepMs(kBatchWaitMs);
        record_.startJob(kNextBatch, false, 0);
        return;
    }
    if (!finalSent_) {
        sendFinalReport();
    }
}

void CoinSaver::sendFinalReport() {
    total_ = totalWith(record_.reported);
    labSaveCoinNum_ = std::to_string(total_);
    base_ = total_;
    // Booked as sent before it goes: after a restart a repeated final report adds nothing.
    finalSent_ = true;
    persist();
    ctx_.journal.end(deposit_, JournalEntry{kDeposit, "final", total_, "", "ok"});
    deposit_ = 0;
    ctx_.clock.sleepMs(kReportWaitMs);
    frontend::Message m;
    m.set("card_id", kReportCardId).set("cmd", kFinalCmd).set("Coin", total_);
    frontend::withStatuses(m, ctx_.statuses);
    frontend::SendOptions options;
    options.awaitAnswer = true;
    const std::string wire = ctx_.frontend.send(std::move(m), options);
    if (posDebug_) {
        ctx_.log.addDebug("F " + ctx_.log.debugStamp() + wire);
    }
}

void CoinSaver::onRunningReport() {
    labHaveOut_ = std::to_string(record_.running);
    total_ = totalWith(record_.running);
    labSaveCoinNum_ = std::to_string(total_);
    persist();
    ctx_.journal.step(deposit_, JournalEntry{kDeposit, "count", total_, "", "ok"});
    frontend::Message m;
    m.set("card_id", kReportCardId).set("cmd", kRunningCmd).set("Coin", total_);
    frontend::withStatuses(m, ctx_.statuses);
    ctx_.frontend.send(std::move(m));
}

void CoinSaver::onResultOk() {
    if (seller_ != nullptr) {
        seller_->setHeartbeatEnabled(false);
    }
    record_.build(kReplyOk, 0); // built, not sent: the next resend or heartbeat sends it
    record_.pending = 0;
    if (record_.requested == 0) {
        record_.busy = false;
    }
}

void CoinSaver::onRepeatedHeartbeat() {
    record_.build(kHeartbeat | kRepeated, 0);
    if (record_.pending != 0) {
        if (seller_ != nullptr) {
            seller_->setHeartbeatEnabled(true);
        }
        ctx_.counters.sellerHeartbeat = kHeartbeatSoon;
    } else {
        record_.busy = false;
    }
    record_.sendLast();
}

void CoinSaver::testButton(SaverButton b) {
    switch (b) {
    case SaverButton::Button14:
        record_.replyOk();
        break;
    case SaverButton::Button15:
        record_.replyError();
        break;
    case SaverButton::Button16:
        startJob(0, 1);
        break;
    case SaverButton::Button17:
        record_.resendLast();
        break;
    case SaverButton::Button18:
        record_.heartbeatAnswer();
        break;
    case SaverButton::Button19:
        startJob(kNextBatch, kJobBatches);
        break;
    case SaverButton::Button23:
        ctx_.frontend.dispatch(R"({"cmd":501,"message":"","sign":12345677})");
        break;
    case SaverButton::Button20: {
        // The number the label shows, as the front-end would send it.
        std::int64_t shown = 0;
        std::from_chars(labSaveCoinNum_.data(), labSaveCoinNum_.data() + labSaveCoinNum_.size(),
                        shown);
        frontend::Message m;
        m.set("cmd", kCreditCmd).set("message", "").set("savecoin", shown).set("sign", 12345677);
        ctx_.frontend.dispatch(m.serialize());
        break;
    }
    }
    persist();
}

} // namespace devctl::coins
