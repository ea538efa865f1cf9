#include "single_instance.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace devctl {

namespace {

namespace fs = std::filesystem;

bool sameNameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<int> processIds() {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
            pids.push_back(std::stoi(name));
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Ends the first other process running `name` from `folder`; returns its pid or 0.
int endOlderCopy(const std::string& name, const fs::path& folder) {
    const int self = static_cast<int>(getpid());
    for (int pid : processIds()) {
        if (pid == self) {
            continue;
        }
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (ec || exe.parent_path() != folder || !sameNameNoCase(exe.filename().string(), name)) {
            continue;
        }
        if (kill(pid, SIGKILL) == 0) {
            return pid;
        }
    }
    return 0;
}

} // namespace

SingleInstance::SingleInstance(const std::string& lockPath, const std::vector<std::string>& names) {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
    }
    std::error_code ec;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (const std::string& name : names) {
        if (const int pid = endOlderCopy(name, folder); pid != 0 && endedPid_ == 0) {
            endedPid_ = pid;
        }
    }
    for (int i = 0; i < 100 && !locked_; ++i) {
        locked_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
        if (!locked_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace devctl
