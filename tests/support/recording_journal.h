#pragma once

// A journal that keeps its records in memory, for the tests of a module's movements.

#include "core/journal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    std::size_t mark = 0; // what `mark` said when the record came (say, messages sent so far)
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
    std::function<std::size_t()> mark;

  private:
    void keep(const char* phase, MovementId id, const JournalEntry& e) {
        lines.push_back(JournalLine{phase, id, std::string(e.movement), std::string(e.event),
                                    e.amount, std::string(e.reference), std::string(e.outcome),
                                    mark ? mark() : 0});
    }
    MovementId next_ = 1;
};

} // namespace devctl::test
