#pragma once

// Card dispenser operations: one state machine keyed by the current command code. Sending a
// command sets the code; the dispenser's reply is handled by the handler of that code, which
// usually sends the next command. Dispensing chain: 9 → 7 → 4 → 6 → 8 → 2 → report; collect chain:
// 15 → (status checks) → 5 → 4 → 6 → 8 → 2 → report; the front-end's answer then sends 12
// (hand out) or 10 (recycle box).

#include "core/clock.h"
#include "core/frontend_port.h"
#include "core/journal.h"
#include "core/logger.h"
#include "core/module.h"
#include "core/settings.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/dispenser/card_key.h"
#include "devices/dispenser/protocol.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace devctl::dispenser {

// Everything the dispenser talks to; all references outlive the dispenser.
struct DispenserContext {
    SlotWriter write; // the dispenser's slot
    frontend::FrontendPort& frontend;
    Journal& journal;
    Logger& log;
    Clock& clock;
    LoopCounters& counters;
    DeviceStatuses& statuses;
    const Settings& settings; // slots[1].use enables the dispenser; deviceSN is read
    const CardKeys& keys;
    std::function<void()> suppressNextDump; // the next received chunk is not dumped
};

// Staff test buttons of the dispenser page.
enum class TestButton {
    sailcard,
    sailcardNext,
    sailcardNext2,
    btnEnableRecCard,
    btnDisenableRecCard,
    MoveToRecBox,
    btnCheckCard,
    Button3,
    btnResetCardMach,
    btnCardReset,
};

struct TestButtonInfo {
    TestButton button;
    const char* name;
    const char* captionUtf8;
    bool setsTestContinuation;
    int code;
};
extern const std::array<TestButtonInfo, 10> kTestButtons;

// The dispenser's traffic shows in the debug view while this box is ticked.
inline constexpr const char* kDebugSwitch = "chkShowOutCard";

class CardDispenser {
  public:
    // A pending operation that sees no completion within this many slow ticks times out.
    static constexpr int kTimeoutTicks = 300;
    // Status checks while waiting for a returned card, per wait.
    static constexpr int kInsertionPolls = 20;
    // Slow ticks without a dispenser reply after which the poll forces a status check.
    static constexpr int kReplySilence = 800;
    // The dispenser needs a short pause between two commands.
    static constexpr int kCommandGapMs = 20;

    explicit CardDispenser(DispenserContext ctx);

    // Reply entry: every chunk received on a card dispenser slot. A chunk of several replies
    // reaches the current code's handler as the one replyPart picks.
    void CardMachine_Cmd(std::string_view chunk);

    // Status loop duties (one call per slow tick, the poll when the seller-coupled cycle is due,
    // duty33 at every 33rd slow tick).
    void timeoutDuty();
    void poll();
    void duty33();
    // The slot opened anew (start button, Apply): a reply on its way while it was closed is lost,
    // and a command written meanwhile never went out. A current code that waits for its reply is
    // sent again by the 33-tick duty until a reply is handled or another command goes out;
    // otherwise a status check left without its reply would hold off the poll for 800 ticks.
    void slotOpened();
    // " OutCard Timeout=" + time-out ticks / 5, appended to the dispenser status label.
    std::string labelSuffix() const;

    // Operations of the card command handlers.
    void setupDispense(int variant); // dispense mode, the variant, current code 9
    void setupCollect();             // collect mode, current code 0
    // Sets the current code and sends it. False only when the write failed (the chain stops).
    bool send(int code);
    // Marks a card operation pending: time-out ticks 0, last card number empty.
    void arm(int expectedReplyCmd);
    // The front-end accepted the reported card: recycle box when collecting, else hand out.
    void accept();
    // Disable card insertion (cmd 15, and after each ticket print).
    void closeMouth() { send(kDisableInsertion); }

    // Staff test buttons.
    void testButton(TestButton b);
    void sailcardClick() { testButton(TestButton::sailcard); }
    void sailcardNextClick() { testButton(TestButton::sailcardNext); }
    void sailcardNext2Click() { testButton(TestButton::sailcardNext2); }
    void btnEnableRecCardClick() { testButton(TestButton::btnEnableRecCard); }
    void btnDisenableRecCardClick() { testButton(TestButton::btnDisenableRecCard); }
    void MoveToRecBoxClick() { testButton(TestButton::MoveToRecBox); }
    void btnCheckCardClick() { testButton(TestButton::btnCheckCard); }
    void Button3Click() { testButton(TestButton::Button3); }
    void btnResetCardMachClick() { testButton(TestButton::btnResetCardMach); }
    void btnCardResetClick() { testButton(TestButton::btnCardReset); }

    // Sends the current code: nothing while the dispenser is disabled; 20 ms pause; codes 0
    // and 13 have no frame. Afterwards 11 becomes 0, 12 and 14 become 13 (hold).
    bool sendCurrent();

    int currentCode() const { return current_; }
    int previousCode() const { return previous_; }
    bool collectMode() const { return collect_; }
    int dispenseVariant() const { return variant_; }
    bool testContinuation() const { return testContinuation_; }
    bool answered() const { return answered_; }
    bool waitingForCard() const { return waitingForCard_; }
    int insertionPolls() const { return insertionPolls_; }
    bool pending() const { return pending_; }
    int timeoutTicks() const { return timeoutTicks_; }
    int expectedReplyCmd() const { return expectedReply_; }
    const std::string& lastCardNumber() const { return lastCardNumber_; }

  private:
    using Handler = void (CardDispenser::*)(const Reply&);
    // When a handler counts the dispenser as answered.
    enum class Answered { Never, UsableStatus, AnyPositive };
    struct HandlerEntry {
        Handler handler;
        Answered answered;
    };
    static const std::array<HandlerEntry, kCodeCount> kHandlers;

    void onReset(const Reply& r);
    void onRead(const Reply& r);
    void onStatus(const Reply& r);
    void onActivate(const Reply& r);
    void onDisableInsertion(const Reply& r);
    void onLoadKey(const Reply& r);
    void onPowerOff(const Reply& r);
    void onVerifyKey(const Reply& r);
    void onMoveToReadWrite(const Reply& r);
    void onMoveToBox(const Reply& r);
    void onMoveToFront(const Reply& r);
    void onHandOut(const Reply& r);
    void onEnableInsertion(const Reply& r);
    void onActivateTest(const Reply& r);

    void startWaitingForCard();
    void reportCard(const std::string& cardNumber);
    void sendRefusal();
    void sendTimeoutMessage();
    // The card operation's last journal record, before the front-end hears of its end.
    void endCardMovement(std::string_view event, std::string_view card, std::string_view outcome);
    void debug(std::string_view line) const; // under the "出卡机" switch

    DispenserContext ctx_;
    const bool& debug_;
    int current_ = kReset;
    int previous_ = kIdle;
    bool collect_ = false;
    int variant_ = 0;
    bool testContinuation_ = false;
    bool answered_ = false;
    bool replyLost_ = false; // the current code's reply was lost when the slot closed
    bool waitingForCard_ = false;
    int insertionPolls_ = 0;
    bool pending_ = false;
    int timeoutTicks_ = 0;
    int expectedReply_ = 2;
    std::string lastCardNumber_;
    MovementId cardMovement_ = 0; // the armed issue or take-back in the journal; 0 when none
    std::string_view cardMovementName_;
};

} // namespace devctl::dispenser
