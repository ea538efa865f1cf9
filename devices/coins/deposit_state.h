#pragma once

// What the coin deposit machine has counted and the front-end has not credited yet is money:
// the deposit total, the deposit base and the counting job in progress are kept in a small file
// beside the program, written atomically at every change, and read back at start. A restart
// between the machine's final report and the front-end's credit then loses nothing.

#include "core/clock.h"
#include "core/logger.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devctl::coins {

inline constexpr const char* kDepositStateFile = "deposit.state";

// Sequence numbers of frames (0 to 255).
using SequenceSet = std::bitset<256>;

struct DepositState {
    std::int64_t total = 0; // counted, not yet credited
    // The total without what the open job has counted; below 0 when tokens of the open job were
    // credited before its reports ended.
    std::int64_t base = 0;
    bool finalSent = false; // the current job's final report has gone out
    // The job on the machine's record.
    int requested = 0;
    int pending = 0;
    int reported = 0;
    int running = 0;
    int jobTotal = 0;
    int batchesLeft = 0;
    bool busy = false;
    bool errorFlag = false;
    SequenceSet countedSeqs{}; // the job's reports already counted

    bool operator==(const DepositState&) const = default;
};

// One "key=value" line per field; "counted" lists the sequence numbers, separated by commas.
std::string serializeState(const DepositState& s);
// The state of a text with every field exactly once and in range; nothing (and the reason in
// `why`) for anything else. "counted" may be missing (a file of an earlier version of the
// program): no report of the job counts as counted then.
std::optional<DepositState> parseState(std::string_view text, std::string& why);

// The state file of one program folder.
class DepositStore {
  public:
    DepositStore(std::string path, Logger& log, const Clock& clock);

    // The state at start: empty when there is no file. A file that exists but cannot be read
    // or parsed is logged and set aside under a new name, never written over; when it cannot
    // be set aside, nothing is written this run.
    DepositState load();
    // Writes the state when it differs from the one last read or written. A failure is logged
    // once until a write succeeds again.
    void save(const DepositState& s);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    Logger& log_;
    const Clock& clock_;
    DepositState last_;
    bool writable_ = true;
    bool failing_ = false;
};

} // namespace devctl::coins
