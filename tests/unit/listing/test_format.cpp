// Number, ratio, date and name forms of the reports.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/run_state.h"
#include "listing/format.h"

namespace {

// Sets TZ for the life of the object and restores it after.
class TimeZone {
  public:
    // The old value is copied into saved_ before setenv, because the pointer from getenv need not
    // stay valid once the environment changes. tzset makes the C library take up the new zone.
    explicit TimeZone(const char *zone) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // had_ keeps an unset TZ apart from an empty one, so an unset variable is removed again rather
    // than set to an empty text. Without the closing tzset the library could keep the test's zone.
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

// Packs without masks, so each argument must fit its bit field; month 13 still fits in four bits.
// Seconds are stored halved: 59 becomes 29 and reads back as 58.
uint32_t dos_word(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second) {
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
           (second / 2);
}

std::string captured;
// Gets one number and a semicolon per call, so it shows how many messages came as well as their
// flags.
std::string captured_flags;

int capture_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    captured.append(reinterpret_cast<char *>(text), length);
    captured_flags += std::to_string(flags) + ";";
    return 0;
}

}  // namespace

// --- format_offset -----------------------------------------------------------

TEST(FormatOffset, Forms) {
    init_run_state();
    // With no radix the value prints as signed. The prefix is a field width given as text, and a
    // negative one pads on the right: -5 turns 7 into a 7 and four spaces.
    const struct {
        uint64_t value;
        const char *prefix, *radix, *expect;
    } cases[] = {
        {1234, nullptr, nullptr, "1234"},
        {UINT64_MAX, nullptr, "d", "-1"},
        {UINT64_MAX, nullptr, "u", "18446744073709551615"},
        {0x8000000000000000u, nullptr, nullptr, "-9223372036854775808"},
        {42, "9", "u", "       42"},
        {42, "8", "u", "      42"},
        {255, FORMAT_HEX_WIDTH, "x", "              ff"},
        {255, FORMAT_HEX_DOT_WIDTH, "X", "00000000000000FF"},
        {0x123456789ABCDEFu, FORMAT_HEX_DOT_WIDTH, "X", "0123456789ABCDEF"},
        {UINT64_MAX, FORMAT_HEX_DOT_WIDTH, "x", "ffffffffffffffff"},
        {7, "-5", "u", "7    "},
        {7, "%n", "u", "7"},  // a prefix that is not a width is ignored
        {7, nullptr, "s", "7"},  // so is an unknown radix
    };
    for (const auto &c : cases)
        EXPECT_STREQ(format_offset(c.value, c.prefix, c.radix), c.expect)
            << c.prefix << " " << c.radix;
}

// A caller can hold four results at once; the fifth call overwrites the first. After
// init_run_state the first text lands in slot 1, not slot 0.
TEST(FormatOffset, RingOfFourTexts) {
    init_run_state();
    const char *first = format_offset(1, nullptr, nullptr);
    EXPECT_EQ(first, work.number_ring[1]);
    const char *second = format_offset(2, nullptr, nullptr);
    const char *third = format_offset(3, nullptr, nullptr);
    const char *fourth = format_offset(4, nullptr, nullptr);
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(second, "2");
    EXPECT_STREQ(third, "3");
    EXPECT_STREQ(fourth, "4");
    const char *fifth = format_offset(5, nullptr, nullptr);
    EXPECT_EQ(fifth, first);
    EXPECT_STREQ(first, "5");
    EXPECT_STREQ(second, "2");
}

// --- compression_ratio -------------------------------------------------------

TEST(CompressionRatio, Cases) {
    // The result is the share saved in tenths of a percent: (1000 - 250) * 1000 / 1000 = 750, and
    // growth is negative. An uncompressed size of 0 gives 0, as there is nothing to divide by.
    // Growth from 1 to 10000000 would be about -10^10, beyond an int, so it is held at -(INT_MAX -
    // 5), while 1 to 2000000 gives -1999999000 and still fits.
    const struct {
        uint64_t uncompressed, compressed;
        int expect;
    } cases[] = {
        {1000, 250, 750},
        {3, 2, 333},
        {3, 4, -333},
        {0, 10, 0},
        {0, 0, 0},
        {1000, 1000, 0},
        {100, 0, 1000},
        {2, 3, -500},
        {1000, 1001, -1},
        {1000, 1000 + 499, -499},
        {4000000, 1000000, 750},
        {2000001, 0, 1000},
        {2000000, 0, 1000},
        {2000000, 4000000, -1000},
        {3000000, 3001500, -1},  // (1500 + 1500) / 3000 rounds to 1
        {3000000, 3001499, 0},
        {UINT64_MAX, 0, 1000},
        {UINT64_MAX, UINT64_MAX / 2, 500},
        // Claims of absurd growth stay within the bound instead of wrapping.
        {1, UINT64_MAX, -(INT_MAX - 5)},
        {1, 10000000, -(INT_MAX - 5)},
        {3000000, UINT64_MAX, -(INT_MAX - 5)},
        {1, 2000000, -1999999000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compression_ratio(c.uncompressed, c.compressed), c.expect)
            << c.uncompressed << " / " << c.compressed;
}

// --- format_entry_time -------------------------------------------------------

struct EntryTimeCase {
    const char *what;
    uint32_t dos;
    // Format 10 selects the long form with seconds and wins over timestamp_archive; -1 stands for
    // no format given.
    int listing_format;
    int timestamp_archive;
    const char *expect;
};

TEST(FormatEntryTime, FromDosStamp) {
    const uint32_t jan5 = dos_word(2007, 1, 5, 9, 30, 0);
    // 0xFFFFFFFF splits into year 1980 + 127, month 15, day 31, hour 31, minute 63 and second 31 *
    // 2 = 62. A month outside 1 to 12 has no name and prints as three digits.
    const EntryTimeCase cases[] = {
        {"verbose report", jan5, 10, 0, "2007 Jan 5 09:30:00"},
        {"verbose wins over sortable", jan5, 10, 1, "2007 Jan 5 09:30:00"},
        {"short form", jan5, 1, 0, "07-Jan-05 09:30"},
        {"short form, format not given", jan5, -1, 0, "07-Jan-05 09:30"},
        {"sortable form", jan5, 5, 1, "20070105.093000"},
        {"odd seconds are lost", dos_word(2007, 12, 31, 23, 59, 59), 10, 0, "2007 Dec 31 23:59:58"},
        {"month 0", dos_word(1999, 0, 1, 0, 0, 0), 1, 0, "99-000-01 00:00"},
        {"month 13", dos_word(1999, 13, 1, 0, 0, 0), 10, 0, "1999 013 1 00:00:00"},
        {"year 2000 in the short form", dos_word(2000, 2, 29, 12, 0, 0), 2, 0, "00-Feb-29 12:00"},
        {"every field at its maximum", 0xFFFFFFFFu, 10, 0, "2107 015 31 31:63:62"},
        {"maximum, short form", 0xFFFFFFFFu, 1, 0, "07-015-31 31:63"},
        {"maximum, sortable form", 0xFFFFFFFFu, 1, 1, "21071531.316362"},
        {"zero word", 0, 10, 0, "1980 000 0 00:00:00"},
    };
    for (const EntryTimeCase &c : cases) {
        init_run_state();
        run.central_header.dos_datetime = c.dos;
        run.opt.listing_format = c.listing_format;
        run.opt.timestamp_archive = c.timestamp_archive;
        // The longest text, 2107 015 31 31:63:62, has 20 characters, so 21 bytes just hold it and
        // its terminator.
        char out[21];
        std::memset(out, 0, sizeof out);
        EXPECT_STREQ(format_entry_time(nullptr, out), c.expect) << c.what;
    }
}

TEST(FormatEntryTime, FromUnixTime) {
    // In POSIX notation CET-1 lies one hour east of UTC. Summer time adds another hour, so 09:00
    // UTC in July reads 11:00 local.
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    init_run_state();
    // This stamp differs from both Unix times below, so a result wrongly taken from it would show.
    run.central_header.dos_datetime = dos_word(2007, 1, 5, 9, 30, 0);
    run.opt.listing_format = 10;
    char out[21];

    time_t epoch = 0;
    // The first byte is an input, and the returned text overwrites it, so it must be set again
    // before each call.
    out[0] = 1;  // UTC
    EXPECT_STREQ(format_entry_time(&epoch, out), "1970 Jan 1 00:00:00");
    out[0] = 0;  // local time: one hour east
    EXPECT_STREQ(format_entry_time(&epoch, out), "1970 Jan 1 01:00:00");

    time_t summer = 1183280400;  // 2007-07-01 09:00:00 UTC
    out[0] = 0;
    EXPECT_STREQ(format_entry_time(&summer, out), "2007 Jul 1 11:00:00");
    run.opt.listing_format = 1;
    out[0] = 1;
    EXPECT_STREQ(format_entry_time(&summer, out), "07-Jul-01 09:00");
    run.opt.timestamp_archive = 1;
    out[0] = 1;
    EXPECT_STREQ(format_entry_time(&summer, out), "20070701.090000");
}

TEST(FormatEntryTime, UnconvertibleUnixTime) {
    init_run_state();
    run.central_header.dos_datetime = dos_word(2007, 1, 5, 9, 30, 0);
    time_t too_far = INT64_MAX;  // beyond any year gmtime can give
    char out[21];

    run.opt.listing_format = 10;
    out[0] = 1;
    EXPECT_STREQ(format_entry_time(&too_far, out), "???? ??? ?? ??:??:??");
    // Where the long form shows question marks, the short form falls back on the DOS stamp in the
    // header.
    run.opt.listing_format = 2;
    out[0] = 1;
    EXPECT_STREQ(format_entry_time(&too_far, out), "07-Jan-05 09:30");
}

// --- print_entry_name --------------------------------------------------------

TEST(PrintEntryName, FilteredNameAndNewline) {
    init_run_state();
    captured.clear();
    captured_flags.clear();
    run.message_hook = capture_message;
    // A control byte is shown as a caret and the character 64 higher: tab is 9 + 64 = 73, an I,
    // and escape is 27 + 64 = 91, an opening bracket.
    std::strcpy(work.entry_name, "dir/a\tb\x1b");
    print_entry_name();
    EXPECT_EQ(captured, "dir/a^Ib^[\n");
    EXPECT_EQ(captured_flags, "0;0;");
}
