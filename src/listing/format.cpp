// format.cpp: the number, ratio, date and name forms shared by every report:
// 64-bit numbers through a ring of four texts, the compression ratio in
// tenths of a percent, entry dates in the three listing styles, and the
// current entry's name made safe for the terminal.

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "archive/names.h"
#include "cli/run_state.h"
#include "console/console.h"
#include "listing/format.h"

const char FORMAT_HEX_WIDTH[] = "16";
const char FORMAT_HEX_DOT_WIDTH[] = ".16";

// Longest prefix a caller may give (a width or precision such as "9").
constexpr size_t PREFIX_MAX = 14;

// valid_prefix: a prefix holds only flag, width and precision characters,
// so that the format built from it always takes exactly one 64-bit value.
static bool valid_prefix(const char *prefix) {
    for (const char *p = prefix; *p != '\0'; p++) {
        if (std::strchr("0123456789.-+ #", *p) == nullptr)
            return false;
    }
    return true;
}

// format_offset: prints value with the format "%" prefix "ll" radix into the
// next of the four ring texts and returns it.  radix is "d" (the default for
// null), "u", "x" or "X"; the text stays valid for four more calls.
const char *format_offset(uint64_t value, const char *prefix, const char *radix) {
    char format[2 + PREFIX_MAX + 2 + 1 + 1];
    size_t length = 0;
    format[length++] = '%';
    if (prefix != nullptr && valid_prefix(prefix)) {
        size_t prefix_length = strnlen(prefix, PREFIX_MAX);
        std::memcpy(format + length, prefix, prefix_length);
        length += prefix_length;
    }
    format[length++] = 'l';
    format[length++] = 'l';
    char conversion = 'd';
    if (radix != nullptr && radix[0] != '\0' && std::strchr("duxX", radix[0]) != nullptr)
        conversion = radix[0];
    format[length++] = conversion;
    format[length] = '\0';

    run.number_ring_index = (run.number_ring_index + 1) % 4;
    char *text = run.number_ring[run.number_ring_index];
    if (conversion == 'd')
        std::snprintf(text, sizeof run.number_ring[0], format, static_cast<long long>(value));
    else
        std::snprintf(text, sizeof run.number_ring[0], format,
                      static_cast<unsigned long long>(value));
    return text;
}

// Bound of a negative ratio: callers compute (r + 5) / 10 and (5 - r) / 10,
// which must not overflow for sizes that claim absurd growth.
constexpr uint64_t RATIO_MAGNITUDE_MAX = INT_MAX - 5;

// negative_ratio: -magnitude, limited to the bound above.
static int negative_ratio(uint64_t magnitude) {
    if (magnitude > RATIO_MAGNITUDE_MAX)
        magnitude = RATIO_MAGNITUDE_MAX;
    return -static_cast<int>(magnitude);
}

// rounded_quotient: (value + divisor / 2) / divisor without letting the
// sum pass 2^64 (divisor is not 0).
static uint64_t rounded_quotient(uint64_t value, uint64_t divisor) {
    return value / divisor + (value % divisor + divisor / 2) / divisor;
}

// compression_ratio: space saved in tenths of a percent, rounded to the
// nearest; negative when compressed is the larger.  Sizes above 2,000,000
// are divided by a thousandth of the uncompressed size first so that no
// product can overflow.  Untrusted: both sizes (archive fields).
int compression_ratio(uint64_t uncompressed, uint64_t compressed) {
    if (uncompressed == 0)
        return 0;
    if (uncompressed > 2000000) {
        uint64_t d = uncompressed / 1000;
        if (uncompressed >= compressed)
            return static_cast<int>(rounded_quotient(uncompressed - compressed, d));
        return negative_ratio(rounded_quotient(compressed - uncompressed, d));
    }
    // Below 2,000,001 the product by 1000 of a saving cannot overflow.
    if (uncompressed >= compressed)
        return static_cast<int>(
            rounded_quotient(1000 * (uncompressed - compressed), uncompressed));
    uint64_t growth = compressed - uncompressed;
    // A growth that large gives a ratio far beyond the bound anyway.
    if (growth > UINT64_MAX / 1000)
        return negative_ratio(UINT64_MAX);
    return negative_ratio(rounded_quotient(1000 * growth, uncompressed));
}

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

// print_entry_name: prints entry_name, control characters in caret form, and
// a newline, both with flags 0.
void print_entry_name() {
    char *text = reinterpret_cast<char *>(run.message_buffer);
    filter_name_for_display(run.entry_name, text, NAME_DISPLAY_SIZE);
    run.message_hook(&run, run.message_buffer, std::strlen(text), 0);
    show_text(0, "\n");
}
