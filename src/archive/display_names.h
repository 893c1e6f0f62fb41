// display_names.h: display forms of names for the extraction messages.
//
// The archive name has a buffer of its own in RunState, which holds the
// longest name in full as long as it has no controls (a message with it
// and one slot stays below 32 KiB as well).
//
// Messages are formatted into the lower half of message_buffer; the display
// forms live in three 8 KiB slots of its upper half, so one message can show
// up to three names without its text overlapping its arguments (a message of
// three full slots and its format stays below 32 KiB).
#pragma once

#include "archive/names.h"
#include "core/run_state.h"

constexpr size_t DISPLAY_SLOT_SIZE = 0x2000;

// The display form of name in slot 0, 1 or 2 (control characters made
// visible, cut with "..." when too long).
inline const char *display_name(const char *name, int slot) {
    char *out = reinterpret_cast<char *>(work.message_buffer) + 0x8000 +
                static_cast<size_t>(slot) * DISPLAY_SLOT_SIZE;
    return filter_name_for_display(name, out, DISPLAY_SLOT_SIZE);
}

// The display form of archive_name ("" when there is none).  A name from a
// directory listing may hold any byte but "/" and NUL.
inline const char *shown_archive_name() {
    if (run.archive_name == nullptr)
        return "";
    return filter_name_for_display(run.archive_name, work.archive_shown, sizeof work.archive_shown);
}
