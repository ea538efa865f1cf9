#pragma once

// Token sales. The pay-out request goes out once; the seller answers it with a result OK, running
// reports while it pays and a final report. Only a seller that has sent nothing at all since the
// request is asked again, with the protocol's repetition of that request (same sequence number),
// which a seller that did get it does not pay twice. The sale ends for the front-end when a
// countdown that grows with the number of tokens runs out. Two windows hang on a sale: the
// withdrawal keypad (TFInsertCoin) and the machine clearing window (TFRecylce); the seller opens
// them through SaleWindows and runs their logic here.

#include "core/clock.h"
#include "core/frontend_port.h"
#include "core/journal.h"
#include "core/logger.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/coins/protocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace devctl::coins {

// Everything the seller talks to; all references outlive it.
struct SellerContext {
    frontend::FrontendPort& frontend;
    Journal& journal;
    Logger& log;
    Clock& clock;
    LoopCounters& counters;
    DeviceStatuses& statuses;
};

inline constexpr std::size_t kKeypadButtons = 12;

// The seller's own settings.
struct SellerSettings {
    std::string comm3TypeSub = "KOVA"; // ConfigComm3/Comm3TypeSub as written in the file
    Variant variant = Variant::KOVA;   // the variant it selected, or the one before
    bool inCoinForm = false;           // ConfigComm9/Comm9InCoinForm: sales open the keypad
    std::array<int, kKeypadButtons> enableNo{}; // ConfigMachine/EnableNo_0..11: keypad amounts
};

// The withdrawal keypad's state (TFInsertCoin): the balance, the remaining amount and twelve
// denomination buttons. Its buttons take nothing off the remaining amount.
class WithdrawalKeypad {
  public:
    WithdrawalKeypad(int balance, const std::array<int, kKeypadButtons>& values)
        : balance_(balance), remaining_(balance), values_(values) {}

    int balance() const { return balance_; }
    int remaining() const { return remaining_; }
    // A button with the value 0 is disabled and shows "-".
    bool enabled(std::size_t button) const { return values_.at(button) != 0; }
    std::string caption(std::size_t button) const;
    // A press of a button whose value is above 0 and at most the remaining amount refreshes
    // the remaining-amount line; true when it does.
    bool press(std::size_t button) const;

  private:
    int balance_;
    int remaining_;
    std::array<int, kKeypadButtons> values_;
};

class ClearingWindow;

// Opens the sale's windows modally; each call returns when its window has closed. The status
// loop keeps running meanwhile.
class SaleWindows {
  public:
    virtual ~SaleWindows() = default;
    virtual void showKeypad(WithdrawalKeypad& keypad) = 0;
    virtual void showClearing(ClearingWindow& window) = 0;
};

// Staff test buttons of the seller.
enum class SellerButton {
    btnSellerReplyOK,
    btnSellerReplyERR,
    btnSellerTestLink,
    btnSellerResend,
    btnSellerReplyHand,
    btnSellerReplyHand1,
    RzBitBtn2,
};
struct SellerButtonInfo {
    SellerButton button;
    const char* name;
};
extern const std::array<SellerButtonInfo, 7> kSellerButtons;

class TokenSeller {
  public:
    // The count that opens the clearing window instead of paying out.
    static constexpr int kClearAll = 30000;
    // Sales below this count open the keypad when Comm9InCoinForm is 1.
    static constexpr int kKeypadLimit = 10000;
    // An unanswered request is repeated at these steps of the resend countdown, which starts at 7.
    static constexpr int kResendStart = 7;
    // The clearing window's sale lasts this many 23-tick steps at most.
    static constexpr int kClearingSteps = 360;

    explicit TokenSeller(SellerContext ctx);

    TCoinSeller& record() { return record_; }
    const TCoinSeller& record() const { return record_; }
    // The coin deposit machine's record: the link check covers both devices.
    void setPartner(TCoinSeller* saver) { partner_ = saver; }
    void setWindows(SaleWindows* windows) { windows_ = windows; }
    void setSettings(const SellerSettings& s);
    const SellerSettings& settings() const { return settings_; }

    // cmd 9: reads "Coin", marks a sale report pending, replies, then sells.
    void onSellTokens(const frontend::Message& m);
    void sellTokens(std::int64_t count);
    // Ends a clearing sale for the front-end (cmd 11), while a sale report is pending.
    void saleEndReport();
    // RzBitBtn2: the pending sale report again, awaiting an answer.
    void repeatReport();
    // A double click on the seller's status label sends the periodic status message at once.
    void Label10DblClick() { ctx_.frontend.heartbeat(); }
    void testButton(SellerButton b);
    // One received chunk of the seller's slot.
    void receive(std::string_view chunk);

    // Status loop duties.
    void duty23();          // every 23rd slow tick: resend, sale-end countdown, link check
    void heartbeat();       // the seller heartbeat
    void heartbeatAnswer(); // the heartbeat answer
    void linkCheck();       // both devices

    // The coin deposit machine's reports end the sale wait (the sale ends for the front-end then,
    // unless the clearing window, which ends it when it closes, is open) and switch the heartbeat.
    void endSaleWait();
    void setHeartbeatEnabled(bool on) { heartbeatEnabled_ = on; }

    // What the clearing window does to the seller.
    int sellerStatus() const { return ctx_.statuses.seller; }
    // Busy as the clearing window sees it: an LYY2 seller never is.
    bool clearingBusy() const;
    // A clearing batch: silence reset, a sale report pending, a job for `count`.
    void startClearingJob(int count);
    void clearRunningCount() { record_.running = 0; }
    void debugLine(const std::string& line) { ctx_.log.addDebug(line); }

    bool reportPending() const { return reportPending_; }
    int saleEndCountdown() const { return saleEndCountdown_; }
    int resendCountdown() const { return resendCountdown_; }
    bool clearingOpen() const { return clearingOpen_; }
    bool keypadOpen() const { return keypadOpen_; }
    bool heartbeatEnabled() const { return heartbeatEnabled_; }
    // A pay-out request went out and the seller has sent nothing since.
    bool unanswered() const { return unanswered_; }

  private:
    void act(ParseResult result);
    // A pay-out request of `count` tokens (1 batch, or 2 for the staff test), not repeated.
    void request(int count, int batches);
    void openKeypad(int count);
    void openClearing();
    void payOut(int count);
    void saleEndMessage();
    // The sale's last journal record, before the front-end hears of its end.
    void endSale(std::string_view event, std::string_view outcome);
    void journalPaid();

    SellerContext ctx_;
    TCoinSeller record_;
    TCoinSeller* partner_ = nullptr;
    SaleWindows* windows_ = nullptr;
    SellerSettings settings_;
    bool reportPending_ = false;
    int saleEndCountdown_ = 0; // 23-tick steps; the sale ends at 1
    int resendCountdown_ = 0;  // 23-tick steps; an unanswered request is repeated at 5 and 3
    bool unanswered_ = false;
    bool clearingOpen_ = false;
    bool keypadOpen_ = false;
    bool heartbeatEnabled_ = true;
    MovementId sale_ = 0; // the sale's movement in the journal; 0 when none is open
    bool paidJournaled_ = false;
    std::int64_t paid_ = 0; // tokens the seller reported paid out for the sale
};

} // namespace devctl::coins
