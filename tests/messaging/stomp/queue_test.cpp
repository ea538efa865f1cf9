// The send queue: its growth and compaction, the buffer file, and the journal that keeps every
// queued item through a crash until it was sent.

#include "messaging/stomp/queue.h"
#include "support/tempdir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace devctl::stomp {
namespace {

// The cases pin down growth steps: 4 up to a capacity of 8, then a quarter of the capacity but at
// least 16 up to 1024, then a half. For example, 1025 grows by 512 to 1537.
TEST(StompQueue, GrowsByTheRule) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 4}, {8, 12}, {9, 25}, {64, 80}, {65, 81}, {1024, 1280}, {1025, 1537}, {2000, 3000},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(grownCapacity(from), to) << from;
    }
    TBBStrQueue q(100);
    std::string error;
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(q.push(std::to_string(i), error));
    }
    // 13 items: capacity 4 is full after 4 pushes, then 8, then 12, and the 13th push grows 12 by
    // 16 to 28.
    EXPECT_EQ(q.capacity(), 28U); // 4, 8, 12, then 28
}

// The cases show the constructor's argument clamped into the range 100 to 100000.
TEST(StompQueue, BoundsItsCompactionSize) {
    EXPECT_EQ(TBBStrQueue(5).compactionSize(), 100U);
    EXPECT_EQ(TBBStrQueue(500).compactionSize(), 500U);
    EXPECT_EQ(TBBStrQueue(1000000).compactionSize(), 100000U);
}

// After each odd-numbered push one item is popped, 125 pops over 250 pushes, so "125" is at the
// front. Popping it and putting it back with pushHead must restore both the front and the size.
TEST(StompQueue, KeepsOrderAcrossCompactionAndPutBack) {
    TBBStrQueue q(100);
    std::string error;
    for (int i = 0; i < 250; ++i) {
        ASSERT_TRUE(q.push(std::to_string(i), error));
        if (i % 2 == 1) {
            ASSERT_TRUE(q.pop());
        }
    }
    auto head = q.pop();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->text, "125");
    q.pushHead(*head);
    EXPECT_EQ(q.size(), 125U);
    EXPECT_EQ(q.pop()->text, "125");
}

TEST(StompQueue, RefusesAnItemOfSeveralLines) {
    TBBStrQueue q(100);
    std::string error;
    // Items must be single lines because the buffer file stores one item per line.
    EXPECT_FALSE(q.push("a\nb", error));
    EXPECT_EQ(error, "a queue item must be one line");
    EXPECT_EQ(q.size(), 0U);
}

class StompJournal : public ::testing::Test {
  protected:
    std::string journal() const { return dir.file("StompBufs/SEND_h.journal"); }
    std::vector<std::string> drain(TBBStrQueue& q) {
        std::vector<std::string> out;
        while (auto item = q.pop()) {
            out.push_back(item->text);
        }
        return out;
    }
    test::TempDir dir;
    std::string error;
};

TEST_F(StompJournal, QueuedItemsSurviveACrashUntilSent) {
    {
        TBBStrQueue q(100);
        ASSERT_TRUE(q.openJournal(journal(), error)) << error;
        for (const char* item : {"a", "b", "c"}) {
            ASSERT_TRUE(q.push(item, error));
        }
        // Closing "a" with done() removes it from the journal. "b" is popped but never closed, so
        // after the crash it counts as queued again, ahead of "c".
        auto sent = q.pop();
        ASSERT_TRUE(q.done(*sent, error));
        auto failed = q.pop(); // held by a sender when the program dies
        ASSERT_EQ(failed->text, "b");
    } // no save: the program was killed
    TBBStrQueue again(100);
    ASSERT_TRUE(again.openJournal(journal(), error)) << error;
    EXPECT_EQ(drain(again), (std::vector<std::string>{"b", "c"}));
}

TEST_F(StompJournal, IgnoresAHalfWrittenLastRecord) {
    std::filesystem::create_directories(dir.file("StompBufs"));
    // "+N text" opens record N and "-N" closes it. The last record has no newline, so it is half
    // written and dropped. Reopening rewrites the journal to the one open record, "+2 b".
    std::ofstream(journal()) << "+1 a\n+2 b\n-1\n+3 c";
    TBBStrQueue q(100);
    ASSERT_TRUE(q.openJournal(journal(), error)) << error;
    EXPECT_EQ(drain(q), (std::vector<std::string>{"b"}));
    EXPECT_EQ(test::readFile(journal()), "+2 b\n");
}

// "kept" is record 1, popped but never closed. The 600 closed records would take several kilobytes
// as open and close lines, so a size under 1000 bytes shows the journal was rewritten without
// them.
TEST_F(StompJournal, IsCompactedWhenMostRecordsAreClosed) {
    TBBStrQueue q(100);
    ASSERT_TRUE(q.openJournal(journal(), error)) << error;
    ASSERT_TRUE(q.push("kept", error));
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(q.push("x" + std::to_string(i), error));
    }
    ASSERT_EQ(q.pop()->text, "kept");
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(q.done(*q.pop(), error));
    }
    // Sent items leave no trace once the journal was rewritten; the one still held stays.
    EXPECT_LT(test::readFile(journal()).size(), 1000U);
    EXPECT_NE(test::readFile(journal()).find("+1 kept\n"), std::string::npos);
}

// Saving moves the items into the buffer file, one per line, and leaves both the journal file and
// the queue empty.
TEST_F(StompJournal, SavingToTheBufferFileEmptiesTheJournal) {
    TBBStrQueue q(100);
    ASSERT_TRUE(q.openJournal(journal(), error)) << error;
    ASSERT_TRUE(q.push("a", error));
    ASSERT_TRUE(q.push("b", error));
    ASSERT_TRUE(q.saveToFile(dir.file("StompBufs/SEND_h.buf"), error)) << error;
    EXPECT_EQ(test::readFile(dir.file("StompBufs/SEND_h.buf")), "a\nb\n");
    EXPECT_EQ(test::readFile(journal()), "");
    EXPECT_EQ(q.size(), 0U);
}

} // namespace
} // namespace devctl::stomp
