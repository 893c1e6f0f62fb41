// DOS date and time stamps to Unix time, in UTC and in zones with summer
// time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "util/util.h"

namespace {

// Sets TZ for the life of the object and restores it after.
class TimeZone {
  public:
    // The old value is copied into saved_ before setenv runs, because the pointer from getenv may
    // no longer be valid afterwards. had_ keeps an unset TZ apart from one set to an empty string.
    explicit TimeZone(const char *zone) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            saved_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again, so that local time conversions follow the new zone.
        tzset();
    }
    // A TZ that was not set before is removed, not left behind as an empty string. The second
    // tzset brings the library's zone data back in step.
    ~TimeZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

// Packs the fields without masking or range checks, which lets tests build stamps such as day 0 or
// month 13. 1980-01-01 gives 1 << 21 | 1 << 16 = 0x00210000. Halving drops an odd second: 59 is
// stored as 29 and reads back as 58.
uint32_t dos_word(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
           (second / 2);
}

struct DosTimeCase {
    const char *what;
    uint32_t dos;
    int64_t expect;
};

}  // namespace

TEST(DosToUnixTime, Utc) {
    TimeZone zone("UTC0");
    // Results past 31 bits are expected as 0x7FFFFFFF: 03:14:08 would be 2147483648, one too many.
    // Fields outside the calendar carry over: day 0 of March 1990 is 28 February, 7363 days after
    // the epoch, and 7363 * 86400 = 636163200.
    const DosTimeCase cases[] = {
        {"start of the DOS era", 0x00210000u, 315532800},
        {"leap day of 2000 counted", dos_word(2000, 3, 1, 12, 0, 0), 951912000},
        {"29 February 2024", dos_word(2024, 2, 29, 23, 59, 58), 1709251198},
        {"2038-01-18, still 31 bits", 0x74320000u, 2147385600},
        {"last even second that fits", dos_word(2038, 1, 19, 3, 14, 6), 2147483646},
        {"first second that does not", dos_word(2038, 1, 19, 3, 14, 8), 0x7FFFFFFF},
        {"2040 does not fit", dos_word(2040, 1, 1, 0, 0, 0), 0x7FFFFFFF},
        {"2100, past 2^32", dos_word(2100, 3, 1, 0, 0, 0), 0x7FFFFFFF},
        {"every field at its maximum", 0xFFFFFFFFu, 0x7FFFFFFF},
        {"day 0 is the last of February", dos_word(1990, 3, 0, 0, 0, 0), 636163200},
        {"month 0 counts as January", dos_word(1990, 0, 15, 0, 0, 0), 632361600},
        {"month 13 is the next January", dos_word(1990, 13, 1, 0, 0, 0), 662688000},
        {"month 13 of a leap year", dos_word(1992, 13, 1, 0, 0, 0), 725846400},
        {"seconds in two-second steps", dos_word(1980, 1, 1, 0, 0, 59), 315532800 + 58},
        {"zero word: day 0 of month 0", 0, 315532800 - 86400},
    };
    for (const DosTimeCase &c : cases)
        EXPECT_EQ(static_cast<int64_t>(dos_to_unix_time(c.dos)), c.expect) << c.what;
}

TEST(DosToUnixTime, AgreesWithTimegmForValidStamps) {
    TimeZone zone("UTC0");
    uint64_t state = 99;
    for (int round = 0; round < 20000; round++) {
        // The fields are cut from the upper half of the state, since the low bits of such a
        // generator repeat after short periods.
        state = state * 6364136223846793005u + 1442695040888963407u;
        uint32_t bits = static_cast<uint32_t>(state >> 32);
        // Stopping at 2037 keeps every stamp below the 31-bit limit, where timegm and the capped
        // result would part.
        unsigned year = 1980 + bits % 58;  // 1980 to 2037
        unsigned month = 1 + (bits >> 6) % 12;
        static const unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Division by 4 is enough here: 2000 is a leap year and 2100 is out of range.
        unsigned days = month_days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
        unsigned day = 1 + (bits >> 10) % days;
        unsigned hour = (bits >> 15) % 24;
        unsigned minute = (bits >> 20) % 60;
        // Only even seconds survive the packing; an odd one would make timegm differ by one.
        unsigned second = 2 * ((bits >> 26) % 30);
        struct tm broken_down = {};
        broken_down.tm_year = static_cast<int>(year) - 1900;
        broken_down.tm_mon = static_cast<int>(month) - 1;
        broken_down.tm_mday = static_cast<int>(day);
        broken_down.tm_hour = static_cast<int>(hour);
        broken_down.tm_min = static_cast<int>(minute);
        broken_down.tm_sec = static_cast<int>(second);
        time_t expect = timegm(&broken_down);
        ASSERT_EQ(dos_to_unix_time(dos_word(year, month, day, hour, minute, second)), expect)
            << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":"
            << second;
    }
}

TEST(DosToUnixTime, ZonesWithSummerTime) {
    {
        // In a TZ string the sign counts hours west, so CET-1 is one hour east of UTC. 09:30 in
        // January is therefore 08:30 UTC, and 11:00 in July, with the summer hour, is 09:00 UTC.
        TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        const DosTimeCase cases[] = {
            {"CET winter", dos_word(2007, 1, 5, 9, 30, 0), 1167985800},
            {"CEST summer: standard result less 3600", dos_word(2007, 7, 1, 11, 0, 0),
             1183280400},
            {"start of the DOS era east of UTC", 0x00210000u, 315532800 - 3600},
            {"2038-01-18 east of UTC", 0x74320000u, 2147385600 - 3600},
        };
        for (const DosTimeCase &c : cases)
            EXPECT_EQ(static_cast<int64_t>(dos_to_unix_time(c.dos)), c.expect) << c.what;
    }
    {
        // These are the same two instants as in the CET block: 05:00 EDT is 09:00 UTC and 03:30
        // EST is 08:30 UTC.
        TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(dos_to_unix_time(dos_word(2007, 7, 1, 5, 0, 0)), 1183280400) << "EDT";
        EXPECT_EQ(dos_to_unix_time(dos_word(2007, 1, 5, 3, 30, 0)), 1167985800) << "EST";
    }
    {
        // Ten hours west: a late stamp whose UTC time passes 2^31 wraps and
        // is caught by the range rule.
        TimeZone zone("HST10");
        EXPECT_EQ(dos_to_unix_time(dos_word(2038, 1, 19, 0, 0, 0)), 0x7FFFFFFF);
        // One day earlier the ten hours still fit: 2147385600 + 36000 = 2147421600, below
        // 2147483647.
        EXPECT_EQ(dos_to_unix_time(dos_word(2038, 1, 18, 0, 0, 0)), 2147385600 + 36000);
    }
}
