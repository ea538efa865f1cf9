#pragma once

#include <cstdint>
#include <string>

namespace devctl {

// Broken-down local time.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
};

// All time the core sees comes through this interface, so tests run on a virtual clock.
// Wall time is "local milliseconds": milliseconds since 1970-01-01 00:00:00 of the local clock
// read as if it were UTC. That is the representation the front-end timestamp is defined on.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t localMs() const = 0;
    // Milliseconds of a clock that never jumps; only differences mean anything.
    virtual std::int64_t monotonicMs() const = 0;
    // Blocking pause of the calling (message) thread.
    virtual void sleepMs(int ms) = 0;
};

LocalTime toLocalTime(std::int64_t localMs);
std::int64_t fromLocalTime(const LocalTime& t);

// "mm-dd hh:nn:ss  " (month-day, two blanks at the end): the log line prefix.
std::string formatLogStamp(const LocalTime& t);
// "hh:nn:ss.zzz " with the trailing blank: the prefix of time-stamped debug lines.
std::string formatDebugStamp(const LocalTime& t);
// "hh:nn:ss"
std::string formatClock(const LocalTime& t);

// The real clock of the running program.
class SystemClock final : public Clock {
  public:
    std::int64_t localMs() const override;
    std::int64_t monotonicMs() const override;
    void sleepMs(int ms) override;
};

// A clock for tests: time moves only when told to; sleeping advances it.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(std::int64_t startLocalMs = 0) : now_(startLocalMs) {}
    std::int64_t localMs() const override { return now_; }
    std::int64_t monotonicMs() const override { return now_; }
    void sleepMs(int ms) override { now_ += ms; }
    void advance(std::int64_t ms) { now_ += ms; }
    void set(std::int64_t localMs) { now_ = localMs; }

  private:
    std::int64_t now_;
};

} // namespace devctl
