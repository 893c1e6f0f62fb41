// format.cpp: the date and name forms shared by every report: entry dates
// in the three listing styles, and the current entry's name made safe for
// the terminal.  (Numbers and ratios are in util/number_format.cpp.)

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "archive/names.h"
#include "core/run_state.h"
#include "console/console.h"
#include "listing/format.h"

static const char MONTH_NAMES[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Broken-down date of an entry as the listings print it.
struct EntryDate {
    unsigned year, month, day, hour, minute, second;
};

// date_from_dos: the fields of a DOS date/time word, unchecked (a month of
// 0 or 13 is shown as a number).
static EntryDate date_from_dos(uint32_t dos) {
    EntryDate date;
    date.year = ((dos >> 25) & 0x7Fu) + 1980;
    date.month = (dos >> 21) & 0x0Fu;
    date.day = (dos >> 16) & 0x1Fu;
    date.hour = (dos >> 11) & 0x1Fu;
    date.minute = (dos >> 5) & 0x3Fu;
    date.second = 2 * (dos & 0x1Fu);
    return date;
}

// format_entry_time: writes the date of the current entry into out (at
// least 21 bytes) and returns out.  With unix_time that time is shown, in
// UTC when out[0] is 1 on entry, else in local time; without it (or when it
// cannot be converted, except in the verbose report) the DOS stamp of
// central_header is.  The style follows listing_format (above 9: verbose
// report) and timestamp_archive (sortable decimal form).
char *format_entry_time(const time_t *unix_time, char *out) {
    constexpr size_t OUT_SIZE = 21;
    bool verbose = run.opt.listing_format > 9;
    EntryDate date = date_from_dos(run.central_header.dos_datetime);
    if (unix_time != nullptr) {
        bool utc = out[0] == 1;
        const struct tm *converted = utc ? std::gmtime(unix_time) : std::localtime(unix_time);
        if (converted != nullptr) {
            // tm_year + 1900 is done in unsigned arithmetic: a hostile time
            // may hold a year near INT_MAX.
            date.year = static_cast<unsigned>(converted->tm_year) + 1900u;
            date.month = static_cast<unsigned>(converted->tm_mon + 1);
            date.day = static_cast<unsigned>(converted->tm_mday);
            date.hour = static_cast<unsigned>(converted->tm_hour);
            date.minute = static_cast<unsigned>(converted->tm_min);
            date.second = static_cast<unsigned>(converted->tm_sec);
        } else if (verbose) {
            std::snprintf(out, OUT_SIZE, "%s", "???? ??? ?? ??:??:??");
            return out;
        }
    }

    char month_number[12];
    const char *month_text = month_number;
    if (date.month >= 1 && date.month <= 12)
        month_text = MONTH_NAMES[date.month - 1];
    else
        std::snprintf(month_number, sizeof month_number, "%03u", date.month);

    // Every DOS stamp fits the 21 bytes; only far-off Unix times could be
    // longer, and they are cut.
    int written;
    if (verbose)
        written = std::snprintf(out, OUT_SIZE, "%u %s %u %02u:%02u:%02u", date.year, month_text,
                                date.day, date.hour, date.minute, date.second);
    else if (run.opt.timestamp_archive)
        written = std::snprintf(out, OUT_SIZE, "%04u%02u%02u.%02u%02u%02u", date.year,
                                date.month, date.day, date.hour, date.minute, date.second);
    else
        written = std::snprintf(out, OUT_SIZE, "%02u-%s-%02u %02u:%02u", date.year % 100,
                                month_text, date.day, date.hour, date.minute);
    if (written < 0)
        out[0] = '\0';
    return out;
}

// Room given to the name when it is shown on a line of its own.
constexpr size_t NAME_DISPLAY_SIZE = 32768;

// print_entry_name: prints entry_name, control characters in their visible
// form, and a newline, both with flags 0.
void print_entry_name() {
    char *text = reinterpret_cast<char *>(work.message_buffer);
    filter_name_for_display(work.entry_name, text, NAME_DISPLAY_SIZE);
    run.message_hook(&run, work.message_buffer, std::strlen(text), 0);
    show_text(0, "\n");
}
