#pragma once

#include <string>
#include <vector>

namespace devctl {

// One copy of the program per program folder. The first copy holds an exclusive lock on a lock
// file in the folder. A new copy that finds the lock held ends the older copy (for each of the
// given names, the first process in /proc order running an executable of that name from the
// same folder) and takes the lock over, so that starting the program again replaces the running
// copy instead of being refused. The older copy is asked to stop first (SIGTERM), so that its
// shutdown runs; only one that has not ended after kStopWaitMs is killed. Never blocks start-up
// for long: when the lock cannot be taken within a few seconds more, the new copy runs anyway.
class SingleInstance {
  public:
    static constexpr int kStopWaitMs = 5000;

    // An older copy and how it ended.
    struct EndedCopy {
        int pid = 0;
        bool killed = false; // it did not end when asked to stop
    };

    SingleInstance(const std::string& lockPath, const std::vector<std::string>& names);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::vector<EndedCopy>& endedCopies() const { return ended_; }
    bool holdsLock() const { return fd_ >= 0 && locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    std::vector<EndedCopy> ended_;
};

// The run-log line that tells how an older copy ended.
std::string endedCopyLine(const SingleInstance::EndedCopy& copy);

} // namespace devctl
