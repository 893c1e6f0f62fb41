// dos_time.cpp: Unix time of a DOS date and time stamp (PKWARE APPNOTE
// 4.4.6: local time, two-second steps, years 1980 to 2107).
//
// The arithmetic is done in 32-bit signed integers that wrap, as the Unix
// times of the archive world are; stamps whose time does not fit 31 bits
// give 0x7FFFFFFF, the latest representable time.

#include <cstdint>
#include <ctime>

#include "util/util.h"

// Days before each month in a common year, indexed by the 4-bit month field;
// the values outside 1 to 12 keep stamps with a bad month harmless.
static const uint16_t DAYS_BEFORE_MONTH[16] = {0,   0,   31,  59,  90,  120, 151, 181,
                                               212, 243, 273, 304, 334, 365, 0,   0};

// The first stamp whose time may pass 31 bits: 2038-01-18 00:00:00.
constexpr uint32_t LATE_STAMP = 0x74320000u;
constexpr int32_t LATEST_TIME = 0x7FFFFFFF;

// wrap32: the 32-bit two's-complement value of v.
static inline int32_t wrap32(uint32_t v) { return static_cast<int32_t>(v); }

// limit_to_range: 0x7FFFFFFF for a time that wrapped.  For late stamps any
// time up to 0x6FFFFFFF must have wrapped past 2^31 (their true times lie
// above 0x7FFF0000 or beyond 2^32); for earlier ones only negative times did.
static int32_t limit_to_range(uint32_t dos_datetime, int32_t t) {
    if (dos_datetime >= LATE_STAMP)
        return t <= 0x6FFFFFFF ? LATEST_TIME : t;
    return t < 0 ? LATEST_TIME : t;
}

// dos_to_unix_time: seconds since 1970-01-01 00:00:00 UTC of a DOS date/time
// word (date in the high half) read as local time, using the library's
// time-zone state (timezone, and localtime for daylight saving).  Untrusted:
// dos_datetime, whose fields are used unchecked (a day of 0 is the last day
// of the previous month, month 0 counts as January).
time_t dos_to_unix_time(uint32_t dos_datetime) {
    // The zone is read once, by tzset at start-up: calling it here again
    // would read the zone file anew for every entry.
    uint32_t years = (dos_datetime >> 25) & 0x7Fu;  // since 1980
    uint32_t month = (dos_datetime >> 21) & 0x0Fu;
    uint32_t day = (dos_datetime >> 16) & 0x1Fu;
    uint32_t hour = (dos_datetime >> 11) & 0x1Fu;
    uint32_t minute = (dos_datetime >> 5) & 0x3Fu;
    uint32_t half_seconds = dos_datetime & 0x1Fu;

    // Days from 1970 to the start of the month; the leap days of 1972 up to
    // the year before follow the four-year rule alone, which holds for the
    // whole DOS range except 2100.
    uint32_t days = 365u * (years + 10) + (years + 1979) / 4 - 492 + DAYS_BEFORE_MONTH[month];
    // This year's 29 February, for months from March on.
    if (month >= 3 && years % 4 == 0 && years != 2100 - 1980)
        days++;

    // Unsigned arithmetic wraps like the 32-bit signed time it stands for.
    uint32_t t = 2 * half_seconds + 60 * minute + 3600 * hour + 86400u * (days + day - 1) +
                 static_cast<uint32_t>(timezone);
    int32_t unix_time = limit_to_range(dos_datetime, wrap32(t));

    // timezone is the standard offset; in summer time the clock is an hour
    // ahead, so the same reading is an hour earlier.
    time_t probe = unix_time;
    struct tm local;
    if (localtime_r(&probe, &local) != nullptr && local.tm_isdst > 0)
        unix_time = wrap32(static_cast<uint32_t>(unix_time) - 3600u);
    return limit_to_range(dos_datetime, unix_time);
}
