// span_list.cpp: the byte ranges of the archive that are accounted for,
// the basis of overlap ("zip bomb") detection.
//
// A ZIP archive is a sequence of disjoint parts: local headers with their
// member data, the central directory, the end records (APPNOTE 4.3.6).  An
// archive whose members share bytes with each other or with the directory
// can expand a few kilobytes into gigabytes, so every part we read is
// entered here, and a part that falls into one already entered stops the
// run.  The spans are kept disjoint, with touching ranges merged, in a
// height-balanced (AVL) search tree keyed by start, so that entering a
// range and asking "is this offset already accounted for" each cost one
// descent, whatever order the archive lists its parts in.  The nodes live
// in one array that doubles when full; node 0 stands for "no node" and
// released nodes are reused, so the array never holds more than twice the
// largest number of spans the list has had.

#include <cstdlib>

#include "core/run_state.h"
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

// find_neighbours: the node with the greatest start <= offset in *before
// and the one with the least start > offset in *after, 0 where none.
static void find_neighbours(const SpanList *list, off64 offset, int *before, int *after) {
    *before = 0;
    *after = 0;
    int node = list->root;
    while (node != 0) {
        const SpanNode &n = list->spans[node];
        if (n.span.start <= offset) {
            *before = node;
            node = n.right;
        } else {
            *after = node;
            node = n.left;
        }
    }
}

int offset_in_spans(const SpanList *list, off64 offset) {
    int before = 0;
    int after = 0;
    find_neighbours(list, offset, &before, &after);
    return before != 0 && offset < list->spans[before].span.end;
}

// new_node: a free slot of the pool, taking a released one first and
// growing the pool by doubling otherwise.  Returns its index, or 0 when
// the pool cannot grow.
static int new_node(SpanList *list) {
    if (list->free_node != 0) {
        int node = list->free_node;
        list->free_node = list->spans[node].left;
        return node;
    }
    if (list->used == list->capacity) {
        // Every span holds at least one byte of the archive, so the count
        // cannot outrun memory; still refuse sizes an int cannot describe.
        if (list->capacity > (1 << 28))
            return 0;
        int capacity = list->capacity == 0 ? FIRST_SPAN_CAPACITY : list->capacity * 2;
        SpanNode *grown = static_cast<SpanNode *>(
            std::realloc(list->spans, static_cast<size_t>(capacity) * sizeof(SpanNode)));
        if (grown == nullptr)
            return 0;
        list->spans = grown;
        list->capacity = capacity;
    }
    if (list->used == 0) {
        list->spans[0] = SpanNode{{0, 0}, 0, 0, 0};
        list->used = 1;
    }
    return list->used++;
}

static void update_height(SpanList *list, int node) {
    SpanNode &n = list->spans[node];
    int left = list->spans[n.left].height;
    int right = list->spans[n.right].height;
    n.height = 1 + (left > right ? left : right);
}

// rotate_right, rotate_left: turn the subtree at node and return its new
// root.
static int rotate_right(SpanList *list, int node) {
    int top = list->spans[node].left;
    list->spans[node].left = list->spans[top].right;
    list->spans[top].right = node;
    update_height(list, node);
    update_height(list, top);
    return top;
}

static int rotate_left(SpanList *list, int node) {
    int top = list->spans[node].right;
    list->spans[node].right = list->spans[top].left;
    list->spans[top].left = node;
    update_height(list, node);
    update_height(list, top);
    return top;
}

// rebalance: restores the height balance at node, whose subtrees are
// balanced and differ in height by at most two.  Returns the subtree's
// new root.
static int rebalance(SpanList *list, int node) {
    update_height(list, node);
    const SpanNode *nodes = list->spans;
    int left = nodes[node].left;
    int right = nodes[node].right;
    int balance = nodes[left].height - nodes[right].height;
    if (balance > 1) {
        if (nodes[nodes[left].left].height < nodes[nodes[left].right].height)
            list->spans[node].left = rotate_left(list, left);
        return rotate_right(list, node);
    }
    if (balance < -1) {
        if (nodes[nodes[right].right].height < nodes[nodes[right].left].height)
            list->spans[node].right = rotate_right(list, right);
        return rotate_left(list, node);
    }
    return node;
}

// insert_node: hangs node (a leaf whose start is in no other node) into
// the subtree at tree and returns the subtree's new root.
static int insert_node(SpanList *list, int tree, int node) {
    if (tree == 0)
        return node;
    if (list->spans[node].span.start < list->spans[tree].span.start) {
        int left = insert_node(list, list->spans[tree].left, node);
        list->spans[tree].left = left;
    } else {
        int right = insert_node(list, list->spans[tree].right, node);
        list->spans[tree].right = right;
    }
    return rebalance(list, tree);
}

// detach_first: takes the node with the least start out of the subtree at
// tree, leaves its index in *first and returns the subtree's new root.
static int detach_first(SpanList *list, int tree, int *first) {
    if (list->spans[tree].left == 0) {
        *first = tree;
        return list->spans[tree].right;
    }
    int left = detach_first(list, list->spans[tree].left, first);
    list->spans[tree].left = left;
    return rebalance(list, tree);
}

// detach_node: takes node (which is in the subtree at tree) out of it and
// returns the subtree's new root; the slot itself is left to the caller.
static int detach_node(SpanList *list, int tree, int node) {
    if (tree == node) {
        int left = list->spans[tree].left;
        int right = list->spans[tree].right;
        if (right == 0)
            return left;
        int first = 0;
        int rest = detach_first(list, right, &first);
        list->spans[first].left = left;
        list->spans[first].right = rest;
        return rebalance(list, first);
    }
    if (list->spans[node].span.start < list->spans[tree].span.start) {
        int left = detach_node(list, list->spans[tree].left, node);
        list->spans[tree].left = left;
    } else {
        int right = detach_node(list, list->spans[tree].right, node);
        list->spans[tree].right = right;
    }
    return rebalance(list, tree);
}

// add_span: enters [start, end) into the list.  Returns 0 when it was added
// or merged with a neighbour it touches, 1 when it overlaps an entered
// range, -1 when start is not below end, -2 when memory ran out.
int add_span(SpanList *list, off64 start, off64 end) {
    if (start >= end)
        return -1;
    int before = 0;
    int after = 0;
    find_neighbours(list, start, &before, &after);
    // The new range must not begin inside the span that starts at or
    // before it, nor run into the span that follows.
    if (before != 0 && start < list->spans[before].span.end)
        return 1;
    if (after != 0 && list->spans[after].span.start < end)
        return 1;
    bool joins_before = before != 0 && list->spans[before].span.end == start;
    bool joins_after = after != 0 && list->spans[after].span.start == end;
    if (joins_before && joins_after) {
        // It fills the gap exactly: the three become one.
        list->spans[before].span.end = list->spans[after].span.end;
        list->root = detach_node(list, list->root, after);
        list->spans[after].left = list->free_node;
        list->free_node = after;
        list->count--;
        return 0;
    }
    // Moving a start between its neighbours' starts keeps the tree's order.
    if (joins_after) {
        list->spans[after].span.start = start;
        return 0;
    }
    if (joins_before) {
        list->spans[before].span.end = end;
        return 0;
    }
    int node = new_node(list);
    if (node == 0)
        return -2;
    list->spans[node] = SpanNode{{start, end}, 0, 0, 1};
    list->root = insert_node(list, list->root, node);
    list->count++;
    return 0;
}

// copy_subtree: writes up to room spans of the subtree at node, in order
// of start, to out from index *written on.
static void copy_subtree(const SpanList *list, int node, Span *out, int room, int *written) {
    while (node != 0 && *written < room) {
        copy_subtree(list, list->spans[node].left, out, room, written);
        if (*written < room)
            out[(*written)++] = list->spans[node].span;
        node = list->spans[node].right;
    }
}

int copy_spans(const SpanList *list, Span *out, int room) {
    int written = 0;
    copy_subtree(list, list->root, out, room, &written);
    return written;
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

// init_span_list: empties the list (keeping its pool) and enters the
// central directory, the leading extra bytes and the end records.
// Returns RC_OK, RC_MEM (reported) when the first span cannot be stored,
// or RC_BOMB (reported) when the fixed parts overlap each other.
// Untrusted: the directory offset and size of the end record.
int init_span_list() {
    SpanList *list = &run.spans;
    list->count = 0;
    list->used = 0;
    list->root = 0;
    list->free_node = 0;
    const EndRecord &end = run.end_record;

    // A directory of size 0 accounts for no byte; entering it would only
    // fail as an empty range.
    off64 dir_start = offset_plus(work.extra_bytes, end.cd_offset);
    off64 dir_end = offset_plus(dir_start, end.cd_size);
    if (dir_start < dir_end && add_span(list, dir_start, dir_end) != 0) {
        show_text(MSG_ERROR | MSG_TO_STDERR, SPAN_MEMORY_MESSAGE);
        return RC_MEM;
    }

    // Leading bytes are accounted for when there are any; a negative value
    // means bytes are missing at the start and covers nothing.
    int result = 0;
    if (work.extra_bytes > 0)
        result = add_span(list, 0, work.extra_bytes);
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
