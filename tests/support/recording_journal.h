#pragma once

// A journal that keeps its records in memory, for the tests of a module's movements.

#include "core/journal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devctl::test {

struct JournalLine {
    std::string phase; // "begin", "step" or "end"
    MovementId id = 0;
    std::string movement;
    std::string event;
    std::int64_t amount = 0;
    std::string reference;
    std::string outcome;
    bool operator==(const JournalLine&) const = default;
};

class RecordingJournal final : public Journal {
  public:
    MovementId begin(const JournalEntry& e) override {
        keep("begin", next_, e);
        return next_++;
    }
    void step(MovementId id, const JournalEntry& e) override { keep("step", id, e); }
    void end(MovementId id, const JournalEntry& e) override { keep("end", id, e); }

    // The records of one movement kind, in order.
    std::vector<JournalLine> of(const std::string& movement) const {
        std::vector<JournalLine> found;
        for (const JournalLine& l : lines) {
            if (l.movement == movement) {
                found.push_back(l);
            }
        }
        return found;
    }
    std::vector<JournalLine> lines;

  private:
    void keep(const char* phase, MovementId id, const JournalEntry& e) {
        lines.push_back(JournalLine{phase, id, std::string(e.movement), std::string(e.event),
                                    e.amount, std::string(e.reference), std::string(e.outcome)});
    }
    MovementId next_ = 1;
};

} // namespace devctl::test
