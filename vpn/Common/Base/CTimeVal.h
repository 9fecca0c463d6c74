#pragma once
// A point in time or a duration in seconds and microseconds. Every reading
// comes from the monotonic clock: these values bound waits and schedule
// timers, so a change of the system's date must not move them. Times that
// are shown or stored use the wall clock instead (SysUtils.h).
#include <cstdint>
#include <sys/time.h>

class CTimeVal {
public:
    CTimeVal() : m_timeval{0, 0} {}
    explicit CTimeVal(uint64_t milliseconds) { *this = milliseconds; }
    CTimeVal& operator=(uint64_t milliseconds);

    // Sets the value to the current reading of the monotonic clock.
    void TimeStamp();
    // The monotonic clock now, in whole milliseconds (0 if it cannot be
    // read). For deadlines and elapsed times kept as plain numbers.
    static uint64_t MonotonicMs();

    // 1 when this value is later, -1 when earlier, 0 when equal.
    int64_t CompareTime(const CTimeVal& other) const;
    int64_t CompareTime(uint64_t milliseconds) const { return CompareTime(CTimeVal(milliseconds)); }

    // Saturates at the largest representable number of seconds.
    CTimeVal& operator+=(const CTimeVal& other);
    CTimeVal& operator+=(uint64_t milliseconds) { return *this += CTimeVal(milliseconds); }
    // Never goes below zero.
    CTimeVal& operator-=(const CTimeVal& other);
    CTimeVal& operator-=(uint64_t milliseconds) { return *this -= CTimeVal(milliseconds); }

    int64_t GetSeconds() const { return m_timeval.tv_sec; }
    int64_t GetMicroseconds() const { return m_timeval.tv_usec; }
    // seconds * 1000 + microseconds / 1000, saturating.
    uint64_t GetMilliseconds() const;

    bool IsZero() const { return m_timeval.tv_sec == 0 && m_timeval.tv_usec == 0; }
    void SetZero() { m_timeval.tv_sec = 0; m_timeval.tv_usec = 0; }

    const timeval& GetTimeval() const { return m_timeval; }

private:
    timeval m_timeval;
};
