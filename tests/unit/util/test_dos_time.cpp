// DOS date and time stamps to Unix time, in UTC and in zones with summer
// time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "util/util.h"

namespace {

// Sets TZ for the life of the object and restores it after.
class TimeZone {
  public:
    // The old TZ is copied into saved_ before setenv, because the pointer getenv returned may no
    // longer be valid once the variable changes. load_time_zone comes last so that it runs with
    // the new zone already in the environment.
    explicit TimeZone(const char *zone) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            saved_ = old;
        setenv("TZ", zone, 1);
        load_time_zone();
    }
    // Runs on an early return from a failed ASSERT too, so a failing test does not leave its zone
    // behind for the next one. The zone is loaded again after the variable is put back, in the
    // same order as in the constructor.
    ~TimeZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        load_time_zone();
    }

  private:
    std::string saved_;
    // Tells a TZ that was unset from one set to an empty string; saved_ is empty in both cases,
    // but only the first is restored with unsetenv.
    bool had_ = false;
};

// Packs the fields from the top down: year since 1980 from bit 25, month from 21, day from 16,
// hour from 11, minute from 5, and half the seconds in the low five bits. 1980-01-01 00:00:00 is
// (1 << 21) | (1 << 16) = 0x00210000. Nothing is masked or checked, so month 13 or day 0 passes
// through as given, while a value too wide for its field would spill into the next one. An odd
// second is rounded down: 59 is stored as 29 and reads back as 58.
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
    // Results stop at 0x7FFFFFFF: 03:14:06 on 2038-01-19 is 2147483646, and the next stamp, two
    // seconds on, would be 2147483648 and is held at the limit. Day 0 steps back from the first of
    // the month, so the zero word, with month 0 taken as January, gives 1979-12-31, one day before
    // 315532800.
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
    // A fixed seed gives the same stamps on every run, so a failure can be repeated.
    uint64_t state = 99;
    for (int round = 0; round < 20000; round++) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The upper half of the state is used because the low bits of a generator modulo 2^64
        // repeat after short periods.
        uint32_t bits = static_cast<uint32_t>(state >> 32);
        // Stopping at 2037 keeps every expected value below the 0x7FFFFFFF limit, where timegm and
        // the converter would part.
        unsigned year = 1980 + bits % 58;  // 1980 to 2037
        unsigned month = 1 + (bits >> 6) % 12;
        static const unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Division by four is enough for leap years here, since 2000 was one and no other century
        // year falls in the range.
        unsigned days = month_days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
        unsigned day = 1 + (bits >> 10) % days;
        unsigned hour = (bits >> 15) % 24;
        unsigned minute = (bits >> 20) % 60;
        // Only even seconds, because a stamp cannot hold an odd one and timegm would then be a
        // second ahead.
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
        // In a TZ string of this form the sign counts westward, so -1 is one hour east of UTC. The
        // rules for the changes are in the string itself, so this test needs no zone files.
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
        // The same two instants as the first two CET cases, read from the other side of UTC: 05:00
        // EDT and 11:00 CEST are both 09:00 UTC, 03:30 EST and 09:30 CET both 08:30 UTC.
        TimeZone zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(dos_to_unix_time(dos_word(2007, 7, 1, 5, 0, 0)), 1183280400) << "EDT";
        EXPECT_EQ(dos_to_unix_time(dos_word(2007, 1, 5, 3, 30, 0)), 1167985800) << "EST";
    }
    {
        // Ten hours west: a late stamp whose UTC time passes 2^31 wraps and
        // is caught by the range rule.
        TimeZone zone("HST10");
        EXPECT_EQ(dos_to_unix_time(dos_word(2038, 1, 19, 0, 0, 0)), 0x7FFFFFFF);
        // A day earlier, local midnight is 10:00 UTC on 18 January, which still fits, so the exact
        // value comes back.
        EXPECT_EQ(dos_to_unix_time(dos_word(2038, 1, 18, 0, 0, 0)), 2147385600 + 36000);
    }
}

// Zones whose offset on a stamp's date differs from today's, or which flag
// their winter as daylight saving, against the C library's mktime for the
// same fields (tm_isdst -1, as Python's time.mktime gives them).  A reading
// the clocks went through twice gives the later instant; one they skipped
// gives mktime's answer.  Needs the zone files (tzdata).
TEST(DosToUnixTime, ZonesByTheirHistory) {
    struct ZoneCase {
        const char *zone;
        const char *what;
        uint32_t dos;
        int64_t expect;
    };
    // In a repeated hour the later instant is the one after the clocks went back: Berlin 02:30 on
    // 2021-10-31 is 01:30 UTC, not 00:30. Skipped readings do not all move the same way: Berlin
    // 02:30 becomes 03:30 summer time, while Dublin 01:30 becomes 00:30.
    const ZoneCase cases[] = {
        {"Europe/Dublin", "winter, flagged as daylight saving", dos_word(2020, 1, 15, 12, 0, 0), 1579089600},
        {"Europe/Dublin", "summer, the standard time", dos_word(2020, 7, 15, 12, 0, 0), 1594810800},
        {"Europe/Dublin", "skipped hour: before the change", dos_word(2020, 3, 29, 1, 30, 0), 1585441800},
        {"Europe/Dublin", "repeated hour: the later instant", dos_word(2020, 10, 25, 1, 30, 0), 1603589400},
        {"Europe/Moscow", "2012 winter, four hours east", dos_word(2012, 1, 15, 12, 0, 0), 1326614400},
        {"Europe/Moscow", "2012 summer, four hours east", dos_word(2012, 7, 15, 12, 0, 0), 1342339200},
        {"Europe/Moscow", "2020, three hours east", dos_word(2020, 1, 15, 12, 0, 0), 1579078800},
        {"Europe/Berlin", "skipped hour: an hour on", dos_word(2021, 3, 28, 2, 30, 0), 1616895000},
        {"Europe/Berlin", "first second of summer time", dos_word(2021, 3, 28, 3, 0, 0), 1616893200},
        {"Europe/Berlin", "just before the repeated hour", dos_word(2021, 10, 31, 1, 58, 0), 1635638280},
        {"Europe/Berlin", "repeated hour: the later instant", dos_word(2021, 10, 31, 2, 30, 0), 1635643800},
        {"Europe/Berlin", "just after the repeated hour", dos_word(2021, 10, 31, 3, 0, 0), 1635645600},
        {"Australia/Sydney", "southern summer", dos_word(2020, 1, 15, 12, 0, 0), 1579050000},
        {"Australia/Sydney", "southern winter", dos_word(2020, 7, 15, 12, 0, 0), 1594778400},
        {"Australia/Sydney", "repeated hour: the later instant", dos_word(2020, 4, 5, 2, 30, 0), 1586017800},
        {"Australia/Sydney", "skipped hour: an hour on", dos_word(2020, 10, 4, 2, 30, 0), 1601742600},
        {"Australia/Sydney", "last even second that fits, in summer time",
         dos_word(2038, 1, 19, 14, 14, 6), 2147483646},
        {"Australia/Sydney", "first one that does not", dos_word(2038, 1, 19, 14, 14, 8), 0x7FFFFFFF},
        {"America/New_York", "skipped hour: an hour on", dos_word(2021, 3, 14, 2, 30, 0), 1615707000},
        {"America/New_York", "repeated hour: the later instant", dos_word(2021, 11, 7, 1, 30, 0), 1636266600},
        {"America/New_York", "summer", dos_word(2021, 7, 4, 12, 0, 0), 1625414400},
        {"America/New_York", "winter", dos_word(2021, 1, 4, 12, 0, 0), 1609779600},
        {"Asia/Kolkata", "half an hour in the offset", dos_word(2020, 1, 15, 12, 0, 0), 1579069800},
        {"Asia/Kolkata", "start of the DOS era, east of UTC", 0x00210000u, 315513000},
        {"UTC", "no offset at all", dos_word(2020, 1, 15, 12, 0, 0), 1579089600},
    };
    for (const ZoneCase &c : cases) {
        std::string file = std::string("/usr/share/zoneinfo/") + c.zone;
        // Checked before the zone is set, since the C library does not report a missing zone file
        // but falls back to UTC, and the mismatch would then look like a conversion error.
        ASSERT_EQ(access(file.c_str(), R_OK), 0) << "zone file " << file << " (install tzdata)";
        TimeZone zone(c.zone);
        EXPECT_EQ(static_cast<int64_t>(dos_to_unix_time(c.dos)), c.expect) << c.zone << ": " << c.what;
    }
}

// The answer for a stamp never depends on the stamps converted before it
// (the library's mktime guesses from its previous call in a repeated
// hour): the same stamp after stamps of the other season, in both orders.
TEST(DosToUnixTime, RepeatedHourDoesNotDependOnEarlierStamps) {
    TimeZone zone("America/New_York");
    const uint32_t repeated = dos_word(2021, 11, 7, 1, 30, 0);
    // One stamp from summer, one from winter, and one from each side of the repeated hour.
    const uint32_t others[] = {dos_word(2021, 7, 4, 12, 0, 0), dos_word(2021, 1, 4, 12, 0, 0),
                               dos_word(2021, 11, 7, 0, 58, 0), dos_word(2021, 11, 7, 2, 0, 0)};
    for (uint32_t other : others) {
        // The result is dropped; the call is made only so that another stamp comes directly before
        // the repeated one.
        dos_to_unix_time(other);
        EXPECT_EQ(static_cast<int64_t>(dos_to_unix_time(repeated)), 1636266600) << std::hex << other;
    }
}

// Random valid stamps from 1980 to 2037 in zones with changing rules,
// against mktime: for a reading that occurred once, mktime's answer with
// either daylight-saving flag that converts back to the same reading; for
// one that occurred twice, the later of the two; for a skipped one (none
// converts back), mktime's answer with the flag -1, where that does not
// depend on earlier calls (the two sides differ in their flag).
TEST(DosToUnixTime, AgreesWithMktimeAcrossZones) {
    const char *zones[] = {"Europe/Dublin", "Europe/Moscow", "Europe/Berlin", "Australia/Sydney",
                           "America/New_York", "Asia/Kolkata", "America/Sao_Paulo", "Pacific/Apia"};
    // Carried on from zone to zone, so each zone gets different stamps.
    uint64_t state = 7;
    for (const char *name : zones) {
        TimeZone zone(name);
        int checked = 0;
        for (int round = 0; round < 1500; round++) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            uint32_t bits = static_cast<uint32_t>(state >> 32);
            struct tm want = {};
            want.tm_year = 80 + static_cast<int>(bits % 58);
            want.tm_mon = static_cast<int>((bits >> 6) % 12);
            // Days stop at 28, so the date exists in every month and mktime has no day to carry
            // over.
            want.tm_mday = 1 + static_cast<int>((bits >> 10) % 28);
            want.tm_hour = static_cast<int>((bits >> 15) % 24);
            want.tm_min = static_cast<int>((bits >> 20) % 60);
            want.tm_sec = 2 * static_cast<int>((bits >> 26) % 30);
            // Half the stamps near midnight and 01:00-03:00, where the
            // changes of offset lie.
            if (bits & 0x80000000u)
                want.tm_hour = static_cast<int>((bits >> 15) % 4);
            int64_t found[2];
            int valid = 0;
            bool flagged[2];
            // Reads the same fields once as standard time and once as daylight time, and keeps an
            // answer only if localtime_r turns it back into the same reading. A fresh copy is
            // needed each time because mktime rewrites the fields it is given.
            for (int flag = 0; flag < 2; flag++) {
                struct tm fields = want;
                fields.tm_isdst = flag;
                time_t t = mktime(&fields);
                struct tm back;
                localtime_r(&t, &back);
                flagged[flag] = back.tm_isdst > 0;
                if (back.tm_year == want.tm_year && back.tm_mon == want.tm_mon &&
                    back.tm_mday == want.tm_mday && back.tm_hour == want.tm_hour &&
                    back.tm_min == want.tm_min && back.tm_sec == want.tm_sec)
                    found[valid++] = t;
            }
            // New York 01:30 on 2021-11-07 gives 1636263000 as daylight time and 1636266600 as
            // standard time; both convert back, and the larger is expected. Where both flags lead
            // to the same instant, taking the larger changes nothing.
            int64_t expect;
            if (valid == 2)
                expect = found[0] > found[1] ? found[0] : found[1];
            else if (valid == 1)
                expect = found[0];
            else if (flagged[0] != flagged[1]) {
                struct tm fields = want;
                fields.tm_isdst = -1;
                expect = mktime(&fields);
            } else {
                // Skipped reading with the same flag on both answers: no expected value is set,
                // and the stamp is not counted in checked.
                continue;
            }
            // Undoes the offsets of struct tm, which counts years from 1900 and months from 0.
            uint32_t dos = dos_word(static_cast<unsigned>(want.tm_year + 1900),
                                    static_cast<unsigned>(want.tm_mon + 1),
                                    static_cast<unsigned>(want.tm_mday),
                                    static_cast<unsigned>(want.tm_hour),
                                    static_cast<unsigned>(want.tm_min),
                                    static_cast<unsigned>(want.tm_sec));
            ASSERT_EQ(static_cast<int64_t>(dos_to_unix_time(dos)), expect)
                << name << " " << want.tm_year + 1900 << "-" << want.tm_mon + 1 << "-" << want.tm_mday
                << " " << want.tm_hour << ":" << want.tm_min << ":" << want.tm_sec;
            checked++;
        }
        // Keeps the skips above from emptying the test: at least 1451 of the 1500 stamps in each
        // zone must have been compared.
        EXPECT_GT(checked, 1450) << name;
    }
}
