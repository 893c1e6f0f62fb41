// dos_time.cpp: Unix time of a DOS date and time stamp (PKWARE APPNOTE
// 4.4.6: local time, two-second steps, years 1980 to 2107).
//
// The stamp is a reading of the local clock on its own date, so it is
// turned into an instant through the zone's rules for that date (the C
// library's zone history, through localtime_r), never through the offset
// of the present moment: a zone may have changed its standard offset since
// (Moscow in 2011 and 2014), or flag its winter as the daylight-saving
// part of the year (Dublin).  First the fields become the wall-clock
// reading as a count of seconds ("local seconds": the reading taken as if
// it were UTC), by calendar arithmetic that keeps out-of-range fields
// harmless; then the zone's offset of that reading is found.
//
// Finding the offset: a reading R is the instant t with t + offset(t) = R.
// Offsets lie well within a day of UTC, so t lies within a day of R, and
// the zone states a day before and a day after R are those of the periods
// that can hold t.  When their offsets agree there is one answer.  When a
// change of offset lies between them, a reading the clocks showed once or
// twice has the answer (or the later of the two) whose own offset agrees;
// a reading the clocks skipped has two candidates, R less either offset,
// and gets the one whose local time is flagged as daylight saving, as
// glibc's mktime does (in most zones an hour later on the clock, after the
// change; in Dublin, whose winter is the flagged part, before it), else
// the one with the offset from before the change.  Those are the answers
// of mktime with tm_isdst = -1 except in the repeated hour, where mktime's
// choice depends on what it was asked before; here the later instant is
// always the answer, as the standard offset of a zone with summer time
// gives it.
//
// Speed: archives hold up to millions of stamps, and a localtime_r call
// costs about as much as the rest of a -T step for one entry, so the
// offsets the zone has at 00:00 UTC of each day are learned as stamps need
// them and kept for the run (a byte a day).  When the offsets of the six
// days around a reading agree, no change of offset lies within two days of
// it (zones never change their offset and back within one day), so its
// one answer is the reading less that offset, with no call at all.  Only
// readings within a few days of a change take the way above.  No
// file-system look-up of the zone is made (glibc's mktime makes one on
// every call when TZ is not set).
//
// Results are kept to the 32-bit signed Unix times of the archive world:
// stamps whose time does not fit 31 bits give 0x7FFFFFFF, the latest
// representable time.

#include <cstdint>
#include <cstring>
#include <ctime>

#include "core/run_state.h"
#include "util/util.h"

// Days before each month in a common year, indexed by the 4-bit month field;
// the values outside 1 to 12 keep stamps with a bad month harmless.
static const uint16_t DAYS_BEFORE_MONTH[16] = {0,   0,   31,  59,  90,  120, 151, 181,
                                               212, 243, 273, 304, 334, 365, 0,   0};

// Where run.zone_day_offset points once a run has learned an offset: kept
// out of the record, whose clearing at start-up writes every byte of it,
// so that runs that convert no stamp never touch these pages.
static unsigned char zone_day_offset_storage[ZONE_DAYS];

constexpr int64_t LATEST_TIME = 0x7FFFFFFF;
constexpr int64_t SECONDS_PER_DAY = 86400;

// local_seconds_of: the wall-clock reading of a DOS date/time word in
// seconds since 1970-01-01 00:00:00 of the same clock.  Untrusted:
// dos_datetime, whose fields are used unchecked (a day of 0 is the last day
// of the previous month, month 0 counts as January, hours up to 31 and
// minutes up to 63 run into the next day or hour).
static int64_t local_seconds_of(uint32_t dos_datetime) {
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
    return static_cast<int64_t>(days + day - 1) * SECONDS_PER_DAY + 3600 * hour + 60 * minute +
           2 * half_seconds;
}

// The zone's offset east of UTC, in seconds, and its daylight-saving flag
// at one instant.
struct ZoneState {
    long offset;
    bool daylight_saving;
};

// zone_at: the zone's state at the instant t into *state.  False when the
// library cannot convert t.
static bool zone_at(int64_t t, ZoneState *state) {
    time_t probe = static_cast<time_t>(t);
    struct tm local;
    if (localtime_r(&probe, &local) == nullptr)
        return false;
    state->offset = local.tm_gmtoff;
    state->daylight_saving = local.tm_isdst > 0;
    return true;
}

// offset_holds_at: whether the zone's offset at the instant t is offset.
static bool offset_holds_at(int64_t t, long offset) {
    ZoneState found;
    return zone_at(t, &found) && found.offset == offset;
}

// instant_by_mktime: the C library's own answer for the local reading, for
// zones whose offset changes twice within two days around it.
static int64_t instant_by_mktime(int64_t local_seconds) {
    time_t reading = static_cast<time_t>(local_seconds);
    struct tm fields;
    if (gmtime_r(&reading, &fields) == nullptr)
        return local_seconds;
    fields.tm_isdst = -1;
    time_t t = mktime(&fields);
    return t == static_cast<time_t>(-1) ? local_seconds : static_cast<int64_t>(t);
}

// instant_of_local: the Unix time at which the local clock read
// local_seconds (see the top of the file for the rules).
static int64_t instant_of_local(int64_t local_seconds) {
    ZoneState before, after;
    if (!zone_at(local_seconds - SECONDS_PER_DAY, &before) ||
        !zone_at(local_seconds + SECONDS_PER_DAY, &after))
        return instant_by_mktime(local_seconds);
    int64_t with_before = local_seconds - before.offset;
    if (before.offset == after.offset)
        return offset_holds_at(with_before, before.offset) ? with_before
                                                           : instant_by_mktime(local_seconds);
    // One change of offset lies between the two probes.
    int64_t with_after = local_seconds - after.offset;
    if (offset_holds_at(with_after, after.offset))
        return with_after;  // the only answer, or the later of two
    if (offset_holds_at(with_before, before.offset))
        return with_before;
    // A skipped reading: with_before lies after the change, with_after
    // before it.
    if (before.daylight_saving && !after.daylight_saving)
        return with_after;
    return with_before;
}

// day_offset_code: the code of the zone's offset at 00:00 UTC of the day
// (days since 1970, within the remembered range; zone_day_offset made):
// 1 + its index in zone_offsets, learned now when not known yet; 0 when the
// library cannot tell or the offsets table is full.
static unsigned day_offset_code(int64_t day) {
    unsigned char &code = run.zone_day_offset[day - ZONE_FIRST_DAY];
    if (code != 0)
        return code;
    ZoneState state;
    if (!zone_at(day * SECONDS_PER_DAY, &state))
        return 0;
    int index = 0;
    while (index < run.zone_offset_count && run.zone_offsets[index] != state.offset)
        index++;
    if (index == run.zone_offset_count) {
        if (index == ZONE_OFFSET_LIMIT)
            return 0;
        run.zone_offsets[index] = static_cast<int32_t>(state.offset);
        run.zone_offset_count++;
    }
    code = static_cast<unsigned char>(index + 1);
    return code;
}

// steady_offset_near: true with the offset in *offset when the zone has
// the same offset at 00:00 UTC of the days from two before the reading's
// day to three after it; any instant the reading can stand for then lies
// at least a day inside that stretch.
static bool steady_offset_near(int64_t local_seconds, long *offset) {
    int64_t day = local_seconds / SECONDS_PER_DAY;
    if (day - 2 < ZONE_FIRST_DAY || day + 3 >= ZONE_FIRST_DAY + ZONE_DAYS)
        return false;
    if (run.zone_day_offset == nullptr) {
        memset(zone_day_offset_storage, 0, sizeof zone_day_offset_storage);
        run.zone_day_offset = zone_day_offset_storage;
    }
    unsigned code = day_offset_code(day - 2);
    if (code == 0)
        return false;
    for (int64_t next = day - 1; next <= day + 3; next++)
        if (day_offset_code(next) != code)
            return false;
    *offset = run.zone_offsets[code - 1];
    return true;
}

// load_time_zone: reads the zone from TZ (or the system's default) and
// forgets the offsets learned for the one before.
void load_time_zone() {
    tzset();
    run.zone_day_offset = nullptr;
    run.zone_offset_count = 0;
}

// dos_to_unix_time: seconds since 1970-01-01 00:00:00 UTC of a DOS date/time
// word (date in the high half) read as local time on its own date, through
// the zone loaded by load_time_zone.  Returns 0x7FFFFFFF for a time past
// 2038-01-19 03:14:07 UTC.  Untrusted: dos_datetime (see local_seconds_of).
// Learns zone offsets into run (zone_day_offset, cleared on first use, and
// zone_offsets).
time_t dos_to_unix_time(uint32_t dos_datetime) {
    int64_t local_seconds = local_seconds_of(dos_datetime);
    long offset;
    int64_t t = steady_offset_near(local_seconds, &offset) ? local_seconds - offset
                                                           : instant_of_local(local_seconds);
    // The earliest stamps lie in 1979 at worst, so only late ones leave the
    // range; a negative time could only come from a broken zone.
    if (t < 0 || t > LATEST_TIME)
        return static_cast<time_t>(LATEST_TIME);
    return static_cast<time_t>(t);
}
