#pragma once

#include <string>
#include <vector>

namespace devctl {

// One copy of the program per program folder. The first copy holds an exclusive lock on a lock
// file in the folder. A new copy that finds the lock held ends the older copy (the first
// process, in /proc order, running an executable of one of the given names from the same
// folder) and takes the lock over, so that starting the program again replaces the running
// copy instead of being refused. Never blocks start-up for long: when the lock cannot be taken
// within a few seconds, the new copy runs anyway.
class SingleInstance {
  public:
    SingleInstance(const std::string& lockPath, const std::vector<std::string>& names);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Process id of the older copy that was ended, 0 when there was none.
    int endedPid() const { return endedPid_; }
    bool holdsLock() const { return fd_ >= 0 && locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    int endedPid_ = 0;
};

} // namespace devctl
