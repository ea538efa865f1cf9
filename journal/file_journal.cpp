#include "file_journal.h"

#include "core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace devctl::journal {

namespace {

constexpr std::string_view kInterrupted = "interrupted";

// The month before the one of `t`.
std::pair<int, int> previousMonth(const LocalTime& t) {
    return t.month == 1 ? std::pair{t.year - 1, 12} : std::pair{t.year, t.month - 1};
}

// A file whose last byte is no newline ends in a torn record: the next record starts on a line
// of its own, so the torn one stays a line that readers skip.
bool endsTorn(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

} // namespace

FileJournal::FileJournal(const std::string& programDir, const Clock& clock, Logger& log)
    : folder_(programDir + "/" + kJournalFolder), clock_(clock), log_(log) {}

FileJournal::~FileJournal() {
    closeFile();
}

void FileJournal::open() {
    const LocalTime now = toLocalTime(clock_.localMs());
    const auto [year, month] = previousMonth(now);
    std::map<MovementId, Record> open;
    for (const std::string& name :
         {monthFileName(year, month), monthFileName(now.year, now.month)}) {
        const FileContents c = readJournalFile(folder_ + "/" + name);
        for (const auto& [line, bytes] : c.torn) {
            log_.writeLog(kLogError, "Journal " + name + " line " + std::to_string(line) +
                                         ": torn record of " + std::to_string(bytes) +
                                         " bytes skipped");
        }
        for (const Record& r : c.records) {
            next_ = std::max(next_, r.id + 1);
            if (r.phase == kBegin) {
                open.emplace(r.id, r);
            } else if (r.phase == kEnd) {
                open.erase(r.id);
            }
        }
    }
    for (const auto& [id, r] : open) {
        log_.writeLog(kLogError, "Journal unfinished " + r.movement + " #" + std::to_string(id) +
                                     " begun " + r.time + " (" + r.event + " " +
                                     std::to_string(r.amount) +
                                     (r.reference.empty() ? "" : " " + r.reference) +
                                     "): closed as interrupted");
        unfinished_.push_back(r);
        end(id, JournalEntry{r.movement, kInterrupted, 0, r.reference, kInterrupted});
    }
}

MovementId FileJournal::begin(const JournalEntry& e) {
    const MovementId id = next_++;
    write(id, kBegin, e);
    return id;
}

void FileJournal::step(MovementId id, const JournalEntry& e) {
    write(id, kStep, e);
}

void FileJournal::end(MovementId id, const JournalEntry& e) {
    write(id, kEnd, e);
}

void FileJournal::write(MovementId id, std::string_view phase, const JournalEntry& e) {
    Tally& tally = tallies_[TallyKey{e.movement, e.event, e.outcome}];
    ++tally.records;
    tally.amount += e.amount;
    const std::int64_t now = clock_.localMs();
    const std::string line = formatRecord(
        Record{recordTime(now), id, std::string(phase), std::string(e.movement),
               std::string(e.event), e.amount, std::string(e.reference), std::string(e.outcome)});
    const int fd = fileFor(toLocalTime(now));
    if (fd < 0) {
        return;
    }
    std::string error;
    if (!writeAll(fd, line, error) || ::fdatasync(fd) != 0) {
        log_.writeLog(kLogError, "Journal write " + monthFileName(fileYear_, fileMonth_) + ": " +
                                     (error.empty() ? std::strerror(errno) : error) +
                                     ", record lost: " + line.substr(0, line.size() - 1));
        closeFile();
    }
}

int FileJournal::fileFor(const LocalTime& t) {
    if (fd_ >= 0 && t.year == fileYear_ && t.month == fileMonth_) {
        return fd_;
    }
    closeFile();
    const std::string name = monthFileName(t.year, t.month);
    const std::string path = folder_ + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const bool existed = std::filesystem::exists(path, ec);
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_.writeLog(kLogError, "Journal open " + path + ": " + std::strerror(errno));
        return -1;
    }
    if (!existed) {
        // The new file's name must survive a power cut as well as its records.
        syncFolder(folder_);
    }
    std::string error;
    if (endsTorn(fd) && !writeAll(fd, "\n", error)) {
        log_.writeLog(kLogError, "Journal " + name + ": " + error);
    }
    fd_ = fd;
    fileYear_ = t.year;
    fileMonth_ = t.month;
    return fd_;
}

void FileJournal::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace devctl::journal
