// listing.h: the extractor's listings, the Ortview personality and the
// archive timestamp scan.
#pragma once

#include <ctime>

#include "core/run_state.h"

int list_entries();
int ortview_list();
// Newest modification time among the selected non-directory entries and
// the number of entries counted.
int newest_entry_time(time_t *newest, unsigned long *count);

// Shared by the passes over the central directory that select entries by
// the name patterns of the command line.
// True when entry_name is selected: every entry when no names were given,
// else one that matches an include pattern and no exclude pattern.
bool entry_is_selected();
// True for a directory entry: a name ending in "/", or, from a FAT host,
// a name without "/" that ends in a backslash.
bool entry_is_directory();
// The checks after the last central header.  entry_number is the number
// the next header would have had; RC_OK, or RC_BADERR (reported) when the
// count of headers read disagrees with the end record.
int check_entry_count(unsigned long entry_number);
// Raises *result to RC_WARN (with a note) when the central directory did
// not end at an end record.
void check_end_signature(int *result);
// Reads the next central header with its name and extra field.  RC_OK with
// *at_end set at the end of the directory, RC_EOF, or the first result above
// RC_WARN; a warning raises *warning_level.
int read_next_central_entry(int *warning_level, bool *at_end);

// While it lives, current_entry points at a scratch EntryInfo, so that a
// pass that lists or scans entries leaves the entry batch alone.
struct ScratchEntry {
    EntryInfo entry{};
    EntryInfo *saved;
    ScratchEntry() : saved(work.current_entry) { work.current_entry = &entry; }
    ~ScratchEntry() { work.current_entry = saved; }
    ScratchEntry(const ScratchEntry &) = delete;
    ScratchEntry &operator=(const ScratchEntry &) = delete;
};
