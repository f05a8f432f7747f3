/*
 * CTime holds a single time_t. The constructor turns local calendar fields into it with mktime,
 * and each getter and Format works that value back into local broken-down time with localtime_r on
 * every call.
 */
#include "kxc/platform/time_value.h"

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    struct tm parts = {};
    parts.tm_year = nYear - 1900;
    parts.tm_mon = nMonth - 1;
    parts.tm_mday = nDay;
    parts.tm_hour = nHour;
    parts.tm_min = nMin;
    parts.tm_sec = nSec;
    parts.tm_isdst = nDST;
    // mktime normalizes out-of-range fields (month 13 becomes January of the next year) and
    // returns -1 when the time cannot be represented; a negative nDST lets it decide daylight
    // saving itself.
    m_time = std::mktime(&parts);
}

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

struct tm CTime::Local() const {
    struct tm parts = {};
    localtime_r(&m_time, &parts);
    return parts;
}

int CTime::GetYear() const { return Local().tm_year + 1900; }
int CTime::GetMonth() const { return Local().tm_mon + 1; }
int CTime::GetDay() const { return Local().tm_mday; }
int CTime::GetHour() const { return Local().tm_hour; }
int CTime::GetMinute() const { return Local().tm_min; }
int CTime::GetSecond() const { return Local().tm_sec; }
// tm_wday counts from 0 for Sunday, so Sunday gives 1 and Saturday 7.
int CTime::GetDayOfWeek() const { return Local().tm_wday + 1; }

CString CTime::Format(LPCTSTR pFormat) const {
    char text[4096];
    struct tm parts = Local();
    // strftime answers 0 both for an empty result and for one that does not fit.
    size_t n = pFormat != nullptr ? std::strftime(text, sizeof text, pFormat, &parts) : 0;
    // A null format, an empty result and a result too long for the buffer all give an empty
    // string, because only n bytes are taken.
    return CString(text, static_cast<int>(n));
}
