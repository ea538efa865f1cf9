#pragma once

// The journal of money and card movements: every card issued, collected or recycled, every token
// sale, coin deposit and ticket-eater deposit, every ticket or receipt printed. A module writes a
// movement's record before the front-end (or the deposit service) hears of it, so that after a
// crash the journal never knows less than the front-end.

#include <cstdint>
#include <string_view>

namespace devctl {

// One record as a module hands it over; the journal adds the time and the movement's number.
struct JournalEntry {
    std::string_view movement;  // "card-issue", "token-sale", "deposit", "ticket-print", ...
    std::string_view event;     // what happened: "request", "paid", "count", "final", ...
    std::int64_t amount = 0;    // tokens or tickets; 0 where the movement has none
    std::string_view reference; // a card, ticket or receipt number; empty where none
    std::string_view outcome;   // "started", "ok", "refused", "timed out", ...
};

// Numbers the records of one movement; 0 stands for no open movement.
using MovementId = std::uint64_t;

class Journal {
  public:
    virtual ~Journal() = default;
    // Opens a movement with its first record. Until its last record, the movement counts as
    // unfinished: a start after a crash lists it.
    virtual MovementId begin(const JournalEntry& e) = 0;
    // A record of the open movement `id` (0: of none, a record on its own that ends nothing).
    virtual void step(MovementId id, const JournalEntry& e) = 0;
    // The movement's last record; with 0, a movement of this one record.
    virtual void end(MovementId id, const JournalEntry& e) = 0;
};

} // namespace devctl
