// archive_internal.h: helpers shared by the files of the archive reader;
// nothing outside src/archive calls them.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "archive/zip_format.h"
#include "core/records.h"

// Reads up to length bytes from fd into dest, resuming after interruptions
// and short reads, so that fewer bytes than asked means the end of the file.
// Returns the count read, or -1 after a read error.
ssize_t read_fully(int fd, unsigned char *dest, size_t length);
// The next block of the current entry's data into the input buffer,
// limited to the entry and decrypted; the count read, 0 at the end of the
// file, -1 after a read error.
ssize_t refill_entry_block();
// The same at an absolute file offset; the file position is not moved.
ssize_t read_fully_at(int fd, unsigned char *dest, size_t length, off64 position);

// Prints "error:  zipfile read error\n" on the error stream.
void report_read_error();

// next_extra_block: the block of an extra field of length bytes that starts
// at *pos (a 2-byte ID, a 2-byte data length, the data; APPNOTE 4.5.1).
// Returns true with *id, *data and *data_length set and *pos moved behind
// the block; false at the end of the field and when the block's data would
// run past it, which ends every walk.  Untrusted: the whole field.
inline bool next_extra_block(const unsigned char *extra, unsigned length, unsigned *pos,
                             unsigned *id, const unsigned char **data, unsigned *data_length) {
    unsigned at = *pos;
    if (length - at < EXTRA_BLOCK_HEADER_SIZE)
        return false;
    unsigned size = get_le16(extra + at + 2);
    // A block's data must lie inside the field.
    if (size > length - at - EXTRA_BLOCK_HEADER_SIZE)
        return false;
    *id = get_le16(extra + at);
    *data = extra + at + EXTRA_BLOCK_HEADER_SIZE;
    *data_length = size;
    *pos = at + EXTRA_BLOCK_HEADER_SIZE + size;
    return true;
}

// Applies the Zip64 extended-information blocks of the extra field to the
// escaped sizes, offset and disk number.  RC_OK, or RC_WARN for a block
// whose fields run past the end of the field (reported).
int apply_zip64_extra(const unsigned char *extra, unsigned length);
// Replaces entry_name by the entry's Unicode name (general-purpose bit 11
// or a valid Unicode Path block), when there is one.  Returns the worse of
// result and its own: RC_WARN for a truncated name, RC_ERR for a name that
// is not UTF-8 or cannot be converted.
int apply_unicode_path(const unsigned char *extra, unsigned length, int result);

// The reads of an archive that is a stream (archive_stream.cpp): as
// archive_read, archive_read_at and archive_seek_to.
ssize_t stream_read(unsigned char *dest, size_t length);
ssize_t stream_read_at(unsigned char *dest, size_t length, off64 position);
bool stream_seek(off64 position);
void close_archive_stream();
