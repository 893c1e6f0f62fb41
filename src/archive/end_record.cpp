// end_record.cpp: finding and reading the end of central directory record
// and the Zip64 end of central directory locator and record (PKWARE APPNOTE
// 4.3.14 to 4.3.16).
//
// The record is searched backwards from the end of the file, one block at a
// time, so that the occurrence nearest the end wins.  Each block but the
// last is scanned together with the first three bytes of the block after it
// (kept in hold_area, directly behind the buffer), so that a signature that
// spans two blocks is still seen.

#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/display_names.h"
#include "archive/archive_internal.h"
#include "archive/zip_format.h"
#include "console/console.h"

static const char NOT_FOUND_TEXT[] =
    "  End-of-central-directory signature not found.  Either this file is not\n"
    "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
    "  latter case the central directory and zipfile comment will be found on\n"
    "  the last disk(s) of this archive.\n";
static const char ZIP64_FATAL_TEXT[] =
    "fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
    "  This zipfile is corrupt.\n";
static const char ZIP64_MISPLACED_TEXT[] =
    "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
    "  (attempting to process anyway)\n";

// The "[archive]" line that names the archive before a failure message when
// no "Archive:" line has named it.
static void name_archive_if_unnamed() {
    if (run.opt.quiet > 0 || run.opt.ortview_mode)
        show_message(MSG_ERROR | MSG_TO_STDERR, "[%s]\n", shown_archive_name());
}

// scan_block_for_end_record: the highest p <= last with the end record
// signature at input_buffer + p, or -1.  The bytes up to input_buffer +
// last + 3 must be valid (the hold area when last is the block's end).
static long scan_block_for_end_record(long last) {
    const unsigned char *buffer = work.input_buffer;
    for (long p = last; p >= 0; p--) {
        if (buffer[p] == 'P' && std::memcmp(buffer + p, END_RECORD_SIGNATURE, 4) == 0)
            return p;
    }
    return -1;
}

// read_block_at: positions the file at offset and reads length bytes into
// the buffer; buffer_start_offset becomes offset.  True when all arrived.
static bool read_block_at(off64 offset, unsigned length) {
    work.buffer_start_offset = offset;
    work.input_ptr = work.input_buffer;
    work.input_count = 0;
    if (!archive_seek_to(offset))
        return false;
    ssize_t got = archive_read(work.input_buffer, length);
    if (got < 0)
        return false;
    work.input_count = static_cast<int>(got);
    return got == static_cast<ssize_t>(length);
}

// Points the input at the signature found at index p of the buffer.
static void take_match(long p) {
    work.input_count -= static_cast<int>(p);
    work.input_ptr = work.input_buffer + p;
}

static void keep_block_head_in_hold_area() { std::memcpy(work.hold_area, work.input_buffer, 3); }

// search_end_record: looks for the signature in the last search_length
// bytes of the file (rounded up to whole blocks).  True when found, with
// the input at the signature and input_count covering the bytes from there
// to the end of the block read.
static bool search_end_record(off64 search_length) {
    off64 size = run.archive_size;
    if (size <= INPUT_BLOCK_SIZE) {
        if (!read_block_at(0, static_cast<unsigned>(size)))
            return false;
        long p = scan_block_for_end_record(static_cast<long>(size) - END_RECORD_SIZE);
        if (p < 0)
            return false;
        take_match(p);
        return true;
    }

    off64 tail = size % INPUT_BLOCK_SIZE;
    off64 block = size - tail;
    if (tail > 18) {
        if (!read_block_at(block, static_cast<unsigned>(tail)))
            return false;
        long p = scan_block_for_end_record(static_cast<long>(tail) - END_RECORD_SIZE);
        if (p >= 0) {
            take_match(p);
            return true;
        }
        keep_block_head_in_hold_area();
    } else {
        // A tail this short cannot hold a whole record, so a signature
        // running into it is of no use: the hold area is cleared rather
        // than left with bytes of some earlier read.
        work.buffer_start_offset = block;
        std::memset(work.hold_area, 0, 4);
    }

    off64 blocks = (search_length - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
    for (off64 i = 1; i <= blocks && work.buffer_start_offset >= INPUT_BLOCK_SIZE; i++) {
        if (!read_block_at(work.buffer_start_offset - INPUT_BLOCK_SIZE, INPUT_BLOCK_SIZE))
            return false;
        long p = scan_block_for_end_record(INPUT_BLOCK_SIZE - 1);
        if (p >= 0) {
            take_match(p);
            return true;
        }
        keep_block_head_in_hold_area();
    }
    return false;
}

// join_parts_before: joins the parts of the spanned set whose last disk is
// last_disk, the one read so far.  Positions found in it (the input
// buffer, the end record's) move behind the parts before it.  RC_OK, or
// the join's failure (reported).
static int join_parts_before(uint32_t last_disk) {
    off64 read_to = work.buffer_start_offset + (work.input_ptr - work.input_buffer) + work.input_count;
    int joined = join_spanned_parts(last_disk);
    if (joined != RC_OK || !archive_is_spanned_set())
        return joined;
    off64 shift = disk_start_offset(last_disk);
    work.buffer_start_offset += shift;
    run.real_end_offset += shift;
    run.end_record.end_span_start += shift;
    run.end_record.end_span_end += shift;
    archive_seek_to(read_to + shift);
    return RC_OK;
}

// Prints the fatal Zip64 text; returns RC_ERR.
static int report_zip64_fatal() {
    name_archive_if_unnamed();
    show_text(MSG_ERROR | MSG_TO_STDERR, ZIP64_FATAL_TEXT);
    return RC_ERR;
}

// Reads the 56 bytes of a Zip64 end record at a physical offset; true when
// they all arrived and carry the record's signature.  *readable tells a
// short read from a wrong signature.
static bool read_zip64_end_record(off64 offset, unsigned char *record, bool *readable) {
    ssize_t got = archive_read_at(record, ZIP64_END_RECORD_SIZE, offset);
    *readable = got == static_cast<ssize_t>(ZIP64_END_RECORD_SIZE);
    return *readable && std::memcmp(record, ZIP64_END_RECORD_SIGNATURE, 4) == 0;
}

// Replaces a 16-bit end record field that holds its escape value.
static void complete_field(uint32_t *field, uint32_t zip64_value, uint32_t escape) {
    if (*field != escape)
        return;
    *field = zip64_value;
    if (zip64_value != escape)
        run.end_record.zip64_required = 1;
}
static void complete_field(uint64_t *field, uint64_t zip64_value, uint64_t escape) {
    if (*field != escape)
        return;
    *field = zip64_value;
    if (zip64_value != escape)
        run.end_record.zip64_required = 1;
}

// read_zip64_end: looks for the Zip64 locator before the end record and,
// when it leads to a consistent Zip64 end record, completes EndRecord from
// it.  Returns RC_OK (also when there is no Zip64 record or it was
// ignored), or RC_ERR when the locator or the record cannot be read
// (reported).  Untrusted: every field of both records.  Sets real_end_offset
// to the Zip64 record, the spans and has_zip64_end_record when accepted.
// These reads use their own file offsets and leave the input buffer and the
// file position as the end record reading left them.
static int read_zip64_end() {
    EndRecord &end = run.end_record;
    off64 end_offset = run.real_end_offset;
    if (end_offset < static_cast<off64>(ZIP64_LOCATOR_SIZE))
        return RC_OK;

    unsigned char locator[ZIP64_LOCATOR_SIZE];
    off64 locator_offset = end_offset - ZIP64_LOCATOR_SIZE;
    if (archive_read_at(locator, sizeof locator, locator_offset) !=
        static_cast<ssize_t>(sizeof locator))
        return report_zip64_fatal();
    if (std::memcmp(locator, ZIP64_LOCATOR_SIGNATURE, 4) != 0)
        return RC_OK;
    uint32_t record_disk = get_le32(locator + 4);
    uint64_t record_offset = get_le64(locator + 8);
    uint32_t total_disks = get_le32(locator + 16);
    // The end record must be on the last disk (or not say which it is).
    if (end.this_disk != ZIP64_ESCAPE_16 && end.this_disk != total_disks - 1u)
        return RC_OK;
    // A disk number too large for the end record: only the locator tells
    // that the archive spans disks.
    if (end.this_disk == ZIP64_ESCAPE_16 && total_disks > 1u) {
        int joined = join_parts_before(total_disks - 1u);
        if (joined != RC_OK)
            return joined;
        end_offset = run.real_end_offset;
        locator_offset = end_offset - ZIP64_LOCATOR_SIZE;
    }
    if (archive_is_spanned_set()) {
        off64 disk_start = disk_start_offset(record_disk);
        if (disk_start < 0)
            return report_zip64_fatal();
        record_offset += static_cast<uint64_t>(disk_start);
    }
    // The Zip64 end record must lie before its locator.
    if (record_offset > static_cast<uint64_t>(locator_offset))
        return report_zip64_fatal();

    unsigned char record[ZIP64_END_RECORD_SIZE];
    bool readable = false;
    off64 z = static_cast<off64>(record_offset);
    if (!read_zip64_end_record(z, record, &readable)) {
        if (!readable)
            return report_zip64_fatal();
        // Where a 56-byte record directly before the locator would start:
        // the record is found there when bytes were prepended to the
        // archive and its recorded offset is short by their number.
        if (locator_offset < static_cast<off64>(ZIP64_END_RECORD_SIZE))
            return report_zip64_fatal();
        z = locator_offset - ZIP64_END_RECORD_SIZE;
        if (!read_zip64_end_record(z, record, &readable))
            return report_zip64_fatal();
        name_archive_if_unnamed();
        show_text(MSG_ERROR | MSG_TO_STDERR, ZIP64_MISPLACED_TEXT);
    }

    uint64_t record_size = get_le64(record + 4);
    uint32_t zip64_this_disk = get_le32(record + 16);
    uint32_t zip64_cd_start_disk = get_le32(record + 20);
    uint64_t zip64_entries_this_disk = get_le64(record + 24);
    uint64_t zip64_total_entries = get_le64(record + 32);
    uint64_t zip64_cd_size = get_le64(record + 40);
    uint64_t zip64_cd_offset = get_le64(record + 48);

    // Every value the end record states must agree with the Zip64 record;
    // otherwise the Zip64 record belongs to something else and is ignored.
    bool consistent =
        record_disk == zip64_this_disk &&
        (end.cd_start_disk == zip64_cd_start_disk || end.cd_start_disk == ZIP64_ESCAPE_16) &&
        (end.cd_entries_this_disk == zip64_entries_this_disk ||
         end.cd_entries_this_disk == ZIP64_ESCAPE_16) &&
        (end.cd_total_entries == zip64_total_entries || end.cd_total_entries == ZIP64_ESCAPE_16) &&
        (end.cd_size == zip64_cd_size || end.cd_size == ZIP64_ESCAPE_32) &&
        (end.cd_offset == zip64_cd_offset || end.cd_offset == ZIP64_ESCAPE_32);
    if (!consistent)
        return RC_OK;

    end.end_span_start -= ZIP64_LOCATOR_SIZE;
    end.has_zip64_end_record = 1;
    end.zip64_span_start = z;
    // The stated size is untrusted: the span end saturates instead of
    // wrapping around.
    uint64_t room = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(z) - 12u;
    end.zip64_span_end = record_size > room ? INT64_MAX : z + 12 + static_cast<off64>(record_size);
    run.real_end_offset = z;

    complete_field(&end.this_disk, zip64_this_disk, ZIP64_ESCAPE_16);
    complete_field(&end.cd_start_disk, zip64_cd_start_disk, ZIP64_ESCAPE_16);
    complete_field(&end.cd_entries_this_disk, zip64_entries_this_disk, ZIP64_ESCAPE_16);
    complete_field(&end.cd_total_entries, zip64_total_entries, ZIP64_ESCAPE_16);
    complete_field(&end.cd_size, zip64_cd_size, ZIP64_ESCAPE_32);
    complete_field(&end.cd_offset, zip64_cd_offset, ZIP64_ESCAPE_32);
    return RC_OK;
}

// find_end_record: locates the end of central directory record within the
// last search_length bytes of the archive, reads it, shows the archive
// comment as the mode wants it, and completes the record from the Zip64
// end record.  Returns RC_OK, or RC_WARN when the comment was truncated;
// RC_ERR when no record was found or the Zip64 structures are unreadable
// (reported); RC_EOF when the 22 bytes of the record are not all there.
// Untrusted: every byte of the file.  Sets EndRecord, real_end_offset,
// expected_end_offset; in Ortview mode prints the end-record report.
int find_end_record(off64 search_length) {
    if (!search_end_record(search_length)) {
        name_archive_if_unnamed();
        show_text(MSG_ERROR | MSG_TO_STDERR, NOT_FOUND_TEXT);
        report_split_end_missing();
        return RC_ERR;
    }

    run.real_end_offset = work.buffer_start_offset + (work.input_ptr - work.input_buffer);
    unsigned char record[END_RECORD_SIZE];
    // A record cut off by the end of the file is as good as none: its
    // missing fields would be guesses.
    if (read_input_exact(record, END_RECORD_SIZE) != END_RECORD_SIZE)
        return RC_EOF;

    EndRecord &end = run.end_record;
    std::memset(&end, 0, sizeof end);
    end.this_disk = get_le16(record + 4);
    end.cd_start_disk = get_le16(record + 6);
    end.cd_entries_this_disk = get_le16(record + 8);
    end.cd_total_entries = get_le16(record + 10);
    end.cd_size = get_le32(record + 12);
    end.cd_offset = get_le32(record + 16);
    end.archive_comment_length = get_le16(record + 20);
    end.end_span_start = run.real_end_offset;
    end.end_span_end = run.real_end_offset + END_RECORD_SIZE + end.archive_comment_length;
    if (end.this_disk != 0 && end.this_disk != ZIP64_ESCAPE_16) {
        int joined = join_parts_before(end.this_disk);
        if (joined != RC_OK)
            return joined;
    }

    int result = show_archive_comment();

    int zip64 = read_zip64_end();
    if (zip64 != RC_OK)
        return zip64;

    // In a spanned set the directory's offset counts from the start of its
    // disk.  The report shows it as recorded; from here on it is a position
    // in the archive's bytes.
    uint64_t cd_position = end.cd_offset;
    if (archive_is_spanned_set()) {
        off64 disk_start = disk_start_offset(end.cd_start_disk);
        // A disk the set lacks puts the directory past the end: it is not
        // found there, as a directory whose offset lies.
        cd_position = disk_start < 0 ? static_cast<uint64_t>(run.archive_size)
                                     : cd_position + static_cast<uint64_t>(disk_start);
    }
    run.expected_end_offset = static_cast<off64>(cd_position + end.cd_size);
    if (run.opt.ortview_mode)
        report_end_record();
    end.cd_offset = cd_position;
    return result;
}
