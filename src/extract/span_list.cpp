// span_list.cpp: the byte ranges of the archive that are accounted for,
// the basis of overlap ("zip bomb") detection.
//
// A ZIP archive is a sequence of disjoint parts: local headers with their
// member data, the central directory, the end records (APPNOTE 4.3.6).  An
// archive whose members share bytes with each other or with the directory
// can expand a few kilobytes into gigabytes, so every part we read is
// entered here, and a part that falls into one already entered stops the
// run.  The list is kept sorted by start, disjoint, with touching ranges
// merged, so one bisection answers "is this offset already accounted for".

#include <cstdlib>
#include <cstring>

#include "cli/run_state.h"
#include "console/console.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"

static const char OVERLAP_MESSAGE[] =
    "error: invalid zip file with overlapped components (possible zip bomb)\n"
    " To ortex the file anyway, rerun the command with "
    "ORTEX_DISABLE_ZIPBOMB_DETECTION=TRUE environmnent variable\n";
static const char SPAN_MEMORY_MESSAGE[] = "error: not enough memory for bomb detection\n";

static constexpr int FIRST_SPAN_CAPACITY = 16;

void report_overlap() { show_text(MSG_ERROR | MSG_TO_STDERR, OVERLAP_MESSAGE); }

// first_span_after: the number of spans whose start is at most offset, that
// is the index of the first span that starts after it.
static int first_span_after(const SpanList *list, off64 offset) {
    int low = 0;
    int high = list->count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (list->spans[middle].start <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

int offset_in_spans(const SpanList *list, off64 offset) {
    int k = first_span_after(list, offset);
    return k > 0 && offset < list->spans[k - 1].end;
}

// insert_span: stores [start, end) at index, growing the array by doubling.
// Returns 0, or -2 when the array cannot grow.
static int insert_span(SpanList *list, int index, off64 start, off64 end) {
    if (list->count == list->capacity) {
        // The count is bounded by the bytes of the archive (every span holds
        // at least one), so doubling cannot overflow before memory runs out;
        // still refuse sizes an int cannot describe.
        if (list->capacity > (1 << 28))
            return -2;
        int capacity = list->capacity == 0 ? FIRST_SPAN_CAPACITY : list->capacity * 2;
        Span *grown = static_cast<Span *>(
            std::realloc(list->spans, static_cast<size_t>(capacity) * sizeof(Span)));
        if (grown == nullptr)
            return -2;
        list->spans = grown;
        list->capacity = capacity;
    }
    std::memmove(&list->spans[index + 1], &list->spans[index],
                 static_cast<size_t>(list->count - index) * sizeof(Span));
    list->spans[index].start = start;
    list->spans[index].end = end;
    list->count++;
    return 0;
}

// add_span: enters [start, end) into the list.  Returns 0 when it was added
// or merged with a neighbour it touches, 1 when it overlaps an entered
// range, -1 when start is not below end, -2 when memory ran out.
int add_span(SpanList *list, off64 start, off64 end) {
    if (start >= end)
        return -1;
    int k = first_span_after(list, start);
    if (k > 0) {
        Span *before = &list->spans[k - 1];
        // The new range must not begin inside the span that starts at or
        // before it.
        if (start < before->end)
            return 1;
        if (k < list->count) {
            Span *after = &list->spans[k];
            // Nor may it run into the span that follows.
            if (after->start < end)
                return 1;
            if (after->start == end) {
                if (before->end == start) {
                    // It fills the gap exactly: the three become one.
                    before->end = after->end;
                    std::memmove(&list->spans[k], &list->spans[k + 1],
                                 static_cast<size_t>(list->count - k - 1) * sizeof(Span));
                    list->count--;
                    return 0;
                }
                after->start = start;
                return 0;
            }
        }
        if (before->end == start) {
            before->end = end;
            return 0;
        }
        return insert_span(list, k, start, end);
    }
    if (list->count > 0) {
        Span *first = &list->spans[0];
        if (first->start < end)
            return 1;
        if (first->start == end) {
            first->start = start;
            return 0;
        }
    }
    return insert_span(list, 0, start, end);
}

// offset_plus: start + length, saturated at the largest offset, so that a
// length from the archive can never wrap around.
static off64 offset_plus(off64 start, uint64_t length) {
    if (start < 0) {
        uint64_t below = static_cast<uint64_t>(-(start + 1)) + 1;  // |start|
        if (length < below)
            return -static_cast<off64>(below - length);
        length -= below;
        start = 0;
    }
    if (length > static_cast<uint64_t>(INT64_MAX - start))
        return INT64_MAX;
    return start + static_cast<off64>(length);
}

// init_span_list: empties the list (keeping its array) and enters the
// central directory, the leading extra bytes and the end records.
// Returns RC_OK, RC_MEM (reported) when the first span cannot be stored,
// or RC_BOMB (reported) when the fixed parts overlap each other.
// Untrusted: the directory offset and size of the end record.
int init_span_list() {
    SpanList *list = &run.spans;
    list->count = 0;
    const EndRecord &end = run.end_record;

    // A directory of size 0 accounts for no byte; entering it would only
    // fail as an empty range.
    off64 dir_start = offset_plus(run.extra_bytes, end.cd_offset);
    off64 dir_end = offset_plus(dir_start, end.cd_size);
    if (dir_start < dir_end && add_span(list, dir_start, dir_end) != 0) {
        show_text(MSG_ERROR | MSG_TO_STDERR, SPAN_MEMORY_MESSAGE);
        return RC_MEM;
    }

    // Leading bytes are accounted for when there are any; a negative value
    // means bytes are missing at the start and covers nothing.
    int result = 0;
    if (run.extra_bytes > 0)
        result = add_span(list, 0, run.extra_bytes);
    if (result == 0 && end.has_zip64_end_record)
        result = add_span(list, end.zip64_span_start, end.zip64_span_end);
    if (result == 0)
        result = add_span(list, end.end_span_start, end.end_span_end);
    if (result != 0) {
        report_overlap();
        return RC_BOMB;
    }
    return RC_OK;
}
