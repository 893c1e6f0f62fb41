// extract_internal.h: operations shared by the files of the extraction
// engine and by nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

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
