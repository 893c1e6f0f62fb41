// ortview_line.cpp: Ortview's one-line formats (-s short, -m medium, -l
// long): an ls-style line per entry with the attributes in the host's
// style, the host, the size, text and extra-field marks, the compression
// percentage (-m) or compressed size (-l), a method code, the date and the
// name.

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "listing/format.h"
#include "listing/ortview.h"

enum : int {
    FORMAT_MEDIUM = 4,
    FORMAT_LONG = 5,
};

// has_extra_field: an extra field in the central header, or an old Unix
// block in the local header only (announced by bit 15 of the external
// attributes of Unix, HPFS and NTFS entries).
static bool has_extra_field() {
    const CentralHeader &header = run.central_header;
    if (header.extra_length != 0)
        return true;
    unsigned host = work.current_entry->host_system;
    return (header.external_attributes & 0x8000u) && (host == 3 || host == 6 || host == 11);
}

int ortview_entry_line() {
    const CentralHeader &header = run.central_header;
    bool encrypted = (header.general_flags & FLAG_ENCRYPTED) != 0;
    bool descriptor = (header.general_flags & FLAG_DATA_DESCRIPTOR) != 0;
    bool text = (header.internal_attributes & 1) != 0;

    char field[24];
    attribute_field(field);
    char marks[3];
    marks[0] = encrypted ? (text ? 'T' : 'B') : (text ? 't' : 'b');
    marks[1] = has_extra_field() ? (descriptor ? 'X' : 'x') : (descriptor ? 'l' : '-');
    marks[2] = '\0';
    listing_add("%s %s %s %s", field, host_abbreviation(work.current_entry->host_system),
                format_offset(header.uncompressed_size, "8", "u"), marks);

    if (run.opt.listing_format == FORMAT_MEDIUM) {
        // The encryption header (or an AES entry's salt, verifier and
        // code) is not part of the data.
        uint64_t compressed = header.compressed_size;
        uint64_t overhead = encryption_overhead();
        compressed = compressed >= overhead ? compressed - overhead : 0;
        int ratio = compression_ratio(header.uncompressed_size, compressed);
        listing_add("%3d%%", (ratio + 5) / 10);
    } else if (run.opt.listing_format == FORMAT_LONG) {
        listing_add(" %s", format_offset(header.compressed_size, "8", "u"));
    }

    char date[24];
    date[0] = 0;
    unsigned extra_length = central_extra_length();
    UnixTimes times;
    const time_t *unix_time = nullptr;
    if (extra_length != 0 &&
        (scan_unix_extra(work.extra_field, extra_length, 1, header.dos_datetime, &times) & UT_MTIME))
        unix_time = &times.mtime;
    char code[8];
    method_code(shown_method(), header.general_flags, code);
    listing_add(" %s %s ", code, format_entry_time(unix_time, date));
    listing_add_entry_name();

    read_entry_string(header.comment_length, STRING_SKIP);
    return RC_OK;
}
