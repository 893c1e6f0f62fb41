// format.h: time and name formatting shared by every report (numbers and
// ratios are formatted by util.h's format_offset and compression_ratio).
#pragma once

#include <cstdint>
#include <ctime>

#include "util/util.h"

// Date text of the current entry in the Ortview styles; out[0] == 1 asks for
// UTC.  out must hold 21 bytes.  unix_time may be null (use the DOS stamp).
char *format_entry_time(const time_t *unix_time, char *out);
// Prints entry_name, filtered for the terminal, on a line of its own.
void print_entry_name();
