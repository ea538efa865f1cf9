#pragma once

// The automatic restart: after RestartData days of running (checked every CheckInterval
// seconds) the program stops its devices, writes a small sh script beside itself and runs it
// detached; the script kills this process, waits a second and starts the program file again.
// Qt-free: the shell's timer calls check() and runs the script; tests drive a virtual clock.

#include <cstdint>
#include <functional>
#include <string>

namespace devctl {

class Clock;
class Logger;

inline constexpr const char* kRestartScriptName = "OpenApp.sh";

// The script that restarts the program file `programPath` (its folder and name as they are, a
// renamed copy restarts under its own name). It kills the process `pid` (which may have been
// moved to another name by an upgrade) and every other process running the same file, waits a
// second, starts the program from its folder and removes itself.
std::string restartScript(const std::string& programPath, std::int64_t pid);

// A text quoted for sh: in single quotes, any single quote closed, escaped and reopened.
std::string shQuote(const std::string& text);

class TAutoRestart {
  public:
    static constexpr int kRetryIntervalMs = 30000;
    // Longest wait of a due restart for a customer's transaction to end.
    static constexpr std::int64_t kMaxBusyWaitMs = 3600 * 1000;

    TAutoRestart(Clock& clock, Logger& log, std::string programPath, std::int64_t pid);

    bool Active = true;
    int RestartData = 2; // days
    bool CanRest = false;
    std::function<void()> OnBeforeRestart;
    // True while a card issue, a sale, a deposit or a print is under way.
    std::function<bool()> Busy;
    // Starts the script detached from this process; false when it could not.
    std::function<bool(const std::string& scriptPath)> RunScript;

    const std::string& RestartTime() const { return restartTime_; }
    // "hh:nn:ss": the reference time moves to today at that time.
    void setRestartTime(const std::string& hhmmss);
    int CheckInterval() const { return checkInterval_; }
    void setCheckInterval(int seconds);
    // The period of the check timer now (CheckInterval, or 30 s once a restart was tried or
    // while a due restart waits).
    int intervalMs() const { return intervalMs_; }

    // The timer event.
    void check();
    void restart();

    std::string scriptPath() const;

  private:
    Clock& clock_;
    Logger& log_;
    std::string programPath_;
    std::int64_t pid_;
    std::string restartTime_ = "23:59:59";
    int checkInterval_ = 3600;
    int intervalMs_ = 3600 * 1000;
    std::int64_t reference_;         // local ms
    std::int64_t waitingSince_ = -1; // monotonic ms of the first check that found a customer
};

} // namespace devctl
