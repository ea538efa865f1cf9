#pragma once

// The journal on disk: one append-only file per month in the folder "journal" beside the
// program. Every record is written with one write and flushed to disk (fdatasync) before the
// call returns, so a movement the front-end heard of is on disk even after a power cut.

#include "core/clock.h"
#include "core/journal.h"
#include "core/logger.h"
#include "journal/record.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace devctl::journal {

inline constexpr const char* kJournalFolder = "journal";

// Records and their amounts per movement, event and outcome since the program started.
struct Tally {
    std::int64_t records = 0;
    std::int64_t amount = 0;
};
using TallyKey = std::tuple<std::string, std::string, std::string>;
using Tallies = std::map<TallyKey, Tally>;

class FileJournal final : public Journal {
  public:
    FileJournal(const std::string& programDir, const Clock& clock, Logger& log);
    ~FileJournal() override;
    FileJournal(const FileJournal&) = delete;
    FileJournal& operator=(const FileJournal&) = delete;

    // Reads last month's and this month's files. Every movement begun there and never ended
    // (the program was killed between) goes to the error log and gets its last record, event
    // and outcome "interrupted", so the next start does not list it again.
    void open();

    MovementId begin(const JournalEntry& e) override;
    void step(MovementId id, const JournalEntry& e) override;
    void end(MovementId id, const JournalEntry& e) override;

    // The movements open() found unfinished: their first records.
    const std::vector<Record>& unfinishedAtStart() const { return unfinished_; }
    const Tallies& tallies() const { return tallies_; }
    const std::string& folder() const { return folder_; }

  private:
    void write(MovementId id, std::string_view phase, const JournalEntry& e);
    // The file of the record's month, opened for appending; -1 when it cannot be.
    int fileFor(const LocalTime& t);
    void closeFile();

    std::string folder_;
    const Clock& clock_;
    Logger& log_;
    int fd_ = -1;
    int fileYear_ = 0;
    int fileMonth_ = 0;
    MovementId next_ = 1;
    std::vector<Record> unfinished_;
    Tallies tallies_;
};

} // namespace devctl::journal
