// format.h: number, ratio, time and name formatting shared by every report.
#pragma once

#include <cstdint>
#include <ctime>

// Prefix values of format_offset besides a plain width text such as "9".
extern const char FORMAT_HEX_WIDTH[];      // "16"
extern const char FORMAT_HEX_DOT_WIDTH[];  // ".16"

// Formats value with "%" prefix "ll" radix into the next of four ring
// buffers; the text stays valid for four more calls.
const char *format_offset(uint64_t value, const char *prefix, const char *radix);
// Space saved in tenths of a percent; negative when the data grew.
int compression_ratio(uint64_t uncompressed, uint64_t compressed);
// Date text of the current entry in the Ortview styles; out[0] == 1 asks for
// UTC.  out must hold 21 bytes.  unix_time may be null (use the DOS stamp).
char *format_entry_time(const time_t *unix_time, char *out);
// Prints entry_name, filtered for the terminal, on a line of its own.
void print_entry_name();
