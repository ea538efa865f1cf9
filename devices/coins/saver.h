#pragma once

// Coin deposits. The coin deposit machine counts the tokens a member pours in, in batches: a
// request for 10000 and, after each report, one for 8888 until the job's batches are used up.
// Running counts go to the front-end as cmd 502, the job's total once as cmd 503; the front-end
// then credits tokens (cmd 503/504), which the deposit total gives up for good.
//
// The deposit total is the deposit base plus what the open job has counted (its earlier batches
// and the current batch's count). A job starts from the total, so tokens a job counted stay when
// the next one starts; a credit takes its tokens off the total and the base alike, so that they
// never come back with a later count of the job, whenever it comes. The base falls below 0 when
// the front-end credits tokens of the open job before the job's own reports end.

#include "core/clock.h"
#include "core/frontend_port.h"
#include "core/journal.h"
#include "core/logger.h"
#include "core/status_loop.h"
#include "core/statuses.h"
#include "devices/coins/deposit_state.h"
#include "devices/coins/protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace devctl::coins {

class TokenSeller;

// Everything the deposit machine talks to; all references outlive it.
struct SaverContext {
    frontend::FrontendPort& frontend;
    Journal& journal;
    Logger& log;
    Clock& clock;
    LoopCounters& counters;
    DeviceStatuses& statuses;
    // Keeps the deposit over restarts; called after every change (may be empty).
    std::function<void(const DepositState&)> persist;
};

// Staff test buttons of the machine. Button23 and Button20 stand in for the front-end.
enum class SaverButton {
    Button14,
    Button15,
    Button16,
    Button17,
    Button18,
    Button19,
    Button23,
    Button20,
};
struct SaverButtonInfo {
    SaverButton button;
    const char* name;
};
extern const std::array<SaverButtonInfo, 8> kSaverButtons;
// The two that feed commands to the dispatcher as if the front-end had sent them.
constexpr bool playsFrontend(SaverButton b) {
    return b == SaverButton::Button23 || b == SaverButton::Button20;
}

// The front-end messages show in the debug view while this box is ticked.
inline constexpr const char* kPosSwitch = "chkPOS";

class CoinSaver {
  public:
    static constexpr int kFirstBatch = 10000;
    static constexpr int kNextBatch = 8888;
    static constexpr int kJobBatches = 2;

    explicit CoinSaver(SaverContext ctx);

    TCoinSeller& record() { return record_; }
    const TCoinSeller& record() const { return record_; }
    // The token seller, whose sale wait and heartbeat the machine's frames touch.
    void setSeller(TokenSeller* seller) { seller_ = seller; }

    // The deposit and job kept over a restart.
    void restore(const DepositState& s);
    DepositState state() const;

    // cmd 501: starts a counting job.
    void startCounting();
    // cmd 503 and 504: the front-end credited "savecoin" tokens.
    void onCredit(const frontend::Message& m);
    void credit(std::int64_t tokens);
    // One received chunk of the machine's slot.
    void receive(std::string_view chunk);
    void testButton(SaverButton b);

    std::int64_t total() const { return total_; }
    std::int64_t base() const { return base_; }
    bool finalSent() const { return finalSent_; }
    // The texts of the page's labels labSaveCoinNum and labHaveOut.
    const std::string& labSaveCoinNum() const { return labSaveCoinNum_; }
    const std::string& labHaveOut() const { return labHaveOut_; }

  private:
    // A counting job of `batches` batches starting with `count`, from the total counted so far.
    void startJob(int count, int batches);
    void act(ParseResult result);
    // The deposit total with `batchCount` tokens in the current batch (never below 0).
    std::int64_t totalWith(int batchCount) const;
    void onReport();
    void onRunningReport();
    void onResultOk();
    void onRepeatedHeartbeat();
    void sendFinalReport();
    void persist();

    SaverContext ctx_;
    const bool& posDebug_;
    TCoinSeller record_;
    TokenSeller* seller_ = nullptr;
    std::int64_t total_ = 0;
    std::int64_t base_ = 0;
    bool finalSent_ = false;
    SequenceSet countedSeqs_; // the reports of the job already counted
    // The deposit's movement in the journal, from cmd 501 to the final report; 0 when none is
    // open (a job restored after a restart goes on with records of their own).
    MovementId deposit_ = 0;
    std::string labSaveCoinNum_;
    std::string labHaveOut_;
};

} // namespace devctl::coins
