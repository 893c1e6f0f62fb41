// archive_checks.cpp: the checks made between reading the end of central
// directory record and reading the first central header: disk numbers,
// bytes before the archive's start, empty archives, and finding the start
// of the central directory (with compensation for a stated directory size
// that is too large).

#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/display_names.h"
#include "console/console.h"
#include "util/util.h"

static const char BINARY_MODE_HINT[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ortex properly)\n";

static const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;

// Ends the archive: closes it and hands back the final result.
static bool stop_archive(int *result, int final_result) {
    close_archive_file();
    *result = final_result;
    return false;
}

// check_disk_numbers: the multi-disk claims of the end record.  Returns the
// raised result, or -1 when the archive cannot be processed (reported).
static int check_disk_numbers(int result) {
    const EndRecord &end = run.end_record;
    // The parts of a spanned set are read together: no disk is missing.
    if (archive_is_spanned_set())
        return result;
    if (!run.opt.ortview_mode) {
        if (end.this_disk != 0) {
            show_message(ERROR_FLAGS,
                         "warning [%s]:  zipfile claims to be last disk of a multi-part archive;\n"
                         "  attempting to process anyway, assuming all parts have been concatenated\n"
                         "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
                         "  doesn't exist yet (coming soon).\n",
                         shown_archive_name());
            result = worse_result(result, RC_WARN);
        }
        return result;
    }
    if (end.this_disk == end.cd_start_disk)
        return result;
    unsigned long this_disk = end.this_disk, start_disk = end.cd_start_disk;
    if (end.this_disk > end.cd_start_disk) {
        show_message(ERROR_FLAGS,
                     "\n   [%s]:\n"
                     "     Zipfile is disk %lu of a multi-disk archive, and this is not the disk on\n"
                     "     which the central zipfile directory begins (disk %lu).\n",
                     shown_archive_name(), this_disk, start_disk);
        return -1;
    }
    show_message(ERROR_FLAGS,
                 "\nwarning [%s]:  end-of-central-directory record claims this\n"
                 "  is disk %lu but that the central directory starts on disk %lu; this is a\n"
                 "  contradiction.  Attempting to process anyway.\n",
                 shown_archive_name(), this_disk, start_disk);
    return worse_result(result, RC_WARN);
}

// compute_extra_bytes: extra_bytes from where the end record was found and
// where the directory's offset and size put it; reports missing bytes,
// a NULL directory offset, or bytes before the archive.  Returns the
// raised result.  All arithmetic is modulo 2^64: the values are untrusted.
static int compute_extra_bytes(int result) {
    EndRecord &end = run.end_record;
    work.extra_bytes = static_cast<off64>(static_cast<uint64_t>(run.real_end_offset) -
                                         static_cast<uint64_t>(run.expected_end_offset));
    if (work.extra_bytes < 0) {
        uint64_t missing = 0u - static_cast<uint64_t>(work.extra_bytes);
        show_message(ERROR_FLAGS,
                     "error [%s]:  missing %s bytes in zipfile\n  (attempting to process anyway)\n",
                     shown_archive_name(), format_offset(missing, nullptr, "u"));
        return worse_result(result, RC_ERR);
    }
    if (work.extra_bytes == 0)
        return result;
    if (end.cd_offset == 0 && end.cd_size != 0) {
        show_message(ERROR_FLAGS,
                     "error [%s]:  NULL central directory offset\n  (attempting to process anyway)\n",
                     shown_archive_name());
        end.cd_offset = static_cast<uint64_t>(work.extra_bytes);
        work.extra_bytes = 0;
        return worse_result(result, RC_ERR);
    }
    show_message(ERROR_FLAGS,
                 "warning [%s]:  %s extra byte%s at beginning or within zipfile\n"
                 "  (attempting to process anyway)\n",
                 shown_archive_name(), format_offset(static_cast<uint64_t>(work.extra_bytes), nullptr, "d"),
                 work.extra_bytes == 1 ? "" : "s");
    return worse_result(result, RC_WARN);
}

// Seeks to the central directory and reads the first signature; true when
// it is a central header's.  *seek_result receives the seek's result.
static bool central_directory_starts_here(int *seek_result) {
    *seek_result = seek_archive(static_cast<off64>(run.end_record.cd_offset));
    if (*seek_result != RC_OK)
        return false;
    return read_input_exact(run.signature, 4) == 4 &&
           std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) == 0;
}

static void report_directory_not_found() {
    show_message(ERROR_FLAGS, "error [%s]:  start of central directory not found;\n  zipfile corrupt.\n%s",
                 shown_archive_name(), BINARY_MODE_HINT);
}

// check_end_record: the checks between the end record and the first central
// header.  *result holds the result so far.  Returns true to go on, with
// *result raised and the input at the first central header; false when the
// archive is finished, with the archive closed and *result final.
// Untrusted: every EndRecord value.  Sets extra_bytes (and cd_offset for a
// NULL directory offset).
bool check_end_record(int *result) {
    int e = check_disk_numbers(*result);
    if (e < 0)
        return stop_archive(result, RC_FIND);
    e = compute_extra_bytes(e);

    const EndRecord &end = run.end_record;
    if (run.expected_end_offset == 0 && end.cd_size == 0) {
        if (run.opt.ortview_mode)
            show_message(0, "%sEmpty zipfile.\n", run.opt.listing_format > 9 ? "\n  " : "");
        else
            show_message(ERROR_FLAGS, "warning [%s]:  zipfile is empty\n", shown_archive_name());
        return stop_archive(result, worse_result(e, RC_WARN));
    }

    int r = RC_OK;
    if (!central_directory_starts_here(&r)) {
        if (r == RC_BADERR)
            return stop_archive(result, RC_BADERR);
        // The offsets may be right and the stated size too large: try the
        // directory at its recorded offset without compensation.
        off64 compensation = work.extra_bytes;
        work.extra_bytes = 0;
        if (!central_directory_starts_here(&r)) {
            if (r == RC_BADERR)
                return stop_archive(result, RC_BADERR);
            report_directory_not_found();
            return stop_archive(result, r != RC_OK ? r : RC_BADERR);
        }
        uint64_t too_long = 0u - static_cast<uint64_t>(compensation);
        show_message(ERROR_FLAGS,
                     "error [%s]:  reported length of central directory is\n"
                     "  %s bytes too long (Atari STZip zipfile?  Tarvik ZIPSPLIT 1.1\n"
                     "  zipfile?).  Compensating...\n",
                     shown_archive_name(), format_offset(too_long, nullptr, "d"));
        e = worse_result(e, RC_ERR);
    }

    // Back to the start of the header whose signature was just consumed.
    r = seek_archive(static_cast<off64>(run.end_record.cd_offset));
    if (r != RC_OK)
        return stop_archive(result, r);
    *result = e;
    return true;
}
