// process_archive.cpp: one archive from opening to closing: file checks,
// the archive line, the end of central directory, then exactly one mode
// (Ortview listing, timestamp update, listing, or extraction and testing).

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "archive/archive.h"
#include "archive/display_names.h"
#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"
#include "extract/extract.h"
#include "listing/listing.h"

// The extractor looks for the end record in the last 66,000 bytes only: the
// record (22 bytes) and the longest comment (65,535 bytes) fit in them.
constexpr off64 EXTRACTOR_SEARCH_LENGTH = 66000;

static void close_archive() { close_archive_file(); }

// part_missing: ends an archive whose set lacks a part (reported).  It is
// counted as a failed archive, not as a name that led nowhere, and has
// the result of an archive cut short.
static int part_missing() {
    close_archive();
    run.archive_unusable = 1;
    return RC_NOZIP;
}

// show_not_found: the final word about an archive name that led nowhere.
// archive_name is the last name tried (with the ".ZIP" suffix).
static void show_not_found() {
    const char *program = run.opt.ortview_mode ? "ortview" : "ortex";
    const char *pattern = display_name(run.archive_pattern, 0);
    if (run.no_end_record) {
        show_message(MSG_TO_STDERR,
                     "%s:  cannot find zipfile directory in one of %s or\n"
                     "        %s%s.zip, and cannot find %s, period.\n",
                     program, pattern, run.opt.ortview_mode ? "  " : "", pattern,
                     shown_archive_name());
    } else {
        show_message(MSG_TO_STDERR, "%s:  cannot find or open %s, %s.zip or %s.\n", program,
                     pattern, pattern, shown_archive_name());
    }
}

// set_archive_time: gives the closed archive the access and modification
// time newest.  Returns RC_OK, or RC_WARN when the time cannot be set.
static int set_archive_time(time_t newest) {
    struct utimbuf times;
    times.actime = newest;
    times.modtime = newest;
    if (utime(run.archive_name, &times) != 0) {
        if (run.opt.quiet < 3)
            show_message(MSG_WARNING | MSG_TO_STDERR, "warning:  cannot set time for %s\n",
                         shown_archive_name());
        return RC_WARN;
    }
    if (run.opt.quiet == 0)
        show_message(0, "Updated time stamp for %s.\n", shown_archive_name());
    return RC_OK;
}

// process_archive: processes archive_name.  last_chance is 1 only for the
// final ".ZIP" retry: it lets a missing archive print the not-found message
// and lets a file without end record keep its own error.  Returns the
// archive's worst result: RC_NOZIP for a name that is no usable archive,
// RC_DIR for a directory, else the results of the archive checks and the
// mode.  archive_fd is closed on every return.
int process_archive(int last_chance) {
    run.archive_unusable = 0;
    bool may_report = last_chance && run.opt.quiet < 3;
    if (stat(run.archive_name, &run.archive_stat) != 0) {
        if (may_report)
            show_not_found();
        return RC_NOZIP;
    }
    if (S_ISDIR(run.archive_stat.st_mode)) {
        if (may_report)
            show_not_found();
        return RC_DIR;
    }

    run.archive_size = run.archive_stat.st_size;
    run.archive_fd = open(run.archive_name, O_RDONLY);
    work.read_offset = 0;
    if (run.archive_fd < 0) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot open zipfile [ %s ]\n        %s\n",
                     shown_archive_name(), std::strerror(errno));
        return RC_NOZIP;
    }
    note_archive_input();
    // A pipe, a FIFO, a socket or a terminal can only be read forward.
    bool stream = !S_ISREG(run.archive_stat.st_mode) && !S_ISBLK(run.archive_stat.st_mode);
    if (stream && open_archive_stream() != RC_OK) {
        close_archive();
        return RC_MEM;
    }
    work.buffer_start_offset = 0;
    work.input_ptr = work.input_buffer;
    work.input_count = 0;
    // A stream is read from its first byte on: the block before it is the
    // one "in" the buffer, so that the first refill reads block 0.
    if (stream)
        work.buffer_start_offset = -INPUT_BLOCK_SIZE;

    bool show_archive_line = run.opt.ortview_mode
                                 ? run.opt.show_header != 0
                                 : run.opt.quiet == 0 && run.opt.timestamp_archive == 0;
    if (show_archive_line)
        show_message(0, "Archive:  %s\n", shown_archive_name());

    bool listing = run.opt.ortview_mode || run.opt.timestamp_archive || run.opt.comment_only > 0 ||
                   (run.opt.list_level > 0 && !run.opt.test_mode && !run.opt.to_stdout);
    if (stream && !listing) {
        // Members first, the directory last: the extraction reads it all.
        int result = extract_or_test_archive();
        bool unusable = run.archive_unusable;
        close_archive();
        run.archive_unusable = unusable;
        return result;
    }
    if (stream) {
        int result = read_stream_to_directory();
        if (result > RC_WARN) {
            bool unusable = run.archive_unusable;
            close_archive();
            run.archive_unusable = unusable;
            return result;
        }
    }

    int joined = stream ? RC_OK : open_split_parts();
    if (joined == RC_NOZIP)
        return part_missing();
    if (joined != RC_OK) {
        close_archive();
        return joined;
    }

    off64 search_length = run.archive_size;
    if (!run.opt.ortview_mode && search_length > EXTRACTOR_SEARCH_LENGTH)
        search_length = EXTRACTOR_SEARCH_LENGTH;
    int result = find_end_record(search_length);
    if (result == RC_NOZIP)
        return part_missing();
    if (result > RC_WARN) {
        close_archive();
        if (run.archive_stat.st_mode & S_IXUSR)
            show_message(MSG_ERROR | MSG_TO_STDERR,
                         "note:  %s may be a plain executable, not an archive\n",
                         shown_archive_name());
        if (last_chance)
            return result;
        run.no_end_record = 1;
        return RC_NOZIP;
    }

    if (!run.opt.ortview_mode && run.opt.comment_only > 0) {
        close_archive();  // the comment has been shown with the end record
        return result;
    }

    if (!check_end_record(&result)) {
        close_archive();
        return result;
    }

    time_t newest = 0;
    unsigned long counted = 0;
    if (run.opt.ortview_mode)
        result = worse_result(result, ortview_list());
    else if (run.opt.timestamp_archive)
        result = worse_result(result, newest_entry_time(&newest, &counted));
    else if (run.opt.list_level > 0 && !run.opt.test_mode && !run.opt.to_stdout)
        result = worse_result(result, list_entries());
    else
        result = worse_result(result, extract_or_test_archive());
    close_archive();

    if (!run.opt.ortview_mode && run.opt.timestamp_archive && counted > 0)
        result = worse_result(result, set_archive_time(newest));
    return result;
}
