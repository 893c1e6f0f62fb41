// ortview_report.cpp: Ortview's verbose report (-v) of one central
// directory entry (APPNOTE 4.3.12): every field of the header, the
// attributes decoded in the style of the host, the extra field block by
// block, and the comment.
//
// The report also checks that entries follow one another: E, the end of
// the previous entry's local header and data as far as the central header
// tells, is compared with this entry's local header offset, and a gap is
// reported as extra bytes.

#include <cstdio>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "listing/format.h"
#include "listing/ortview.h"

// Prints one central directory entry as labelled lines, added piece by piece to the gathered
// listing text. ortview_entry_report drives the small helpers in output order; they take the
// header from run.central_header and the host and extra field from work, so the caller must have
// read the header, name and extra field before. The comment is still unread at that point and is
// consumed last, so that the pass can go on with the next header. *expected_end is the only state
// carried between entries: it is first compared, then replaced, then adjusted for a block that
// only the local header holds.
constexpr uint64_t LOCAL_HEADER_SIZE = 30;

// add_host_line: a host by its name, or "unknown (%d)" with the header's
// byte for a host without one.
static void add_host_line(const char *label, unsigned host) {
    const char *name = host_name(host);
    if (name != nullptr)
        listing_add("%s%s\n", label, name);
    else
        listing_add("%sunknown (%d)\n", label, static_cast<int>(host));
}

// The version byte holds tenths: 20 is shown as 2.0 and 63 as 6.3.
static void add_version_line(const char *label, unsigned version) {
    listing_add("%s%u.%u\n", label, version / 10, version % 10);
}

// Works from shown_method, not header.method, so an AES entry whose 0x9901 block names method 8 is
// described as deflated and gets its sub-type line as well.
static void add_method_lines() {
    const CentralHeader &header = run.central_header;
    unsigned method = shown_method();
    unsigned flags = header.general_flags;
    char scratch[16];
    listing_add("  compression method:                             %s\n",
                method_description(method, scratch));
    // General-purpose bits 1 and 2 depend on the method. For implosion they are two separate
    // choices: flags of 2 give an 8K dictionary and 2 trees, flags of 6 give 8K and 3 trees.
    if (method == 6) {
        listing_add("  size of sliding dictionary (implosion):         %cK\n",
                    (flags & 2) ? '8' : '4');
        listing_add("  number of Shannon-Fano trees (implosion):       %c\n",
                    (flags & 4) ? '3' : '2');
    } else if (method == 8 || method == 9) {
        // For deflation the same two bits form one index: flags of 4 give (4 >> 1) & 3 = 2,
        // "fast". The mask keeps the index within the four names.
        static const char *const SUB_TYPES[] = {"normal", "maximum", "fast", "superfast"};
        listing_add("  compression sub-type (deflation):               %s\n",
                    SUB_TYPES[(flags >> 1) & 3]);
    }
}

// The DOS time is always shown; the two UT lines follow only when the extra field yields a
// modification time. date[0] is an input to format_entry_time, 0 for local time and 1 for UTC, and
// is set again before each call because the same buffer is passed every time.
static void add_time_lines() {
    const CentralHeader &header = run.central_header;
    char date[24];
    date[0] = 0;
    listing_add("  file last modified on (DOS date/time):          %s\n",
                format_entry_time(nullptr, date));
    unsigned extra_length = central_extra_length();
    UnixTimes times;
    // The length test comes first so that an empty extra field is not scanned, and times is used
    // only when UT_MTIME is reported.
    if (extra_length == 0 ||
        !(scan_unix_extra(work.extra_field, extra_length, 1, header.dos_datetime, &times) &
          UT_MTIME))
        return;
    date[0] = 0;
    listing_add("  file last modified on (UT extra field modtime): %s %s\n",
                format_entry_time(&times.mtime, date), "local");
    date[0] = 1;
    listing_add("  file last modified on (UT extra field modtime): %s %s\n",
                format_entry_time(&times.mtime, date), "UTC");
}

// add_host_attribute_line: the high 16 bits of the external attributes as
// the host reads them.
static void add_host_attribute_line() {
    uint32_t attributes = run.central_header.external_attributes;
    // For example, attributes of 0x81A40000 give mode 0x81A4, shown as 100644 octal.
    unsigned mode = attributes >> 16;
    char text[24];
    switch (work.current_entry->host_system) {
    case 2:
        vms_protection_text(mode, text);
        listing_add("  VMS file attributes (%06o octal):             %s\n", mode, text);
        break;
    case 1:
        amiga_mode_text(mode, text);
        listing_add("  Amiga file attributes (%06o octal):           %s\n", mode, text);
        break;
    case 18:
        theos_attribute_text(mode, text);
        listing_add("  Theos file attributes (%04X hex):               %s\n", mode, text);
        break;
    // These hosts get no decoding, only the upper 24 bits in hex: 0x12345678 is shown as 123456.
    // The low byte is left to add_dos_attribute_line.
    case 0:
    case 4:
    case 6:
    case 11:
    case 13:
    case 14:
    case 15:
        listing_add("  non-MSDOS external file attributes:             %06lX hex\n",
                    static_cast<unsigned long>(attributes >> 8));
        break;
    // Any host not named above lands here, numbers without a host name included, and is read as
    // Unix.
    default:
        unix_mode_text(mode, text);
        listing_add("  Unix file attributes (%06o octal):            %s\n", mode, text);
        break;
    }
}

static void add_dos_attribute_line() {
    unsigned bits = run.central_header.external_attributes & 0xFFu;
    if (bits == 0) {
        listing_add("  MS-DOS file attributes (%02X hex):                none\n", bits);
        return;
    }
    // Read-only alone is spelled out; together with other bits it becomes "rdo ", so 0x21 is shown
    // as "rdo arc ".
    if (bits == 1) {
        listing_add("  MS-DOS file attributes (%02X hex):                read-only\n", bits);
        return;
    }
    static const char *const NAMES[8] = {"rdo ", "hid ", "sys ", "lab ",
                                         "dir ", "arc ", "lnk ", "exe"};
    const char *shown[8];
    // Clear bits become empty strings, which lets one format with eight places serve every
    // combination.
    for (int i = 0; i < 8; i++)
        shown[i] = (bits & (1u << i)) ? NAMES[i] : "";
    listing_add("  MS-DOS file attributes (%02X hex):                %s%s%s%s%s%s%s%s\n", bits,
                shown[0], shown[1], shown[2], shown[3], shown[4], shown[5], shown[6], shown[7]);
}

// add_local_unix_block_line: a local-only old Unix block is announced by
// bit 15 of the external attributes (bit 14: it holds the ids too).
static void add_local_unix_block_line(uint64_t *expected_end) {
    uint32_t attributes = run.central_header.external_attributes;
    if (!(attributes & 0x8000u))
        return;
    unsigned host = work.current_entry->host_system;
    const char *format = "\n  There %s a local extra field with ID 0x%04x (%s) and\n"
                         "  %u data bytes (%s).\n";
    if (host == HOST_UNIX || host == HOST_HPFS || host == HOST_NTFS) {
        // Bit 15 moves to value 8 and bit 14 to value 4, so 0x8000 gives 8 bytes (two times) and
        // 0xC000 gives 12 (the ids too).
        unsigned size = (attributes >> 12) & 0xCu;
        listing_add(format, "is", EXTRA_UNIX_OLD, "old Velmora Unix/OS2/NT", size,
                    (attributes & 0x4000u) ? "GMT modification/access times and Unix UID/GID"
                                            : "GMT modification/access times only");
        // Zero means that no end is known; adding to it would switch the check on with a false
        // value for the next entry.
        if (*expected_end != 0)
            *expected_end += size;
    } else if (host == 0 && !(attributes & 0x4000u)) {
        listing_add(format, "may be", EXTRA_UNIX_OLD, "old Velmora Unix/OS2/NT", 8u,
                    "GMT modification/access times only");
    }
}

// Returns RC_OK, or the first result above RC_WARN, or whatever reading the comment gave. After an
// early return the comment has not been consumed, so the caller must not go on to another header;
// show_listed_entry ends the pass then.
int ortview_entry_report(uint64_t *expected_end, int extra_result) {
    const CentralHeader &header = run.central_header;
    uint64_t offset = header.local_header_offset;
    // Where the header lies in the archive's bytes: in a spanned set the
    // offset shown counts from the start of the entry's disk.
    off64 disk_start = disk_start_offset(header.disk_number_start);
    // A disk start of zero or less adds nothing, and the position is then the stored offset.
    uint64_t position = offset + static_cast<uint64_t>(disk_start > 0 ? disk_start : 0);

    // The caller passes 0 for the first listed entry and after an entry the patterns skipped,
    // which turns the check off. Example: an entry at 0 with an 8-byte name, no extra field and
    // 100 compressed bytes ends at 138; a next header at 154 is reported with 16 extra bytes.
    if (*expected_end != 0 && *expected_end != position)
        listing_add("  There are an extra %s bytes preceding this file.\n\n",
                    format_offset(position - *expected_end, nullptr, nullptr));
    // Data descriptors are not counted: the entry after one shows the
    // descriptor's bytes as extra bytes.
    *expected_end = position + LOCAL_HEADER_SIZE + header.name_length + header.extra_length +
                    header.compressed_size;

    listing_add_text("  ");
    listing_add_entry_name();
    // Two format_offset results are used in one call here, so they must stay valid side by side.
    listing_add("\n  offset of local header from start of archive:   %s\n"
                "                                                  (%sh) bytes\n",
                format_offset(offset, nullptr, "u"), format_offset(offset, FORMAT_HEX_DOT_WIDTH, "X"));
    add_host_line("  file system or operating system of origin:      ", header.host_made_by);
    add_version_line("  version of encoding software:                   ", header.version_made_by);
    add_host_line("  minimum file system compatibility required:     ", header.host_needed);
    add_version_line("  minimum software version required to extract:   ", header.version_needed);
    add_method_lines();
    listing_add("  file security status:                           %sencrypted\n",
                (header.general_flags & FLAG_ENCRYPTED) ? "" : "not ");
    listing_add("  extended local header:                          %s\n",
                (header.general_flags & FLAG_DATA_DESCRIPTOR) ? "yes" : "no");
    add_time_lines();
    listing_add("  32-bit CRC value (hex):                         %.8lx\n",
                static_cast<unsigned long>(header.crc32));
    listing_add("  compressed size:                                %s bytes\n"
                "  uncompressed size:                              %s bytes\n",
                format_offset(header.compressed_size, nullptr, "u"),
                format_offset(header.uncompressed_size, nullptr, "u"));
    listing_add("  length of filename:                             %u characters\n"
                "  length of extra field:                          %u bytes\n"
                "  length of file comment:                         %u characters\n",
                header.name_length, header.extra_length, header.comment_length);
    // Disk numbers are stored from 0 and shown from 1.
    listing_add("  disk number on which file begins:               disk %lu\n",
                static_cast<unsigned long>(header.disk_number_start) + 1);
    // The text bit is tested first and wins when both bits are set.
    const char *type = (header.internal_attributes & 1)   ? "text"
                       : (header.internal_attributes & 2) ? "ebcdic"
                                                          : "binary";
    listing_add("  apparent file type:                             %s\n", type);
    add_host_attribute_line();
    add_dos_attribute_line();

    if (header.extra_length != 0) {
        // The caller has already freed the field in this case. A warning does not stop here: the
        // blocks are still described.
        if (extra_result > RC_WARN)
            return extra_result;
        if (work.extra_field == nullptr)
            return RC_ERR;
        listing_add_text("\n  The central-directory extra field contains:");
        report_extra_blocks(work.extra_field, central_extra_length(), expected_end);
        listing_add_text("\n");
    }
    // Called even when the central extra field is empty, since the block it announces is in the
    // local header only.
    add_local_unix_block_line(expected_end);

    // RC_OK loses no earlier warning, because the caller has already merged extra_result into its
    // own result.
    if (header.comment_length == 0) {
        listing_add_text("\n  There is no file comment.\n");
        return RC_OK;
    }
    listing_add_text("\n------------------------- file comment begins ----------------------------\n");
    // The read itself displays the comment between the two rules; when it fails, the closing rule
    // is left out.
    int result = read_entry_string(header.comment_length, STRING_DISPLAY_CONVERTED);
    if (result > RC_WARN)
        return result;
    listing_add_text("-------------------------- file comment ends -----------------------------\n");
    return result;
}
