// ortview_list.cpp: the Ortview pass over the central directory (APPNOTE
// 4.3.12): entries selected by the name patterns are shown as bare names,
// one-line entries or verbose reports, their sizes summed for the totals
// line, and patterns that matched nothing are named at the end.
//
// The pass reads one central header after the other and keeps nothing per
// entry, so an archive of any number of entries lists in constant memory.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/display_names.h"
#include "archive/zip_format.h"
#include "console/console.h"
#include "listing/format.h"
#include "listing/listing.h"
#include "listing/ortview.h"
#include "util/util.h"

enum : int {
    FORMAT_NAMES_ONLY = 1,
    FORMAT_NAMES = 2,
    FORMAT_SHORT = 3,
    FORMAT_LONG = 5,
    FORMAT_VERBOSE = 10,
};

// One flag per pattern of a list: did it match at least once?
struct PatternFlags {
    char **patterns;   // null-terminated
    unsigned char *matched;  // null when it could not be allocated
    size_t count;
};

static PatternFlags make_pattern_flags(char **patterns) {
    PatternFlags flags = {patterns, nullptr, 0};
    while (patterns != nullptr && patterns[flags.count] != nullptr)
        flags.count++;
    if (flags.count > 0)
        flags.matched = static_cast<unsigned char *>(std::calloc(flags.count, 1));
    return flags;
}

// first_match: marks the first pattern that matches entry_name; false when
// none does.
static bool first_match(PatternFlags &flags) {
    int separator = run.opt.wild_stop_at_dir ? '/' : 0;
    for (size_t i = 0; i < flags.count; i++) {
        if (match_wildcard(flags.patterns[i], work.entry_name, run.opt.match_nocase, separator) ==
            MATCH_YES) {
            if (flags.matched != nullptr)
                flags.matched[i] = 1;
            return true;
        }
    }
    return false;
}

// entry_selected: an entry is listed when it matches an include pattern
// (when there are any) and no exclude pattern.
static bool entry_selected(PatternFlags &includes, PatternFlags &excludes) {
    if (run.process_all_files)
        return true;
    if (includes.count > 0 && !first_match(includes))
        return false;
    return !(excludes.count > 0 && first_match(excludes));
}

static void show_unmatched(const PatternFlags &flags, const char *format) {
    if (flags.matched == nullptr)
        return;
    for (size_t i = 0; i < flags.count; i++)
        if (!flags.matched[i])
            show_message(MSG_ERROR | MSG_TO_STDERR, format, display_name(flags.patterns[i], 0));
}

static void show_totals(unsigned long listed, uint64_t uncompressed, uint64_t compressed) {
    int ratio = compression_ratio(uncompressed, compressed);
    const char *sign = "";
    if (ratio < 0) {
        sign = "-";
        ratio = -ratio;
    }
    listing_add("%lu file%s, %s bytes uncompressed, %s bytes compressed:  %s%d.%d%%\n", listed,
                listed == 1 ? "" : "s", format_offset(uncompressed, nullptr, "u"),
                format_offset(compressed, nullptr, "u"), sign, ratio / 10, ratio % 10);
}

// show_listed_entry: the current entry (header and name read) in the
// chosen format.  *result takes the worst result; returns false when the
// pass must end.
static bool show_listed_entry(unsigned long entry_number, uint64_t *expected_end, int *result) {
    const CentralHeader &header = run.central_header;
    std::free(work.extra_field);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    int extra_result = read_entry_string(header.extra_length, STRING_EXTRA);
    // A block the reader could not use is still described; only a field
    // that could not be read at all is given up.
    if (extra_result > RC_WARN) {
        std::free(work.extra_field);
        work.extra_field = nullptr;
        work.extra_field_size = 0;
    }
    *result = worse_result(*result, extra_result);

    int step_result = extra_result;
    switch (run.opt.listing_format) {
    case FORMAT_NAMES_ONLY:
    case FORMAT_NAMES:
        listing_add_entry_name();
        read_entry_string(header.comment_length, STRING_SKIP);
        step_result = RC_OK;
        break;
    case FORMAT_SHORT:
    case FORMAT_SHORT + 1:
    case FORMAT_LONG:
        step_result = ortview_entry_line();
        break;
    case FORMAT_VERBOSE:
        listing_add("\nCentral directory entry #%lu:\n---------------------------\n\n",
                    entry_number);
        step_result = ortview_entry_report(expected_end, extra_result);
        break;
    default:
        read_entry_string(header.comment_length, STRING_SKIP);
        step_result = RC_OK;
        break;
    }
    *result = worse_result(*result, step_result);
    return step_result <= RC_WARN;
}

// walk_entries: the loop over the central headers and, when the directory
// ended normally, the totals, cautions and end checks.  Returns the pass's
// result.
static int walk_entries(PatternFlags &includes, PatternFlags &excludes) {
    const CentralHeader &header = run.central_header;
    // The first listed entry is never checked for extra bytes before it:
    // where the previous archive's entries ended tells nothing about this
    // one (0 turns the check off).
    uint64_t expected_end = 0;
    unsigned long entry_number = 1;
    unsigned long listed = 0;
    uint64_t sum_uncompressed = 0;
    uint64_t sum_compressed = 0;
    int result = RC_OK;

    for (;; entry_number++) {
        std::memset(run.signature, 0, sizeof run.signature);
        if (read_input_exact(run.signature, 4) == 0)
            return RC_EOF;
        if (std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0) {
            if (check_entry_count(entry_number) != RC_OK)
                return RC_BADERR;
            break;
        }
        int r = read_central_header();
        if (r != RC_OK)
            return r;
        r = read_entry_string(header.name_length, STRING_NAME);
        result = worse_result(result, r);
        if (r > RC_WARN)
            return result;

        if (!entry_selected(includes, excludes)) {
            read_entry_string(header.extra_length, STRING_SKIP);
            read_entry_string(header.comment_length, STRING_SKIP);
            expected_end = 0;
            continue;
        }
        if (!show_listed_entry(entry_number, &expected_end, &result))
            return result;

        sum_uncompressed += header.uncompressed_size;
        sum_compressed += header.compressed_size;
        // The encryption header (or an AES entry's salt, verifier and
        // code) is not part of the data.
        uint64_t overhead = encryption_overhead();
        sum_compressed -= header.compressed_size < overhead ? header.compressed_size : overhead;
        listed++;
    }

    if (result > RC_WARN)
        return result;
    if (run.opt.test_mode)
        show_totals(listed, sum_uncompressed, sum_compressed);
    show_unmatched(includes, "caution: filename not matched:  %s\n");
    show_unmatched(excludes, "caution: excluded filename not matched:  %s\n");
    check_end_signature(&result);
    if (listed == 0)
        result = RC_FIND;
    if (run.opt.listing_format >= FORMAT_VERBOSE)
        listing_add_text("\n");
    return result;
}

// ortview_list: lists the selected entries of the archive in the Ortview
// format of listing_format; the input is at the first central header (end
// record read and checked).  Returns RC_OK or RC_WARN; RC_FIND when
// nothing was listed; RC_BADERR when the number of central headers
// disagrees with the end record; the first reader or report result above
// RC_WARN (RC_EOF, RC_ERR, ...), which ends the pass without totals.
// Untrusted: every header field; sizes are summed modulo 2^64.
int ortview_list() {
    work.current_entry = &run.entries[0];
    work.current_entry->convert_text = 0;
    // Ortview shows names as stored.
    run.opt.lowercase_names = 0;

    PatternFlags includes = make_pattern_flags(run.process_all_files ? nullptr : run.include_patterns);
    PatternFlags excludes = make_pattern_flags(run.process_all_files ? nullptr : run.exclude_patterns);
    listing_text_begin();
    int result = walk_entries(includes, excludes);
    listing_text_end();
    std::free(includes.matched);
    std::free(excludes.matched);
    return result;
}
