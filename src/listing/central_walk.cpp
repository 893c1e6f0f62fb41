// central_walk.cpp: what the listing and the timestamp pass share while
// they walk the central directory: entry selection by the name patterns,
// the directory test, and the checks where the directory ends.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "core/run_state.h"
#include "console/console.h"
#include "listing/listing.h"
#include "util/util.h"

// read_next_central_entry: reads the next central directory header with its
// name (STRING_NAME) and then its extra field (STRING_EXTRA).  The previous
// entry's extra field is released first, so extra_field never describes
// another entry.  Returns RC_OK with *at_end set when the 4 bytes read are
// not a central header signature (the directory has ended; they stay in
// run.signature), RC_EOF when nothing could be read, or the first reader
// result above RC_WARN; warnings raise *warning_level.
int read_next_central_entry(int *warning_level, bool *at_end) {
    *at_end = false;
    std::memset(run.signature, 0, sizeof run.signature);
    if (read_input_exact(run.signature, 4) == 0)
        return RC_EOF;
    if (std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0) {
        *at_end = true;
        return RC_OK;
    }
    int result = read_central_header();
    if (result != RC_OK)
        return result;
    const CentralHeader &header = run.central_header;
    result = read_entry_string(header.name_length, STRING_NAME);
    if (result > RC_WARN)
        return result;
    *warning_level = worse_result(*warning_level, result);
    std::free(work.extra_field);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    result = read_entry_string(header.extra_length, STRING_EXTRA);
    if (result > RC_WARN)
        return result;
    *warning_level = worse_result(*warning_level, result);
    return RC_OK;
}

// matches_any: true when entry_name matches one pattern of the
// null-terminated list.
static bool matches_any(char **patterns) {
    int separator = run.opt.wild_stop_at_dir ? '/' : 0;
    for (char **p = patterns; *p != nullptr; p++)
        if (match_wildcard(*p, work.entry_name, run.opt.match_nocase, separator) == MATCH_YES)
            return true;
    return false;
}

// entry_is_selected: the include patterns (when there are any) must match
// entry_name and the exclude patterns must not.
bool entry_is_selected() {
    if (run.process_all_files)
        return true;
    if (run.include_patterns != nullptr && run.include_patterns[0] != nullptr &&
        !matches_any(run.include_patterns))
        return false;
    return run.exclude_patterns == nullptr || !matches_any(run.exclude_patterns);
}

// entry_is_directory: on entry_name, the host of current_entry and the
// MS-DOS directory attribute of the central header.
bool entry_is_directory() {
    size_t length = std::strlen(work.entry_name);
    if (length == 0)
        return false;
    char last = work.entry_name[length - 1];
    if (last == '/' || has_directory_attribute())
        return true;
    return last == '\\' && work.current_entry->host_system == 0 &&
           std::strchr(work.entry_name, '/') == nullptr;
}

// check_entry_count: the number of central headers read (entry_number - 1)
// must agree with the end record: as a 16-bit count, or a 32-bit one with a
// Zip64 end record.  Returns RC_OK or RC_BADERR (reported).
int check_entry_count(unsigned long entry_number) {
    const EndRecord &end = run.end_record;
    uint64_t headers_read = entry_number - 1;
    uint64_t expected = end.cd_total_entries & 0xFFFFFFFFu;
    uint64_t counted = end.has_zip64_end_record ? headers_read & 0xFFFFFFFFu
                                                : headers_read & 0xFFFFu;
    if (counted != expected) {
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "error:  expected central file header signature not found (file #%lu).\n",
                     entry_number);
        show_text(MSG_ERROR | MSG_TO_STDERR,
                  "  (please check that you have transferred or created the zipfile in the\n"
                  "  appropriate BINARY mode and that you have compiled Ortex properly)\n");
        return RC_BADERR;
    }
    return RC_OK;
}

// check_end_signature: the four bytes that ended the walk (in signature)
// should start the end record, or the Zip64 end record when there is one.
// Otherwise a note, and *result becomes at least RC_WARN; no note when the
// end record needed its Zip64 values.
void check_end_signature(int *result) {
    const EndRecord &end = run.end_record;
    bool at_end_record = std::memcmp(run.signature, END_RECORD_SIGNATURE, 4) == 0 ||
                         (end.has_zip64_end_record &&
                          std::memcmp(run.signature, ZIP64_END_RECORD_SIGNATURE, 4) == 0);
    if (!at_end_record && !end.zip64_required) {
        show_text(MSG_ERROR | MSG_TO_STDERR,
                  "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        *result = worse_result(*result, RC_WARN);
    }
}
