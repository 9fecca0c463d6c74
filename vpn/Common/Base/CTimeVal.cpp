/*
 * Keeps a time as seconds plus microseconds, with the microseconds normally between 0 and 999999.
 * Values come in from a millisecond count or the monotonic clock, are shifted by += and -=, and go
 * out again as milliseconds. The comparison looks at seconds first and so depends on that range,
 * and subtraction depends on the comparison to know when to stop at zero.
 */
#include "Common/Base/CTimeVal.h"

#include <ctime>
#include <limits>

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max();
}  // namespace

CTimeVal& CTimeVal::operator=(uint64_t milliseconds)
{
    m_timeval.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // 1500 ms becomes 1 s and 500000 us; the remainder is below 1000, so the microseconds stay
    // below one million.
    m_timeval.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return *this;
}

void CTimeVal::TimeStamp()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        SetZero();
        return;
    }
    m_timeval.tv_sec = now.tv_sec;
    m_timeval.tv_usec = now.tv_nsec / 1000;
}

uint64_t CTimeVal::MonotonicMs()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t CTimeVal::CompareTime(const CTimeVal& other) const
{
    if (m_timeval.tv_sec != other.m_timeval.tv_sec) {
        return m_timeval.tv_sec > other.m_timeval.tv_sec ? 1 : -1;
    }
    if (m_timeval.tv_usec != other.m_timeval.tv_usec) {
        return m_timeval.tv_usec > other.m_timeval.tv_usec ? 1 : -1;
    }
    return 0;
}

CTimeVal& CTimeVal::operator+=(const CTimeVal& other)
{
    int64_t micros = static_cast<int64_t>(m_timeval.tv_usec) + other.m_timeval.tv_usec;
    int64_t carry = 0;
    // 900000 us + 200000 us gives 1100000, which turns into a carry of 1 s and 100000 us.
    if (micros >= kMicrosPerSecond) {
        carry = micros / kMicrosPerSecond;
        micros %= kMicrosPerSecond;
    }
    int64_t seconds = 0;
    // Signed overflow is undefined in C++, so the builtin detects it; on saturation the summed
    // microseconds are still stored.
    if (__builtin_add_overflow(static_cast<int64_t>(m_timeval.tv_sec), carry, &seconds) ||
        __builtin_add_overflow(seconds, static_cast<int64_t>(other.m_timeval.tv_sec), &seconds)) {
        seconds = kMaxSeconds;
    }
    m_timeval.tv_sec = seconds;
    m_timeval.tv_usec = micros;
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other)
{
    if (CompareTime(other) <= 0) {
        SetZero();
        return *this;
    }
    m_timeval.tv_sec -= other.m_timeval.tv_sec;
    // Borrows a second: 5 s 200000 us minus 3 s 900000 us leaves 1 s 300000 us. The early return
    // above guarantees a later value here, so the borrow cannot make the seconds negative.
    if (m_timeval.tv_usec < other.m_timeval.tv_usec) {
        m_timeval.tv_sec -= 1;
        m_timeval.tv_usec += kMicrosPerSecond;
    }
    m_timeval.tv_usec -= other.m_timeval.tv_usec;
    return *this;
}

uint64_t CTimeVal::GetMilliseconds() const
{
    if (m_timeval.tv_sec < 0) {
        return 0;
    }
    const uint64_t seconds = static_cast<uint64_t>(m_timeval.tv_sec);
    const uint64_t millis = m_timeval.tv_usec > 0 ? static_cast<uint64_t>(m_timeval.tv_usec) / 1000 : 0;
    // Tested by division beforehand, because the multiplication below would wrap silently.
    if (seconds > (std::numeric_limits<uint64_t>::max() - millis) / 1000) {
        return std::numeric_limits<uint64_t>::max();
    }
    return seconds * 1000 + millis;
}
