#pragma once

// TBBStrQueue: the link's send queue, first in first out, shared by the window (which queues)
// and the sender (which takes from the head and puts a failed item back there), under one lock.
//
// With a journal it is durable: an item is written and flushed to the journal before it counts
// as queued, and leaves it (a removal record) only once it was sent or dropped, so neither a
// crash nor a kill by the restart script loses an item. Items carry their journal number, so a
// sender replaced while it held an item cannot remove another. The journal is rewritten with only
// the items still open now and then.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devctl::stomp {

struct QueuedItem {
    std::uint64_t number = 0; // journal number; 0 without a journal
    std::string text;
};

// How the storage grows when it is full: by 4 slots below 9, by 16 up to 64, by a quarter up to
// 1024 and by half above.
std::size_t grownCapacity(std::size_t capacity);

class TBBStrQueue {
  public:
    // The compaction size is bounded to 100..100000: that many items taken from the head before
    // the storage moves the rest down.
    explicit TBBStrQueue(std::size_t compactionSize);
    ~TBBStrQueue();
    TBBStrQueue(const TBBStrQueue&) = delete;
    TBBStrQueue& operator=(const TBBStrQueue&) = delete;

    // Opens (or creates) the journal and queues what it holds open. False with `error` when it
    // cannot be read or written: the queue then runs without one and says so each time.
    bool openJournal(const std::string& path, std::string& error);

    // False with `error` when the item did not reach the journal; it is not queued then.
    bool push(const std::string& text, std::string& error);
    void pushHead(QueuedItem item);
    std::optional<QueuedItem> pop();
    // The item left for good (sent, or dropped as stale).
    bool done(const QueuedItem& item, std::string& error);

    // Each non-empty line of the file is pushed; false with `error` when it cannot be read or
    // a line cannot be queued.
    bool loadFromFile(const std::string& path, std::string& error);
    // All items are taken and written, one a line (the folder is made when missing); the
    // journal is emptied only once the file is safely on disk.
    bool saveToFile(const std::string& path, std::string& error);

    std::size_t size() const;
    std::size_t capacity() const;
    std::size_t compactionSize() const { return compaction_; }

  private:
    bool append(const std::string& record, std::string& error);
    bool rewriteJournal(std::string& error);
    void store(QueuedItem item);

    mutable std::mutex lock_;
    std::size_t compaction_;
    std::vector<QueuedItem> items_;
    std::size_t head_ = 0;
    std::string journal_;
    int journalFd_ = -1;
    std::uint64_t nextNumber_ = 1;
    std::map<std::uint64_t, std::string> open_; // queued or held by the sender
    std::size_t records_ = 0;                   // records in the journal file
};

} // namespace devctl::stomp
