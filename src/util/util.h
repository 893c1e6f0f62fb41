// util.h: wildcard matching, CRC-32, DOS time conversion, case-blind
// comparison and the number and ratio formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// match_wildcard results; callers treat only MATCH_YES as a match.
enum : int {
    MATCH_NO = 0,
    MATCH_YES = 1,
    MATCH_ABORT = 2,  // no other split of the name can match either
};

// Shell-style match of name against pattern.  separator is '/' when '?' and
// '*' must not cross directory boundaries (-W), 0 otherwise.
int match_wildcard(const char *pattern, const char *name, int case_insensitive, int separator);

// Builds the 256-entry CRC table into run.crc_table (stays null on failure).
void make_crc_table();
// CRC-32 (ZIP, reflected 0xEDB88320) of data appended to a stream whose CRC
// so far is crc; start a new stream with 0.  Null data returns 0.
uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length);

// Reads the time zone (tzset) and forgets what dos_to_unix_time learned of
// the one before.
void load_time_zone();
// Unix time of a DOS date/time word (date high, time low) read as local time
// on its own date; 0x7FFFFFFF for times too late to represent.
time_t dos_to_unix_time(uint32_t dos_datetime);

// Compares at most n characters of a and b with upper-case letters lowered:
// 0 when they agree, else -1 or 1 by the first differing characters.
int compare_nocase_n(const char *a, const char *b, int n);

// Prefix values of format_offset besides a plain width text such as "9".
extern const char FORMAT_HEX_WIDTH[];      // "16"
extern const char FORMAT_HEX_DOT_WIDTH[];  // ".16"

// Formats value with "%" prefix "ll" radix into the next of four ring
// buffers; the text stays valid for four more calls.
const char *format_offset(uint64_t value, const char *prefix, const char *radix);
// Space saved in tenths of a percent; negative when the data grew.
int compression_ratio(uint64_t uncompressed, uint64_t compressed);
