// The overlap list against a plain sorted array: long random sequences of
// additions must give the same result for every call and leave the same
// spans, and lookups must agree; a long hostile order must stay cheap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extract/extract.h"
#include "extract/extract_internal.h"

namespace {

// The reference: spans sorted by start in a vector, each addition found by
// a linear scan and entered by shifting.
struct ReferenceList {
    std::vector<Span> spans;
};

int reference_add(ReferenceList &list, off64 start, off64 end) {
    if (start >= end)
        return -1;
    size_t k = 0;
    while (k < list.spans.size() && list.spans[k].start <= start)
        k++;
    if (k > 0 && start < list.spans[k - 1].end)
        return 1;
    if (k < list.spans.size() && list.spans[k].start < end)
        return 1;
    bool joins_before = k > 0 && list.spans[k - 1].end == start;
    bool joins_after = k < list.spans.size() && list.spans[k].start == end;
    if (joins_before && joins_after) {
        list.spans[k - 1].end = list.spans[k].end;
        list.spans.erase(list.spans.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (joins_after) {
        list.spans[k].start = start;
    } else if (joins_before) {
        list.spans[k - 1].end = end;
    } else {
        list.spans.insert(list.spans.begin() + static_cast<std::ptrdiff_t>(k), Span{start, end});
    }
    return 0;
}

int reference_contains(const ReferenceList &list, off64 offset) {
    for (const Span &span : list.spans)
        if (span.start <= offset && offset < span.end)
            return 1;
    return 0;
}

// xorshift64: a fixed sequence, so that a failure can be replayed.
uint64_t next_random(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::vector<Span> list_items(const SpanList &list) {
    std::vector<Span> items(static_cast<size_t>(list.count));
    items.resize(static_cast<size_t>(copy_spans(&list, items.data(), list.count)));
    return items;
}

void expect_same_spans(const SpanList &list, const ReferenceList &reference, int round) {
    std::vector<Span> items = list_items(list);
    ASSERT_EQ(static_cast<size_t>(list.count), reference.spans.size()) << "round " << round;
    ASSERT_EQ(items.size(), reference.spans.size()) << "round " << round;
    for (size_t i = 0; i < items.size(); i++) {
        EXPECT_EQ(items[i].start, reference.spans[i].start) << "round " << round << ", span " << i;
        EXPECT_EQ(items[i].end, reference.spans[i].end) << "round " << round << ", span " << i;
    }
}

// check_subtree: walks the subtree at node, checking that starts increase
// in order, that each recorded height is right and that the two sides of
// every node differ in height by at most one.  Returns the height and
// adds the nodes to *nodes.
int check_subtree(const SpanList &list, int node, off64 &last_start, bool &any, int &nodes) {
    if (node == 0)
        return 0;
    const SpanNode &n = list.spans[node];
    int left = check_subtree(list, n.left, last_start, any, nodes);
    EXPECT_TRUE(!any || last_start < n.span.start) << "order at node " << node;
    last_start = n.span.start;
    any = true;
    nodes++;
    int right = check_subtree(list, n.right, last_start, any, nodes);
    EXPECT_LE(left - right, 1) << "balance at node " << node;
    EXPECT_LE(right - left, 1) << "balance at node " << node;
    int height = 1 + (left > right ? left : right);
    EXPECT_EQ(n.height, height) << "height at node " << node;
    return height;
}

// The tree is ordered and balanced, and every slot handed out is either in
// it or waiting for reuse, so the pool stays bounded by the spans.
void check_tree(const SpanList &list, int round) {
    off64 last_start = 0;
    bool any = false;
    int nodes = 0;
    check_subtree(list, list.root, last_start, any, nodes);
    EXPECT_EQ(nodes, list.count) << "round " << round;
    int released = 0;
    for (int node = list.free_node; node != 0 && released <= list.used; node = list.spans[node].left)
        released++;
    EXPECT_EQ(nodes + released + 1, list.used) << "round " << round;
}

// Each round draws ranges over a window of a few hundred offsets (so that
// touching, overlapping and gap-filling ranges are frequent) placed
// somewhere in the signed range, with lengths from -2 to the round's
// largest length.  Short ranges leave many small spans for long ones to
// collide with.
TEST(SpanListRandom, MatchesTheSortedArray) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    const off64 bases[] = {0, -150, INT64_MIN, INT64_MAX - 420, 1000000007};
    const int longest[] = {1, 3, 8, 40};
    int round = 0;
    for (off64 base : bases) {
        for (int length_limit : longest) {
            for (int repeat = 0; repeat < 6; repeat++, round++) {
                SpanList list = {};
                ReferenceList reference;
                // A second archive reuses the pool of the first.
                for (int archive = 0; archive < 2; archive++) {
                    list.count = 0;
                    list.used = 0;
                    list.root = 0;
                    list.free_node = 0;
                    reference.spans.clear();
                    for (int call = 0; call < 1500; call++) {
                        off64 start = base + static_cast<off64>(next_random(state) % 400);
                        off64 length = static_cast<off64>(next_random(state) %
                                                          static_cast<uint64_t>(length_limit + 3)) - 2;
                        off64 end = add_offsets(start, length);
                        int expect = reference_add(reference, start, end);
                        ASSERT_EQ(add_span(&list, start, end), expect)
                            << "round " << round << ", call " << call << ": [" << start << ","
                            << end << ")";
                        off64 probe = base + static_cast<off64>(next_random(state) % 410);
                        ASSERT_EQ(offset_in_spans(&list, probe), reference_contains(reference, probe))
                            << "round " << round << ", call " << call << ", offset " << probe;
                    }
                    expect_same_spans(list, reference, round);
                    check_tree(list, round);
                }
                std::free(list.spans);
            }
        }
    }
}

// The order of a hostile archive: members listed from last to first with
// a gap behind each, so that every addition lands in front of all others;
// then the gaps are closed from the middle outwards, each closing joining
// three spans into one.
TEST(SpanListRandom, ManyRangesInReverseOrder) {
    const int count = 300000;
    SpanList list = {};
    for (int i = count - 1; i >= 0; i--)
        ASSERT_EQ(add_span(&list, off64{i} * 3, off64{i} * 3 + 2), 0) << i;
    ASSERT_EQ(list.count, count);
    check_tree(list, 0);
    EXPECT_EQ(offset_in_spans(&list, 2), 0);
    EXPECT_EQ(offset_in_spans(&list, 3), 1);
    EXPECT_EQ(add_span(&list, 4, 6), 1);
    const int middle = (count - 1) / 2;  // of the count - 1 gaps
    for (int step = 0; step < count - 1; step++) {
        // Alternately right and left of the middle.
        int gap = step % 2 == 0 ? middle + step / 2 : middle - 1 - step / 2;
        ASSERT_EQ(add_span(&list, off64{gap} * 3 + 2, off64{gap} * 3 + 3), 0) << gap;
    }
    check_tree(list, 0);
    std::vector<Span> items = list_items(list);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].start, 0);
    EXPECT_EQ(items[0].end, off64{count} * 3 - 1);
    std::free(list.spans);
}

}  // namespace
