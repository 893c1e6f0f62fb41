// newest_time.cpp: the scan behind -T: the newest modification time among
// the selected entries of an archive, directories left out.  The driver
// gives the archive file that time once the archive is closed.

#include <cstring>
#include <ctime>

#include "archive/archive.h"
#include "core/run_state.h"
#include "listing/listing.h"
#include "util/util.h"

// entry_modification_time: the Unix time of the current entry's central
// extended-timestamp (or Unix) block, else its DOS stamp as local time.
static time_t entry_modification_time() {
    const CentralHeader &header = run.central_header;
    if (header.extra_length != 0 && work.extra_field != nullptr) {
        UnixTimes times;
        if (scan_unix_extra(work.extra_field, header.extra_length, 1, header.dos_datetime,
                            &times) &
            UT_MTIME)
            return times.mtime;
    }
    return dos_to_unix_time(header.dos_datetime);
}

// newest_entry_time: walks the central directory from the first central
// header (end record read) and stores the newest modification time of the
// selected non-directory entries in *newest (0 when there is none) and
// their number in *count.  Returns RC_FIND when none was counted, RC_BADERR
// when the number of central headers disagrees with the end record, the
// reader's error when a header or string cannot be read, else RC_OK or
// RC_WARN.  Untrusted: every header field and extra-field time.
int newest_entry_time(time_t *newest, unsigned long *count) {
    ScratchEntry scratch;
    const CentralHeader &header = run.central_header;
    int warning_level = RC_OK;
    *newest = 0;
    *count = 0;

    unsigned long entry_number = 1;
    for (;; entry_number++) {
        bool at_end = false;
        int result = read_next_central_entry(&warning_level, &at_end);
        if (result != RC_OK)
            return result;
        if (at_end)
            break;

        if (entry_is_selected() && !entry_is_directory()) {
            time_t modified = entry_modification_time();
            if (modified > *newest)
                *newest = modified;
            ++*count;
        }
        read_entry_string(header.comment_length, STRING_SKIP);
    }

    if (check_entry_count(entry_number) != RC_OK)
        return RC_BADERR;
    check_end_signature(&warning_level);
    return *count == 0 ? RC_FIND : warning_level;
}
