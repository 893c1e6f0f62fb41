// extract_internal.h: operations shared by the files of the extraction
// engine and by nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/zip_format.h"
#include "core/records.h"

// a + b for offsets, saturated at the ends of the range instead of
// wrapping (one of them comes from the archive).
inline off64 add_offsets(off64 a, off64 b) {
    off64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// 1 when offset lies inside one of the spans of list.
int offset_in_spans(const SpanList *list, off64 offset);

// Copies up to room spans of list, in order of start, to out; returns how
// many were copied.
int copy_spans(const SpanList *list, Span *out, int room);

// Writes n bytes of produced (and converted) data to standard output with
// -c or to the output file otherwise.  0, or 50 after the disk-full
// question.
int write_output(unsigned char *data, size_t n);
// The same, telling in *stored how many bytes the file took.
int write_output_counted(unsigned char *data, size_t n, size_t *stored);

// The uncompressed size an entry declares: the central directory's (Zip64
// applied), or the local header's where the central one is the escape
// value that no Zip64 block replaced there.
inline uint64_t declared_size(const EntryInfo *entry, const LocalHeader &header) {
    return entry->uncompressed_size == ZIP64_ESCAPE_32 ? header.uncompressed_size
                                                       : entry->uncompressed_size;
}

// The bound on the next entry's output: declared bytes; with may_wrap the
// entry may run on past them in steps of SIZE_WRAP_BYTES (sizes an old
// writer cut to their low 32 bits).
constexpr uint64_t SIZE_WRAP_BYTES = uint64_t{1} << 32;
void bound_output(uint64_t declared, bool may_wrap);
// True when the entry ran on past its declared size and did not end
// exactly on a step: its low 32 bits then do not match what it declared.
bool wrapped_output_unfinished();

// Text conversion of -a/-aa: sets up the state of the entry (first block),
// converts one block into target (OUTPUT_BUFFER_SIZE bytes) and writes it,
// and ends the last record of a VMS variable-length-record file.
void prepare_text_conversion();
void start_text_conversion();
int convert_text_block(const unsigned char *data, size_t n, unsigned char *target);
int finish_text_conversion();

// The record format of the local extra field of a VMS entry, or -1;
// compressed FABs are expanded only with expand.
int vms_record_format(const unsigned char *extra, unsigned length, bool expand);

// 1 when extract_member has a decompressor for the method.
int method_available(unsigned method);

// ---- Archives read from a stream (stream_members.cpp) ----

// What take_local_entry found at the input position.
enum : int {
    STREAM_MEMBER = 0,     // a member: its local header taken as its central one
    STREAM_DIRECTORY = 1,  // the first record that is not a member (the input is at it)
    STREAM_CUT = 2,        // the stream ended inside a header (reported, level raised)
    STREAM_NOT_ZIP = 3,    // the stream does not begin with a ZIP record
};
// Reads the local header at the input position into CentralHeader,
// entry_name and current_entry as a central header would fill them, and
// keeps a record of the member.  Raises *level.
int take_local_entry(int *level);
// ENTRY_GO_ON when the member taken can be read forward, ENTRY_END_BATCH
// (reported) when it cannot: its data's end could not be found.
int check_stream_member();
// After the member's data were decoded up to the stream position consumed:
// finds its data descriptor by the data's CRC and the distance from its
// start.  0 with sizes and *crc_found set, RC_ERR (reported) when there is
// none.
int find_descriptor_after_data(off64 consumed, uint32_t crc, uint64_t sizes[2], uint32_t *crc_found);
// Positions the input at the record behind the member taken (decoding it
// without output when nothing told where it ends).  False when that cannot
// be done (reported; *level raised).
bool step_past_stream_member(int *level);
// Decodes the data of the member taken (CentralHeader; not encrypted) at
// the input position without output, up to the end of their stream;
// *consumed is where the decoder stopped, running_crc the data's CRC.
// Returns the decoder's result.  In extract_member.cpp.
int decode_without_output(off64 *consumed);
// The member just taken was selected and admitted (it is tested or
// extracted now).
void note_stream_visit();
// The member just taken got the file or directory at entry_name (passed:
// its data passed every check; a failed one still takes the path from any
// member before it).
void note_stream_output(bool is_directory, bool passed = true);
// Walks the central directory (the input at its first record) and gives
// the files and directories made what only it knows.  RC_OK or RC_WARN.
int settle_stream_members();
void release_stream_members();
// Queues the placeholder file at path (target_length bytes) to become a
// symbolic link with mode at the end of the archive, owned by owner_ids
// (user, group) unless null.  In file_metadata.cpp.
void queue_placeholder_link(const char *path, uint32_t target_length, uint32_t mode,
                            const uint32_t *owner_ids);
