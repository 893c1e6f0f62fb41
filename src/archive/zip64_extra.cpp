// zip64_extra.cpp: the Zip64 extended information extra field (PKWARE
// APPNOTE 4.5.3): 64-bit sizes, local header offset and 32-bit disk number
// for the header fields that hold their escape values.

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/zip_format.h"
#include "console/console.h"

// apply_zip64_extra: walks the blocks of an extra field of length bytes and
// takes, from each Zip64 block, the values of the escaped fields in their
// fixed order: uncompressed size, compressed size, local header offset,
// disk number.  Only escaped fields are present in the block, so a field
// is read only when its header value is escaped.  Returns RC_OK, or RC_WARN
// when a field would run past the end of the extra field (reported; the
// escaped value is kept).  Untrusted: the whole field.  Sets the sizes of
// CentralHeader and LocalHeader (both, because the same field layout serves
// central and local headers), compressed_left, the offset and disk number
// of CentralHeader, and zip64_extra of *current_entry.
//
// A local extra field (reading_local_header set) is read while
// CentralHeader still holds the last central entry of the batch, not this
// entry's: its escapes are then judged by the entry's own values, the
// local header and the EntryInfo, and only the local sizes are taken (a
// local Zip64 block has no offset or disk number).
int apply_zip64_extra(const unsigned char *extra, unsigned length) {
    const bool local = work.reading_local_header != 0;
    LocalHeader &lh = work.local_header;
    // For a local field the central side of each test is the entry itself;
    // what is taken lands in a scratch copy instead of the stale record.
    CentralHeader scratch = {};
    if (local) {
        scratch.uncompressed_size = work.current_entry->uncompressed_size;
        scratch.compressed_size = work.current_entry->compressed_size;
        scratch.local_header_offset = 0;
        scratch.disk_number_start = 0;
    }
    CentralHeader &ch = local ? scratch : run.central_header;
    unsigned pos = 0;
    while (length - pos >= EXTRA_BLOCK_HEADER_SIZE) {
        unsigned id = get_le16(extra + pos);
        unsigned data_length = get_le16(extra + pos + 2);
        // A block longer than what is left ends the walk.
        if (data_length > length - pos - EXTRA_BLOCK_HEADER_SIZE)
            return RC_OK;
        if (id == EXTRA_ZIP64) {
            // Fields may run past the block's stated length but never past
            // the end of the extra field.
            unsigned field = pos + EXTRA_BLOCK_HEADER_SIZE;
            bool corrupt = false;
            if (ch.uncompressed_size == ZIP64_ESCAPE_32 || lh.uncompressed_size == ZIP64_ESCAPE_32) {
                if (length - field < 8) {
                    corrupt = true;
                } else {
                    ch.uncompressed_size = lh.uncompressed_size = get_le64(extra + field);
                    field += 8;
                }
            }
            if (!corrupt &&
                (ch.compressed_size == ZIP64_ESCAPE_32 || lh.compressed_size == ZIP64_ESCAPE_32)) {
                if (length - field < 8) {
                    corrupt = true;
                } else {
                    ch.compressed_size = lh.compressed_size = get_le64(extra + field);
                    work.compressed_left = static_cast<off64>(lh.compressed_size);
                    field += 8;
                }
            }
            if (!corrupt && ch.local_header_offset == ZIP64_ESCAPE_32) {
                if (length - field < 8) {
                    corrupt = true;
                } else {
                    ch.local_header_offset = get_le64(extra + field);
                    field += 8;
                }
            }
            if (!corrupt && ch.disk_number_start == ZIP64_ESCAPE_16) {
                if (length - field < 4)
                    corrupt = true;
                else
                    ch.disk_number_start = get_le32(extra + field);
            }
            if (corrupt) {
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "warning:  extra field (type: 0x%04x) corrupt.  Continuing...\n", id);
                return RC_WARN;
            }
            work.current_entry->zip64_extra = 1;
        }
        pos += EXTRA_BLOCK_HEADER_SIZE + data_length;
    }
    return RC_OK;
}
