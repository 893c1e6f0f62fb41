// The overlap list: ranges added in sequence, the result of each addition
// and the list left behind (sorted, disjoint, touching ranges merged).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"

namespace {

// Table-driven checks of add_span and init_span_list, both judged by the list they leave. A case's
// ranges go into a zeroed SpanList, the return value of each addition is compared, and list_text
// then renders the spans as one string for comparison. The init_span_list tests instead fill the
// shared run and work state, call it, and read run.spans. Messages reach the tests through
// capture, which appends to the string held by captured. Each test frees the span array itself.
struct Range {
    off64 start, end;
    // 0 when the range was entered, 1 when it overlaps a span, -1 when start is not below end.
    int expect;  // result of add_span
};

struct SpanCase {
    const char *what;
    Range adds[6];
    // Unused slots of adds are zero-filled, and {0, 0, 0} would fail as an empty range expected to
    // succeed, so the loop must stop here.
    int add_count;
    const char *expect_list;  // "[s,e)" for each span, in order
};

const SpanCase span_cases[] = {
    {"one range", {{10, 20, 0}}, 1, "[10,20)"},
    {"empty range refused", {{10, 10, -1}, {20, 10, -1}}, 2, ""},
    {"disjoint, out of order", {{50, 60, 0}, {10, 20, 0}, {30, 40, 0}}, 3, "[10,20)[30,40)[50,60)"},
    {"touching after merges", {{10, 20, 0}, {20, 30, 0}}, 2, "[10,30)"},
    {"touching before merges", {{20, 30, 0}, {10, 20, 0}}, 2, "[10,30)"},
    {"filling the gap joins three", {{10, 20, 0}, {30, 40, 0}, {20, 30, 0}}, 3, "[10,40)"},
    {"touching only the next", {{10, 20, 0}, {30, 40, 0}, {25, 30, 0}}, 3, "[10,20)[25,40)"},
    {"start inside a span", {{10, 20, 0}, {15, 25, 1}}, 2, "[10,20)"},
    {"same start", {{10, 20, 0}, {10, 12, 1}}, 2, "[10,20)"},
    {"end inside the next span", {{10, 20, 0}, {30, 40, 0}, {22, 31, 1}}, 3, "[10,20)[30,40)"},
    {"before the first, running into it", {{10, 20, 0}, {5, 11, 1}}, 2, "[10,20)"},
    {"covering a span entirely", {{10, 20, 0}, {5, 25, 1}}, 2, "[10,20)"},
    {"negative offsets are ordered too", {{-5, 0, 0}, {0, 4, 0}}, 2, "[-5,4)"},
};

// The spans of list in order of start.
std::vector<Span> list_items(const SpanList &list) {
    std::vector<Span> items(static_cast<size_t>(list.count));
    // Shrinks to the number of spans actually copied, so a count that disagrees with the copy
    // shows up as missing spans.
    items.resize(static_cast<size_t>(copy_spans(&list, items.data(), list.count)));
    return items;
}

std::string list_text(const SpanList &list) {
    std::string text;
    for (const Span &span : list_items(list))
        text += "[" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
    return text;
}

TEST(SpanList, AddSequences) {
    for (const SpanCase &c : span_cases) {
        SpanList list = {};
        for (int i = 0; i < c.add_count; i++)
            EXPECT_EQ(add_span(&list, c.adds[i].start, c.adds[i].end), c.adds[i].expect)
                << c.what << ", addition " << i;
        // Compared after refused additions too, so these must leave the list untouched: [10,20)
        // followed by the refused [15,25) still reads "[10,20)".
        EXPECT_EQ(list_text(list), c.expect_list) << c.what;
        std::free(list.spans);
    }
}

TEST(SpanList, GrowsPastTheFirstCapacity) {
    SpanList list = {};
    // Every second range, in descending order so that each goes to the front.
    for (int i = 99; i >= 0; i--)
        ASSERT_EQ(add_span(&list, i * 10, i * 10 + 5), 0);
    ASSERT_EQ(list.count, 100);
    std::vector<Span> items = list_items(list);
    // Must stop the test on failure, since the loop below indexes 100 items.
    ASSERT_EQ(items.size(), 100u);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(items[static_cast<size_t>(i)].start, i * 10);
        EXPECT_EQ(items[static_cast<size_t>(i)].end, i * 10 + 5);
    }
    // Closing every gap leaves a single span.
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(add_span(&list, i * 10 + 5, i * 10 + 10), 0);
    // The first closing joins [0,5), [5,10) and [10,15) into [0,15); the last one reaches the end
    // of the final span, 990 + 5 = 995.
    EXPECT_EQ(list_text(list), "[0,995)");
    std::free(list.spans);
}

std::string &captured() {
    static std::string text;
    return text;
}

int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    // Appends by length, so the text needs no terminator and several messages accumulate until the
    // string is cleared.
    captured().append(reinterpret_cast<const char *>(text), length);
    return 0;
}

struct InitCase {
    const char *what;
    off64 extra_bytes;
    // As recorded in the archive, before extra_bytes is applied: offset 100 with 30 leading bytes
    // gives a directory at [130,180).
    uint64_t cd_offset, cd_size;
    // Actual file positions, already shifted, unlike cd_offset.
    off64 end_start, end_end;
    int expect;
    const char *expect_list;
};

const InitCase init_cases[] = {
    {"plain archive", 0, 100, 50, 150, 172, RC_OK, "[100,172)"},
    {"leading bytes", 30, 100, 50, 180, 202, RC_OK, "[0,30)[130,202)"},
    // Bytes missing at the start cover nothing; the archive is no bomb.
    {"missing leading bytes", -30, 100, 50, 120, 142, RC_OK, "[70,142)"},
    {"empty directory", 0, 100, 0, 100, 122, RC_OK, "[100,122)"},
    {"end record inside the directory", 0, 100, 50, 140, 162, RC_BOMB, "[100,150)"},
    // A size from the archive that no file could hold is cut at the end of
    // the offset range instead of wrapping.
    {"huge directory size", 0, 100, UINT64_MAX, 150, 172, RC_BOMB, "[100,9223372036854775807)"},
};

TEST(SpanList, InitialRanges) {
    for (const InitCase &c : init_cases) {
        init_run_state();
        run.message_hook = capture;
        captured().clear();
        work.extra_bytes = c.extra_bytes;
        run.end_record.cd_offset = c.cd_offset;
        run.end_record.cd_size = c.cd_size;
        run.end_record.end_span_start = c.end_start;
        run.end_record.end_span_end = c.end_end;
        EXPECT_EQ(init_span_list(), c.expect) << c.what;
        EXPECT_EQ(list_text(run.spans), c.expect_list) << c.what;
        if (c.expect == RC_BOMB) {
            EXPECT_EQ(captured().size(), 180u) << c.what;
            // Searching backwards from position 0 can match only at the start, making this a
            // prefix test.
            EXPECT_EQ(captured().rfind("error: invalid zip file with overlapped components", 0), 0u);
        } else {
            EXPECT_EQ(captured(), "") << c.what;
        }
        std::free(run.spans.spans);
        // Drops the freed pointer so that no later use of the global list touches it.
        run.spans = {};
    }
}

TEST(SpanList, ZipSixtyFourRecordCounts) {
    init_run_state();
    run.message_hook = capture;
    run.end_record.cd_offset = 100;
    run.end_record.cd_size = 50;
    run.end_record.has_zip64_end_record = 1;
    run.end_record.zip64_span_start = 150;
    // Bridges the directory's end at 150 and the end record at 206; without this range the list
    // would be [100,150)[206,248).
    run.end_record.zip64_span_end = 206;
    run.end_record.end_span_start = 206;
    run.end_record.end_span_end = 248;
    EXPECT_EQ(init_span_list(), RC_OK);
    EXPECT_EQ(list_text(run.spans), "[100,248)");
    // A second archive starts from an empty list.
    run.end_record.has_zip64_end_record = 0;
    run.end_record.cd_offset = 0;
    run.end_record.cd_size = 10;
    run.end_record.end_span_start = 10;
    run.end_record.end_span_end = 32;
    // The array from the first call is deliberately still in run.spans; a leftover [100,248) would
    // appear in the text below.
    EXPECT_EQ(init_span_list(), RC_OK);
    EXPECT_EQ(list_text(run.spans), "[0,32)");
    std::free(run.spans.spans);
    run.spans = {};
}

}  // namespace
