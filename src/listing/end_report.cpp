// end_report.cpp: what the end of the archive tells about the archive as a
// whole: the archive comment, as each mode shows it, and Ortview's archive
// header line or verbose end of central directory report.

#include "archive/archive.h"
#include "console/console.h"
#include "listing/format.h"

static const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;

// Shows the comment; a short read gives the caution and RC_WARN.
static int show_comment_plain(unsigned length) {
    if (read_entry_string(length, STRING_DISPLAY) == RC_OK)
        return RC_OK;
    show_text(ERROR_FLAGS, "\ncaution:  zipfile comment truncated\n");
    return RC_WARN;
}

// show_archive_comment: shows the archive comment as the mode wants it; the
// input is at the first comment byte.  Ortview's verbose format always
// describes the comment between banners; its other formats show it for -z;
// the extractor shows it for -z, or by default unless -q or -T is given.
// Returns RC_OK, or RC_WARN when the comment ran past the end of the file.
int show_archive_comment() {
    unsigned length = run.end_record.archive_comment_length;
    const Options &opt = run.opt;

    if (opt.ortview_mode && opt.listing_format > 9) {
        if (length == 0) {
            show_text(0, "There is no zipfile comment.\n");
            return RC_OK;
        }
        show_message(0, "The zipfile comment is %u bytes long and contains the following text:\n", length);
        show_text(0, "======================== zipfile comment begins ==========================\n");
        int r = read_entry_string(length, STRING_DISPLAY);
        show_text(0, "========================= zipfile comment ends ===========================\n");
        if (r == RC_OK)
            return RC_OK;
        show_text(0, "\n  The zipfile comment is truncated.\n");
        return RC_WARN;
    }
    if (length == 0)
        return RC_OK;
    if (opt.ortview_mode) {
        if (opt.comment_only > 0)
            return show_comment_plain(length);
        return RC_OK;
    }
    if (opt.comment_only > 0 || (opt.quiet == 0 && opt.timestamp_archive == 0))
        return show_comment_plain(length);
    return RC_OK;
}

static const char *dec11_signed(off64 value) {
    return format_offset(static_cast<uint64_t>(value), "11", "d");
}
static const char *dec11(uint64_t value) { return format_offset(value, "11", "u"); }
static const char *hex16(uint64_t value) { return format_offset(value, FORMAT_HEX_DOT_WIDTH, "X"); }
static const char *udec(uint64_t value) { return format_offset(value, nullptr, "u"); }

// report_end_record: Ortview's archive line ("Zip file size: ...") with -h,
// or in the verbose format the report on the end of central directory
// record.  Reads EndRecord, archive_size and the two end offsets.
void report_end_record() {
    const EndRecord &end = run.end_record;
    if (run.opt.listing_format <= 9) {
        if (run.opt.show_header)
            show_message(0, "Zip file size: %s bytes, number of entries: %s\n",
                         format_offset(static_cast<uint64_t>(run.archive_size), nullptr, "d"),
                         udec(end.cd_total_entries));
        return;
    }

    show_text(0, "\nEnd-of-central-directory record:\n");
    show_text(0, "-------------------------------\n\n");
    show_message(0, "  Zip archive file size:               %s (%sh)\n",
                 dec11_signed(run.archive_size), hex16(static_cast<uint64_t>(run.archive_size)));
    show_message(0,
                 "  Actual end-cent-dir record offset:   %s (%sh)\n"
                 "  Expected end-cent-dir record offset: %s (%sh)\n"
                 "  (based on the length of the central directory and its expected offset)\n\n",
                 dec11(static_cast<uint64_t>(run.real_end_offset)),
                 hex16(static_cast<uint64_t>(run.real_end_offset)),
                 dec11(static_cast<uint64_t>(run.expected_end_offset)),
                 hex16(static_cast<uint64_t>(run.expected_end_offset)));

    if (end.this_disk == 0) {
        show_message(0,
                     "  This zipfile constitutes the sole disk of a single-part archive; its\n"
                     "  central directory contains %s %s.\n"
                     "  The central directory is %s (%sh) bytes long,\n",
                     udec(end.cd_total_entries), end.cd_total_entries == 1 ? "entry" : "entries",
                     udec(end.cd_size), hex16(end.cd_size));
        show_message(0,
                     "  and its (expected) offset in bytes from the beginning of the zipfile\n"
                     "  is %s (%sh).\n\n",
                     udec(end.cd_offset), hex16(end.cd_offset));
        return;
    }
    show_message(0,
                 "  This zipfile constitutes disk %lu of a multi-part archive.  The central\n"
                 "  directory starts on disk %lu at an offset within that archive part\n",
                 static_cast<unsigned long>(end.this_disk) + 1,
                 static_cast<unsigned long>(end.cd_start_disk) + 1);
    show_message(0,
                 "  of %s (%sh) bytes.  The entire\n"
                 "  central directory is %s (%sh) bytes long.\n",
                 udec(end.cd_offset), hex16(end.cd_offset), udec(end.cd_size), hex16(end.cd_size));
    show_message(0,
                 "  %s of the archive entries %s contained within this zipfile volume,\n"
                 "  out of a total of %s %s.\n\n",
                 udec(end.cd_entries_this_disk), end.cd_entries_this_disk == 1 ? "is" : "are",
                 udec(end.cd_total_entries), end.cd_total_entries == 1 ? "entry" : "entries");
}
