#ifndef KXC_PLATFORM_TIME_VALUE_H_
#define KXC_PLATFORM_TIME_VALUE_H_

// CTime: a point in time in whole seconds since 1970-01-01 00:00:00 UTC (a time_t).
//
// The parts (GetYear .. GetSecond, GetDayOfWeek) and Format are in the local time zone of
// the process. Comparison compares the seconds.
//
// Thread safety: a value type; distinct objects safe, and const members may be called
// from any thread.

#include <ctime>

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class KXC_API CTime {
public:
    CTime() = default;
    CTime(time_t time) : m_time(time) {}  // NOLINT: implicit, as hosts expect
    // Local date and time; nDST < 0 lets the system decide whether summer time applies.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);

    static CTime GetCurrentTime();

    time_t GetTime() const { return m_time; }
    int GetYear() const;
    int GetMonth() const;      // 1..12
    int GetDay() const;        // 1..31
    int GetHour() const;       // 0..23
    int GetMinute() const;     // 0..59
    int GetSecond() const;     // 0..60
    int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday

    // The time as text, by strftime with pFormat (local time). An empty format, or a
    // result over 4095 bytes, gives an empty text.
    CString Format(LPCTSTR pFormat) const;

    bool operator==(CTime other) const { return m_time == other.m_time; }
    bool operator!=(CTime other) const { return m_time != other.m_time; }
    bool operator<(CTime other) const { return m_time < other.m_time; }
    bool operator>(CTime other) const { return m_time > other.m_time; }
    bool operator<=(CTime other) const { return m_time <= other.m_time; }
    bool operator>=(CTime other) const { return m_time >= other.m_time; }

private:
    struct tm Local() const;

    time_t m_time = 0;
};

#endif  // KXC_PLATFORM_TIME_VALUE_H_
