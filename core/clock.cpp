#include "clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace devctl {

LocalTime toLocalTime(std::int64_t localMs) {
    std::int64_t secs = localMs / 1000;
    int ms = static_cast<int>(localMs % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     ms};
}

std::int64_t fromLocalTime(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + t.ms;
}

std::string formatLogStamp(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d  ", t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string formatDebugStamp(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", t.hour, t.minute, t.second, t.ms);
    return buf;
}

std::string formatClock(const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::int64_t SystemClock::localMs() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::int64_t utcMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t tt = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return utcMs + static_cast<std::int64_t>(tm.tm_gmtoff) * 1000;
}

std::int64_t SystemClock::monotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace devctl
