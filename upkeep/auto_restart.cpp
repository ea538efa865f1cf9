#include "auto_restart.h"

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/logger.h"

#include <cstdio>

namespace devctl {

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

std::string shQuote(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

std::string restartScript(const std::string& programPath, std::int64_t pid) {
    const std::string prog = shQuote(programPath);
    // kill -9 like the forced kill it stands for: the program saved what it keeps before it
    // wrote this script. Only the same program file is matched, never a name, so copies in
    // other folders and other programs of that name live on.
    return "#!/bin/sh\n"
           "prog=" +
           prog +
           "\n"
           "kill -9 " +
           std::to_string(pid) +
           " 2>/dev/null\n"
           "for p in /proc/[0-9]*; do\n"
           "    if [ \"$(readlink \"$p/exe\" 2>/dev/null)\" = \"$prog\" ]; then kill -9 "
           "\"${p#/proc/}\" 2>/dev/null; fi\n"
           "done\n"
           "sleep 1\n"
           "cd " +
           shQuote(folderOf(programPath)) +
           " && \"$prog\" >/dev/null 2>&1 &\n"
           "rm -f \"$0\"\n";
}

TAutoRestart::TAutoRestart(Clock& clock, Logger& log, std::string programPath, std::int64_t pid)
    : clock_(clock), log_(log), programPath_(std::move(programPath)), pid_(pid),
      reference_(clock.localMs()) {}

void TAutoRestart::setRestartTime(const std::string& hhmmss) {
    int h = 0;
    int m = 0;
    int s = 0;
    if (std::sscanf(hhmmss.c_str(), "%d:%d:%d", &h, &m, &s) != 3) {
        log_.writeLog(kLogError, "RestartTime " + hhmmss + " is no time of day, not taken");
        return;
    }
    restartTime_ = hhmmss;
    LocalTime t = toLocalTime(clock_.localMs());
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.ms = 0;
    reference_ = fromLocalTime(t);
}

void TAutoRestart::setCheckInterval(int seconds) {
    checkInterval_ = seconds;
    intervalMs_ = seconds * 1000;
}

std::string TAutoRestart::scriptPath() const {
    return folderOf(programPath_) + kRestartScriptName;
}

// A due restart waits while a customer's card issue, sale, deposit or print is under way, so it
// never cuts one off; an hour at most, so a device stuck in an operation cannot hold it forever.
void TAutoRestart::check() {
    if (clock_.localMs() - reference_ < RestartData * kDayMs) {
        return;
    }
    if (Busy && Busy()) {
        const std::int64_t now = clock_.monotonicMs();
        if (waitingSince_ < 0) {
            waitingSince_ = now;
            intervalMs_ = kRetryIntervalMs;
            log_.writeLog(kLogRun, "Restart waits: a customer's operation is in progress");
            return;
        }
        if (now - waitingSince_ < kMaxBusyWaitMs) {
            return;
        }
        log_.writeLog(kLogRun, "Restart after an hour's wait, an operation still in progress");
    }
    restart();
}

void TAutoRestart::restart() {
    if (OnBeforeRestart) {
        OnBeforeRestart();
    }
    intervalMs_ = kRetryIntervalMs;
    if (!CanRest) {
        return;
    }
    std::string error;
    if (!writeFileAtomically(scriptPath(), restartScript(programPath_, pid_), error)) {
        log_.writeLog(kLogError, "Restart " + error);
        return;
    }
    // Logged first: the script ends this process at once.
    log_.writeLog(kLogRun, "Restart by " + scriptPath());
    if (!RunScript || !RunScript(scriptPath())) {
        log_.writeLog(kLogError, "Restart cannot run " + scriptPath());
    }
}

} // namespace devctl
