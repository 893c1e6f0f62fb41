// archive.h: reading the open archive: the buffered, seekable input, the
// end of central directory record, central directory entries and their
// strings, and extra-field times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "core/records.h"
#include "core/run_state.h"

// ---- The archive's bytes: one file, or the parts of a set joined ----

// Reads up to length bytes from where the last read or seek left off;
// fewer only at the end of the archive, -1 after a read error.
ssize_t archive_read(unsigned char *dest, size_t length);
// The same at a position, which is not moved.
ssize_t archive_read_at(unsigned char *dest, size_t length, off64 position);
// Moves the position of archive_read; false when that is impossible.
bool archive_seek_to(off64 position);
// When archive_name is a part of a split set (name.001, name.002, ...),
// joins every part and sets archive_size to the set's.  RC_OK (also for a
// plain file), RC_NOZIP for a missing or short part (reported), RC_MEM.
int open_split_parts();
// After an end record on disk last_disk (> 0): joins the parts of the
// spanned set beside the archive.  RC_OK when joined, or when no other part
// is there and the archive begins like a set joined into one file (it is
// then read as one); RC_NOZIP for a missing part (reported), RC_MEM.
int join_spanned_parts(uint32_t last_disk);
// The position in the joined sequence of a disk's first byte: 0 for
// every disk unless a spanned set is open; -1 for a disk it lacks.
off64 disk_start_offset(uint32_t disk);
bool archive_is_spanned_set();
// After "End-of-central-directory signature not found" in a split set:
// names the last part found.
void report_split_end_missing();
// Whether the 4 bytes at s begin a ZIP record: a local or central header,
// a data descriptor or spanning signature, the marker of a set kept on one
// disk ("PK00"), an end record, a Zip64 end record or locator, or a
// digital signature.
bool starts_zip_record(const unsigned char *s);
// Closes archive_fd and every part.
void close_archive_file();
// An archive that can only be read forward (not a regular file) is read
// in one pass: open_archive_stream after opening it (RC_OK, RC_MEM);
// archive_size is then unbounded until keep_stream_tail has kept the rest
// of the stream from start on (the central directory and what follows) in
// memory.  keep_stream_tail: RC_OK, RC_MEM (reported when too large),
// RC_BADERR after a read error.
int open_archive_stream();
bool archive_is_stream();
// note_archive_input, after the archive is opened: notes whether it is
// standard input itself (the same pipe, FIFO, terminal or file), which then
// gives no answers to questions: its bytes are the archive's.
void note_archive_input();
bool archive_is_standard_input();
int keep_stream_tail(off64 start);

// ---- Archive input (buffer of INPUT_BLOCK_SIZE-byte blocks) ----

// Copies the next n bytes of the archive to dest.  Returns n, fewer at the
// end of the file, 0 after a read error (reported).
unsigned read_input_exact(unsigned char *dest, unsigned n);
// Refill of the byte fetch: the next byte of the entry's data, -1 at its end.
int next_input_byte();
// Inline fast path of the byte fetch; the call happens once per block.
inline int fetch_input_byte() {
    if (--work.input_count >= 0)
        return *work.input_ptr++;
    return next_input_byte();
}
// Positions the input at a logical archive offset.  RC_OK, RC_BADERR before
// the start of the archive (reported), RC_EOF when nothing can be read there.
int seek_archive(off64 logical_offset);
// The logical offset of the next byte of the input.
off64 current_logical_offset();
// Hide buffered bytes beyond the entry's compressed data / give them back.
void limit_input_to_entry();
void release_input_limit();

// ---- End of central directory ----

// Finds and reads the end record (and the Zip64 records), showing the
// archive comment.  RC_OK or RC_WARN on success; RC_ERR, RC_EOF otherwise.
int find_end_record(off64 search_length);
// Disk checks, leading-bytes compensation, empty archive, and the seek to
// the central directory.  Returns true to go on with *result raised, false
// when the archive is finished (closed) with *result as its final result.
bool check_end_record(int *result);

// ---- Central directory entries ----

// read_entry_string modes.
enum : int {
    STRING_SKIP = 0,
    STRING_DISPLAY = 1,
    STRING_NAME = 2,
    STRING_EXTRA = 3,
    STRING_DISPLAY_CONVERTED = 5,
    STRING_LOCAL_NAME = 6,
};
// Reads the 42 bytes after a central header signature into CentralHeader and
// the host and name flags into *current_entry.  RC_OK or RC_EOF.
int read_central_header();
// The same for the 42 bytes at h (after the signature), already read.
void take_central_header(const unsigned char *h);
// Whether the current central entry is a directory by its MS-DOS directory
// attribute (from a FAT, HPFS, NTFS or VFAT host, with no data), whatever
// its name ends with.
bool has_directory_attribute();
// Reads, shows or skips a variable-length field of length bytes.
int read_entry_string(unsigned length, int mode);
// Bytes of the current entry's central extra field in extra_field (0 when
// it has none or could not be read; a zero length leaves the previous
// entry's field in the buffer, which must then not be read).
unsigned central_extra_length();

// ---- Extra-field times ----

enum : unsigned {
    UT_MTIME = 0x1,
    UT_ATIME = 0x2,
    UT_CTIME = 0x4,
    UX_OWNER_IDS = 0x100,  // owner ids were found (entry_file_times)
};
// DOS date/time word of 1980-01-01 00:00:00, the stamp that allows negative
// Unix times in extra fields.
constexpr uint32_t DOS_TIME_MINIMUM = 0x00210000;
// Scans an extra field for Unix times; returns the UT_ flags found.
unsigned scan_unix_extra(const unsigned char *extra, unsigned length, int is_central,
                         uint32_t dos_datetime, UnixTimes *times);
// The modification and access FILETIMEs of an extra field's NTFS block
// (0x000A); false without one.
bool scan_ntfs_times(const unsigned char *extra, unsigned length, uint64_t filetimes[2]);
// The times extraction restores from a local extra field: the extended
// timestamp's, else the NTFS block's (to the nanosecond; the local one,
// else the central FILETIMEs given), else the old Unix blocks'.  Returns
// the UT_ flags found.
unsigned scan_local_times(const unsigned char *extra, unsigned length, uint32_t dos_datetime,
                          const uint64_t central_filetimes[2], UnixTimes *times);
// The times of the current central entry's NTFS block (none where an
// extended timestamp there gives the time), access time defaulting to the
// modification time; returns the UT_ flags found.
unsigned central_ntfs_times(UnixTimes *times);
// Keeps the current central entry's NTFS times for extraction
// (central_ntfs_times) unless an extended timestamp there gives the time.
void note_central_ntfs_times();
// scan_local_times over the current entry's local extra field and its
// central NTFS times.
unsigned entry_exact_times(UnixTimes *times);
// Times (and owner ids) of the current entry from its local extra field,
// else from its DOS stamp.  Returns true when owner ids were found and are
// to be restored.
bool entry_file_times(UnixTimes *times, uint32_t owner_ids[2]);

// ---- Archive comment and Ortview end-record report ----
int show_archive_comment();
void report_end_record();
