/*
 * Implements the link's send queue and its optional journal. Items sit in a vector read from index
 * head_: pop moves head_ forward, and store moves the rest down once head_ reaches the compaction
 * size. The journal is a text file of "+number text" lines when an item is queued and "-number"
 * lines when it leaves, each flushed with fsync. openJournal replays it to requeue what is still
 * open, and rewriteJournal replaces it with only the open items. Items get journal numbers only
 * after openJournal has set the path; done then writes the matching removal.
 */
#include "queue.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace devctl::stomp {

namespace {

// The journal is rewritten once it holds this many records more than twice the open items.
constexpr std::size_t kJournalSlack = 1000;

// Records are built by appending: GCC 12 at -O3 warns of an overlapping copy in a chain of
// string additions that cannot happen (-Wrestrict).
std::string openRecord(std::uint64_t number, const std::string& text) {
    // Number 7 with text "a b" gives "+7 a b\n"; openJournal splits at the first blank, so the
    // text may hold blanks.
    std::string record = "+";
    record += std::to_string(number);
    record += ' ';
    record += text;
    record += '\n';
    return record;
}

std::string closeRecord(std::uint64_t number) {
    std::string record = "-";
    record += std::to_string(number);
    record += '\n';
    return record;
}

// A CR or LF in an item would split its record into two journal lines.
bool oneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// Empty text, a non-digit, trailing characters or overflow all give 0, which push never assigns
// because nextNumber_ starts at 1, so openJournal skips such records.
std::uint64_t numberOf(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

bool makeFolderOf(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    if (ec) {
        error = "create folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

// Traced: 0 gives 4, 8 gives 12, 64 gives 80, 1024 gives 1280 and 2000 gives 3000.
std::size_t grownCapacity(std::size_t capacity) {
    if (capacity < 9) {
        return capacity + 4;
    }
    if (capacity <= 64) {
        return capacity + 16;
    }
    if (capacity <= 1024) {
        return capacity + capacity / 4;
    }
    return capacity + capacity / 2;
}

// A size of 50 becomes 100; 500000 becomes 100000.
TBBStrQueue::TBBStrQueue(std::size_t compactionSize)
    : compaction_(std::clamp<std::size_t>(compactionSize, 100, 100000)) {}

TBBStrQueue::~TBBStrQueue() {
    if (journalFd_ >= 0) {
        ::close(journalFd_);
    }
}

void TBBStrQueue::store(QueuedItem item) {
    // Compaction happens only here, on a store, so slots already popped stay allocated until that
    // many have built up.
    if (head_ >= compaction_) {
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    // Reserving here makes the storage grow by grownCapacity rather than by the vector's own
    // growth rule.
    if (items_.size() == items_.capacity()) {
        items_.reserve(grownCapacity(items_.capacity()));
    }
    items_.push_back(std::move(item));
}

bool TBBStrQueue::openJournal(const std::string& path, std::string& error) {
    std::lock_guard guard(lock_);
    // The path is set before anything can fail, so later pushes go through append even when this
    // call returns false.
    journal_ = path;
    if (!makeFolderOf(path, error)) {
        return false;
    }
    // The map orders replayed items by number, which is the order they were first queued.
    std::map<std::uint64_t, std::string> found;
    if (std::ifstream in{path, std::ios::binary}) {
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        // A last line without its line end was being written when the program ended: that item
        // never counted as queued.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1) {
            const std::string_view line = std::string_view(text).substr(at, end - at);
            const std::size_t blank = line.find(' ');
            if (line.starts_with('+') && blank != std::string_view::npos) {
                if (const auto n = numberOf(line.substr(1, blank - 1)); n != 0) {
                    found[n] = std::string(line.substr(blank + 1));
                }
            } else if (line.starts_with('-')) {
                found.erase(numberOf(line.substr(1)));
            }
        }
    }
    // nextNumber_ moves past the highest open number, so new items cannot reuse a number still in
    // the file.
    for (auto& [number, text] : found) {
        nextNumber_ = std::max(nextNumber_, number + 1);
        open_[number] = text;
        store({number, std::move(text)});
    }
    // The rewrite drops closed pairs and any torn last line from the file.
    return rewriteJournal(error);
}

bool TBBStrQueue::rewriteJournal(std::string& error) {
    std::string data;
    for (const auto& [number, text] : open_) {
        data += openRecord(number, text);
    }
    if (journalFd_ >= 0) {
        ::close(journalFd_);
        journalFd_ = -1;
    }
    if (!writeFileAtomically(journal_, data, error)) {
        return false;
    }
    // The old descriptor pointed at the replaced file, so the new file is opened again for
    // appending.
    journalFd_ = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (journalFd_ < 0) {
        error = "open " + journal_ + ": " + std::strerror(errno);
        return false;
    }
    records_ = open_.size();
    return true;
}

bool TBBStrQueue::append(const std::string& record, std::string& error) {
    if (journal_.empty()) {
        return true;
    }
    if (journalFd_ < 0) {
        error = "journal " + journal_ + " is not open";
        return false;
    }
    std::string_view left = record;
    // A short write leaves the rest in left for the next round; EINTR retries it.
    while (!left.empty()) {
        const ssize_t n = ::write(journalFd_, left.data(), left.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = "write " + journal_ + ": " + std::strerror(errno);
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    // The item counts as queued only after this flush succeeds.
    if (::fsync(journalFd_) != 0) {
        error = "fsync " + journal_ + ": " + std::strerror(errno);
        return false;
    }
    ++records_;
    // With 10 open items, the file is rewritten once it holds more than 1020 records.
    if (records_ > 2 * open_.size() + kJournalSlack) {
        return rewriteJournal(error);
    }
    return true;
}

bool TBBStrQueue::push(const std::string& text, std::string& error) {
    if (!oneLine(text)) {
        error = "a queue item must be one line";
        return false;
    }
    std::lock_guard guard(lock_);
    // Without a journal the number is 0, which done treats as nothing to close.
    QueuedItem item{journal_.empty() ? 0 : nextNumber_, text};
    if (!journal_.empty()) {
        if (!append(openRecord(item.number, text), error)) {
            return false;
        }
        ++nextNumber_;
        // open_ changes only after the record is on disk, so a failed append leaves no trace.
        open_[item.number] = text;
    }
    store(std::move(item));
    return true;
}

// The item keeps its number, so a later done closes the right record; the free slot before head_
// is reused when there is one.
void TBBStrQueue::pushHead(QueuedItem item) {
    std::lock_guard guard(lock_);
    if (head_ > 0) {
        items_[--head_] = std::move(item);
        return;
    }
    if (items_.size() == items_.capacity()) {
        items_.reserve(grownCapacity(items_.capacity()));
    }
    items_.insert(items_.begin(), std::move(item));
}

std::optional<QueuedItem> TBBStrQueue::pop() {
    std::lock_guard guard(lock_);
    if (head_ == items_.size()) {
        return std::nullopt;
    }
    QueuedItem item = std::move(items_[head_++]);
    // A drained queue resets head_, so the popped slots are reused without a compaction.
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    }
    return item;
}

bool TBBStrQueue::done(const QueuedItem& item, std::string& error) {
    std::lock_guard guard(lock_);
    // Number 0, or a number already closed (by saveToFile or an earlier done), writes nothing and
    // succeeds.
    if (item.number == 0 || open_.erase(item.number) == 0) {
        return true;
    }
    return append(closeRecord(item.number), error);
}

bool TBBStrQueue::loadFromFile(const std::string& path, std::string& error) {
    std::ifstream in{path, std::ios::binary};
    if (!in) {
        error = "read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Lines go through push one at a time, so a failure partway leaves the earlier lines queued.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && !push(line, error)) {
            return false;
        }
    }
    return true;
}

bool TBBStrQueue::saveToFile(const std::string& path, std::string& error) {
    std::lock_guard guard(lock_);
    if (!makeFolderOf(path, error)) {
        return false;
    }
    std::string data;
    for (std::size_t i = head_; i < items_.size(); ++i) {
        data += items_[i].text + "\n";
    }
    if (!writeFileAtomically(path, data, error)) {
        return false;
    }
    // Open entries are dropped only after the file is written; an item the sender holds stays open
    // and is kept in the rewritten journal.
    for (std::size_t i = head_; i < items_.size(); ++i) {
        open_.erase(items_[i].number);
    }
    items_.clear();
    head_ = 0;
    return journal_.empty() || rewriteJournal(error);
}

std::size_t TBBStrQueue::size() const {
    std::lock_guard guard(lock_);
    return items_.size() - head_;
}

std::size_t TBBStrQueue::capacity() const {
    std::lock_guard guard(lock_);
    return items_.capacity();
}

} // namespace devctl::stomp
