#include "single_instance.h"

#include <algorithm>
#include <cctype>
#include <chrono>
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

// The running executable of a process; empty for one that has ended (also before it is
// reaped) or that is not ours to see.
fs::path executableOf(int pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? fs::path() : exe;
}

struct Found {
    int pid = 0;
    fs::path exe;
};

// The first other process running `name` from `folder`, asked to stop; pid 0 when none.
Found askOlderCopyToStop(const std::string& name, const fs::path& folder) {
    const int self = static_cast<int>(getpid());
    for (int pid : processIds()) {
        if (pid == self) {
            continue;
        }
        fs::path exe = executableOf(pid);
        if (exe.parent_path() != folder || !sameNameNoCase(exe.filename().string(), name)) {
            continue;
        }
        if (kill(pid, SIGTERM) == 0) {
            return {pid, std::move(exe)};
        }
    }
    return {};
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
    const fs::path folder = executableOf(static_cast<int>(getpid())).parent_path();
    std::vector<Found> asked;
    for (const std::string& name : names) {
        if (Found f = askOlderCopyToStop(name, folder); f.pid != 0) {
            asked.push_back(std::move(f));
        }
    }
    const auto stillRuns = [](const Found& f) {
        return executableOf(f.pid) == f.exe;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (std::any_of(asked.begin(), asked.end(), stillRuns) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Found& f : asked) {
        const bool killed = stillRuns(f) && kill(f.pid, SIGKILL) == 0;
        ended_.push_back({f.pid, killed});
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

std::string endedCopyLine(const SingleInstance::EndedCopy& copy) {
    const std::string older = "Older copy pid=" + std::to_string(copy.pid);
    if (copy.killed) {
        return older + " did not end within " + std::to_string(SingleInstance::kStopWaitMs / 1000) +
               " s of the stop request (SIGTERM): killed (SIGKILL)";
    }
    return older + " asked to stop (SIGTERM): it ended";
}

} // namespace devctl
