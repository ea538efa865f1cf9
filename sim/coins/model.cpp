/*
 * Simulates the two coin devices of a serial link. receive feeds the frame reader, logs each whole
 * frame and passes it to the device's onFrame unless the device is silent. SimOutput collects both
 * the bytes to send and readable log lines. Time moves on through advance(ms): the seller pays an
 * ordered count at options_.tokensPerSecond, and the saver ends a batch when it is full, idle or
 * finished. A repeated frame sets kRepeated in the command byte and has its checksum computed
 * again.
 */
#include "model.h"

#include "core/codec.h"

#include <algorithm>

namespace devctl::sim {

namespace {

using coins::Frame;
using coins::kHeartbeat;
using coins::kRepeated;
using coins::kReplyError;
using coins::kReplyOk;
using coins::kRequest;
using coins::kRunningReport;

std::string countText(const Frame& f) {
    return std::to_string(coins::frameCount(f));
}

} // namespace

std::string spacedFrame(const Frame& f) {
    return hexDump(coins::frameBytes(f), " ", "").substr(1);
}

std::string describe(const Frame& f) {
    const std::uint8_t cmd = f[coins::kCmdAt];
    // The repeated flag is masked off before the switch, so a repeated reply OK still matches
    // kReplyOk.
    const std::string repeated = (cmd & kRepeated) != 0 ? "repeated " : "";
    switch (cmd & static_cast<std::uint8_t>(~kRepeated)) {
    case kReplyOk:
        return repeated + "reply OK";
    case kReplyError:
        return repeated + "reply error";
    case kRequest:
        // A request with count 0 is a probe of the link, not an order.
        return coins::frameCount(f) == 0 ? repeated + "link probe"
                                         : repeated + "request " + countText(f);
    case kHeartbeat:
        return repeated + "heartbeat answer";
    default:
        return "unknown code";
    }
}

void SimOutput::send(const Frame& f, const std::string& what) {
    bytes += coins::frameBytes(f);
    lines.push_back("TX " + spacedFrame(f) + "  " + what);
}

// other is taken by value so that its lines can be moved, not copied.
void SimOutput::append(SimOutput other) {
    for (std::string& l : other.lines) {
        lines.push_back(std::move(l));
    }
    bytes += other.bytes;
}

// --- both devices ---

Frame CoinDeviceModel::frame(std::uint8_t cmd, int count) const {
    // The frame carries seq_, the sequence byte of the last request taken, so replies echo the
    // controller's sequence.
    return coins::makeFrame(coins::syncByte(variant_), cmd, static_cast<std::uint16_t>(count),
                            seq_);
}

SimOutput CoinDeviceModel::receive(std::string_view bytes) {
    SimOutput out;
    for (const std::optional<Frame>& f : reader_.feed(bytes)) {
        if (!f) {
            continue; // bytes that start no frame
        }
        out.say("RX " + spacedFrame(*f) + "  " + describe(*f));
        // A silent device still logs what it receives but answers nothing.
        if (!silent_) {
            onFrame(*f, out);
        }
    }
    return out;
}

// --- the token seller ---

bool SellerModel::served(const Frame& request) const {
    // A request counts as served when both its sequence byte and its count equal those of the
    // request last taken. Before any request has been taken, this is false.
    return servedRequest_ && (*servedRequest_)[coins::kSeqAt] == request[coins::kSeqAt] &&
           coins::frameCount(*servedRequest_) == coins::frameCount(request);
}

void SellerModel::onFrame(const Frame& f, SimOutput& out) {
    const std::uint8_t cmd = f[coins::kCmdAt];
    const int count = coins::frameCount(f);
    // Only requests get an answer, whether repeated or not.
    if ((cmd & static_cast<std::uint8_t>(~kRepeated)) != kRequest) {
        return; // the controller's replies and answers need nothing
    }
    // A probe is answered OK without touching the payment state.
    if (count == 0) {
        out.send(frame(kReplyOk, 0), "result OK");
        return;
    }
    // A repeated request already taken gets OK again instead of a second payout. Once paying is
    // over, the final report is sent again as well.
    if ((cmd & kRepeated) != 0 && served(f)) {
        out.send(frame(kReplyOk, 0), "result OK: request " + countText(f) + " already served");
        if (!paying()) {
            Frame again = lastReport_;
            again[coins::kCmdAt] |= kRepeated;
            // The checksum is computed again because setting the flag changes the frame.
            again[coins::kSumAt] = coins::frameSum(again);
            out.send(again, "repeated report " + countText(again));
        }
        return;
    }
    if (paying()) {
        out.send(frame(kReplyError, 0), "result error: still paying " + std::to_string(target_));
        return;
    }
    // The request's sequence byte is adopted for the replies and the report that follow.
    seq_ = f[coins::kSeqAt];
    target_ = count;
    paidMs_ = 0;
    paid_ = 0;
    ++orders_;
    servedRequest_ = f;
    out.send(frame(kReplyOk, 0), "result OK");
    out.say("PAYING " + std::to_string(count));
}

SimOutput SellerModel::advance(int ms) {
    SimOutput out;
    if (!paying() || silent_) {
        return out;
    }
    paidMs_ += ms;
    // With 5 tokens a second and paidMs_ 1300, 6500 / 1000 = 6 tokens are due, capped at target_.
    // The long long keeps ms times rate from overflowing int.
    const long long due = static_cast<long long>(paidMs_) * options_.tokensPerSecond / 1000;
    const int now = static_cast<int>(std::min<long long>(target_, due));
    // No new token since the last step means no report.
    if (now == paid_) {
        return out;
    }
    paid_ = now;
    // Progress is sent as running reports. The final report uses the request code with the whole
    // count.
    if (paid_ < target_) {
        out.send(frame(kRunningReport, paid_), "running report " + std::to_string(paid_));
        return out;
    }
    paidTotal_ += target_;
    out.say("PAID " + std::to_string(target_) + " (" + std::to_string(paidTotal_) + " in all)");
    // The report is kept so that a repeated request can send it again.
    lastReport_ = frame(kRequest, target_);
    out.send(lastReport_, "report " + std::to_string(target_));
    target_ = 0;
    return out;
}

std::string SellerModel::statusText() const {
    return "paying=" + std::to_string(target_) + " paid=" + std::to_string(paidTotal_) +
           " orders=" + std::to_string(orders_) + (silent_ ? " silent" : "");
}

// --- the coin deposit machine ---

void SaverModel::onFrame(const Frame& f, SimOutput& out) {
    const std::uint8_t cmd = f[coins::kCmdAt];
    const int count = coins::frameCount(f);
    // An error reply after a report makes the device send its last frame again with the repeated
    // flag. lastSent_ itself keeps that flag.
    if (cmd == kReplyError && reported_) {
        lastSent_[coins::kCmdAt] |= kRepeated;
        lastSent_[coins::kSumAt] = coins::frameSum(lastSent_);
        out.send(lastSent_, "the last frame again");
        return;
    }
    if ((cmd & static_cast<std::uint8_t>(~kRepeated)) != kRequest) {
        return;
    }
    seq_ = f[coins::kSeqAt];
    // A count starts a new batch unless it is a repeated request during counting, which belongs to
    // the batch already running. A count of 0 only gets OK.
    if (count > 0 && !(counting() && (cmd & kRepeated) != 0)) {
        limit_ = count;
        counted_ = 0;
        quietMs_ = 0;
        out.say("COUNTING up to " + std::to_string(count));
    }
    lastSent_ = frame(kReplyOk, 0);
    out.send(lastSent_, "result OK");
}

SimOutput SaverModel::pour(int tokens) {
    SimOutput out;
    if (!counting()) {
        out.say("ERR not counting: the tokens come back out");
        return out;
    }
    // With limit 20, counted 15 and 8 poured: 5 are taken, 3 come back out, counted reaches 20 and
    // the batch ends.
    const int taken = std::min(tokens, limit_ - counted_);
    // Marks a customer at the machine, which enables the idle end and the leave timer in advance.
    customer_ = true;
    counted_ += taken;
    total_ += taken;
    quietMs_ = 0;
    if (taken < tokens) {
        out.say("batch full: " + std::to_string(tokens - taken) + " tokens come back out");
    }
    lastSent_ = frame(kRunningReport, counted_);
    out.send(lastSent_, "running report " + std::to_string(counted_));
    if (counted_ == limit_) {
        endBatch(out);
    }
    return out;
}

SimOutput SaverModel::pourLast(int tokens) {
    // pour may already have ended a full batch. Checking counting() again avoids a second report.
    SimOutput out = pour(tokens);
    if (counting()) {
        endBatch(out);
    }
    return out;
}

SimOutput SaverModel::finish() {
    SimOutput out;
    if (!counting()) {
        out.say("ERR not counting");
        return out;
    }
    endBatch(out);
    return out;
}

void SaverModel::endBatch(SimOutput& out) {
    // The report uses the request code with the counted amount. Clearing limit_ ends the batch.
    lastReport_ = frame(kRequest, counted_);
    lastSent_ = lastReport_;
    reported_ = true;
    limit_ = 0;
    out.send(lastReport_, "report " + std::to_string(counted_));
}

SimOutput SaverModel::repeat() {
    SimOutput out;
    if (!reported_) {
        out.say("ERR no report yet");
        return out;
    }
    Frame f = lastReport_;
    f[coins::kCmdAt] |= kRepeated;
    f[coins::kSumAt] = coins::frameSum(f);
    out.send(f, "repeated report " + std::to_string(coins::frameCount(f)));
    return out;
}

SimOutput SaverModel::garble() {
    SimOutput out;
    // With no report yet, a heartbeat is garbled instead.
    Frame f = reported_ ? lastReport_ : frame(kHeartbeat, 0);
    // The cast wraps a checksum of 255 round to 0.
    f[coins::kSumAt] = static_cast<std::uint8_t>(f[coins::kSumAt] + 1);
    out.send(f, "garbled (checksum off by one)");
    return out;
}

SimOutput SaverModel::heartbeat(bool repeated) {
    SimOutput out;
    const std::uint8_t cmd = repeated ? kHeartbeat | kRepeated : kHeartbeat;
    lastSent_ = frame(cmd, 0);
    out.send(lastSent_, repeated ? "repeated heartbeat" : "heartbeat");
    return out;
}

SimOutput SaverModel::advance(int ms) {
    SimOutput out;
    if (silent_) {
        return out;
    }
    if (counting()) {
        // standMs_ is reset while counting, so the leave timer runs only between batches.
        standMs_ = 0;
        quietMs_ += ms;
        // The idle end needs at least one pour and a positive idleMs. Each pour resets quietMs_ to
        // 0.
        if (customer_ && options_.idleMs > 0 && quietMs_ >= options_.idleMs) {
            out.say("no more tokens for " + std::to_string(options_.idleMs) + " ms");
            endBatch(out);
        }
    } else if (customer_) {
        standMs_ += ms;
        // After kLeaveMs without a batch the customer is gone, so the next batch cannot end by
        // idling until tokens are poured.
        if (standMs_ >= kLeaveMs) {
            customer_ = false;
            out.say("the customer has gone: the next batch waits for tokens");
        }
    }
    if (options_.heartbeatMs > 0) {
        sinceHeartbeatMs_ += ms;
        // The counter is reset to 0, not reduced, so one long step sends a single heartbeat.
        if (sinceHeartbeatMs_ >= options_.heartbeatMs) {
            sinceHeartbeatMs_ = 0;
            out.append(heartbeat(false));
        }
    }
    return out;
}

std::string SaverModel::statusText() const {
    return "counting=" + std::string(counting() ? "yes" : "no") +
           " limit=" + std::to_string(limit_) + " counted=" + std::to_string(counted_) +
           " total=" + std::to_string(total_) + (silent_ ? " silent" : "");
}

} // namespace devctl::sim
