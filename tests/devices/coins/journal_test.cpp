// What the token seller and the coin deposit machine write to the journal, and that each record
// is there before the front-end hears of the movement.

#include "tests/devices/coins/coins_rig.h"

#include <gtest/gtest.h>

namespace devctl::coins {
namespace {

using test::CoinsRig;
using test::JournalLine;
using Lines = std::vector<JournalLine>;

frontend::Message command(int cmd, const char* key = nullptr, std::int64_t value = 0) {
    frontend::Message m;
    m.set("cmd", cmd);
    if (key != nullptr) {
        m.set(key, value);
    }
    return m;
}

// The rig with every journal record marked by the number of messages sent before it.
struct JournalRig : CoinsRig {
    JournalRig() {
        journal.mark = [this] {
            return frontend.sent.size();
        };
    }
};

TEST(CoinJournal, ASaleFromItsRequestOverThePayOutToItsEnd) {
    JournalRig rig;
    rig.frontend.deliver(command(9, "Coin", 12));
    rig.fromSeller("EA EA 02 00 0C 2A 00 38"); // the seller paid 12
    rig.fromSeller("EA EA 82 00 0C 2A 00 B8"); // ... and says it again: nothing more is paid
    while (rig.sent(11).empty()) {
        rig.toNextStep();
    }
    EXPECT_EQ(rig.journal.of("token-sale"),
              (Lines{{"begin", 1, "token-sale", "request", 12, "", "started", 0},
                     {"step", 1, "token-sale", "paid", 12, "", "ok", 1},
                     {"end", 1, "token-sale", "end", 12, "", "ok", 1}}));
    EXPECT_EQ(rig.frontend.sent.at(1).message.getInt("cmd"), 11);
}

TEST(CoinJournal, ASaleThatCannotBePaidEndsAtOnce) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "nothing to pay"},
        {70000, "refused: too many tokens"},
    };
    for (const auto& [coins, outcome] : cases) {
        JournalRig rig;
        rig.frontend.deliver(command(9, "Coin", coins));
        EXPECT_EQ(rig.journal.of("token-sale"),
                  (Lines{{"begin", 1, "token-sale", "request", coins, "", "started", 0},
                         {"end", 1, "token-sale", "end", 0, "", outcome, 1}}))
            << coins;
    }
}

// A report of the seller that comes when no sale is open (a staff test's pay-out) stands alone;
// its repetition pays nothing.
TEST(CoinJournal, APayOutWithoutASaleIsRecordedOnItsOwn) {
    JournalRig rig;
    rig.fromSeller("EA EA 02 00 1E 2A 00 4A");
    rig.fromSeller("EA EA 82 00 1E 2A 00 CA");
    EXPECT_EQ(rig.journal.of("token-sale"),
              (Lines{{"step", 0, "token-sale", "paid", 30, "", "ok", 0}}));
}

TEST(CoinJournal, ADepositFromCmd501ToItsFinalReportAndItsCredit) {
    JournalRig rig;
    rig.frontend.deliver(command(501));
    rig.fromSaver("EA EA 04 00 05 01 00 0A"); // running 5
    rig.fromSaver("EA EA 02 00 14 01 00 17"); // report 20, batches left
    rig.fromSaver("EA EA 02 00 07 02 00 0B"); // report 7
    rig.fromSaver("EA EA 02 00 03 03 00 08"); // report 3 of the last batch: final 30
    rig.fromSaver("EA EA 82 00 03 03 00 88"); // its repetition
    rig.frontend.deliver(command(504, "savecoin", 25));
    rig.frontend.deliver(command(504, "savecoin", 8)); // 5 left
    rig.frontend.deliver(command(504, "savecoin", -1));
    // sent: 501, 502, 503, then 504 and 503 for each credit
    EXPECT_EQ(rig.journal.of("deposit"),
              (Lines{{"begin", 1, "deposit", "request", 0, "", "started", 0},
                     {"step", 1, "deposit", "count", 5, "", "ok", 1},
                     {"step", 1, "deposit", "batch", 20, "", "ok", 2},
                     {"step", 1, "deposit", "batch", 7, "", "ok", 2},
                     {"end", 1, "deposit", "final", 30, "", "ok", 2}}));
    EXPECT_EQ(rig.frontend.sent.at(2).message.getInt("cmd"), 503);
    EXPECT_EQ(rig.journal.of("deposit-credit"),
              (Lines{{"end", 0, "deposit-credit", "credit", 25, "", "ok", 3},
                     {"end", 0, "deposit-credit", "credit", 5, "", "short: 8 asked", 5},
                     {"end", 0, "deposit-credit", "credit", -1, "", "refused", 7}}));
}

TEST(CoinJournal, ANewDepositEndsTheOpenOne) {
    JournalRig rig;
    rig.frontend.deliver(command(501));
    rig.fromSaver("EA EA 04 00 05 01 00 0A"); // running 5
    rig.frontend.deliver(command(501));
    const Lines lines = rig.journal.of("deposit");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2],
              (JournalLine{"end", 1, "deposit", "end", 5, "", "replaced by the next deposit", 2}));
    EXPECT_EQ(lines[3], (JournalLine{"begin", 2, "deposit", "request", 5, "", "started", 2}));
}

} // namespace
} // namespace devctl::coins
