// inflate_code.cpp: builds the inflater's packed decoding tables (see
// inflate_code.h) from code lengths, in canonical code order (RFC 1951
// section 3.2.2).

#include "codecs/inflate_code.h"

namespace {

// make_entry: the packed entry of one code.
uint32_t make_entry(const CodeShape &shape, unsigned simple_count, unsigned n,
                    const uint16_t *base_values, const uint8_t *extra_bits) {
    unsigned k = shape.length;
    unsigned slack = shape.level_start + shape.level_width - k;
    uint32_t common = (k << 5) | (slack << 9);
    unsigned s = shape.symbol;
    if (s < simple_count) {
        if (s == 256 && n > 256)
            return common | k | ENTRY_EXCEPTIONAL | (EXCEPTION_END_OF_BLOCK << 16);
        return common | k | ENTRY_LITERAL | (uint32_t(s) << 16);
    }
    unsigned extra = extra_bits[s - simple_count];
    if (extra > 16)
        return common | k | ENTRY_EXCEPTIONAL | (EXCEPTION_INVALID << 16);
    return common | (k + extra) | (uint32_t(base_values[s - simple_count]) << 16);
}

// Unused code space: what a code would give that no symbol has.
constexpr uint32_t UNUSED_ENTRY = ENTRY_EXCEPTIONAL | (EXCEPTION_UNUSED << 16);

}  // namespace

int build_fast_code(const unsigned *lengths, unsigned n, unsigned simple_count,
                    const uint16_t *base_values, const uint8_t *extra_bits,
                    int wanted_root_bits, int fast_bits, unsigned capacity, FastCode *code,
                    CodeShape *shapes) {
    CodeSummary summary = shape_prefix_code(lengths, n, wanted_root_bits, shapes);
    code->fast_bits = fast_bits;
    code->root_bits = summary.root_bits;
    code->max_length = summary.max_length;
    code->max_slack = 0;
    code->lengths = lengths;
    code->length_count = n;
    code->simple_count = simple_count;
    code->base_values = base_values;
    code->extra_bits = extra_bits;
    code->wanted_root_bits = wanted_root_bits;
    if (summary.result == 2)
        return 2;

    unsigned root_size = 1u << fast_bits;
    if (root_size > capacity)
        return 3;
    for (unsigned idx = 0; idx < root_size; idx++) {
        code->entry[idx] = UNUSED_ENTRY;
        code->level_start[idx] = 0;
    }
    unsigned root_mask = root_size - 1;
    unsigned next_free = root_size;
    int count = summary.code_count;
    int i = 0;
    while (i < count) {
        const CodeShape &shape = shapes[i];
        uint32_t entry = make_entry(shape, simple_count, n, base_values, extra_bits);
        int slack = static_cast<int>(entry_slack(entry));
        if (slack > code->max_slack)
            code->max_slack = slack;
        if (shape.length <= fast_bits) {
            for (unsigned idx = shape.reversed; idx < root_size; idx += 1u << shape.length) {
                code->entry[idx] = entry;
                code->level_start[idx] = shape.level_start;
            }
            i++;
            continue;
        }
        // Codes longer than the root that share its first fast_bits bits are
        // consecutive in canonical order; the last one is the longest.
        unsigned prefix = shape.reversed & root_mask;
        int group_end = i + 1;
        while (group_end < count && shapes[group_end].length > fast_bits &&
               (shapes[group_end].reversed & root_mask) == prefix)
            group_end++;
        unsigned sub_bits = shapes[group_end - 1].length - static_cast<unsigned>(fast_bits);
        unsigned sub_size = 1u << sub_bits;
        if (sub_size > capacity - next_free)
            return 3;
        for (unsigned idx = 0; idx < sub_size; idx++) {
            code->entry[next_free + idx] = UNUSED_ENTRY;
            code->level_start[next_free + idx] = 0;
        }
        code->entry[prefix] = ENTRY_SUBTABLE | (sub_bits << 5) | (next_free << 16);
        for (; i < group_end; i++) {
            const CodeShape &member = shapes[i];
            uint32_t member_entry = make_entry(member, simple_count, n, base_values, extra_bits);
            int member_slack = static_cast<int>(entry_slack(member_entry));
            if (member_slack > code->max_slack)
                code->max_slack = member_slack;
            unsigned step = 1u << (member.length - fast_bits);
            for (unsigned idx = member.reversed >> fast_bits; idx < sub_size; idx += step) {
                code->entry[next_free + idx] = member_entry;
                code->level_start[next_free + idx] = member.level_start;
            }
        }
        next_free += sub_size;
    }
    return summary.result;
}
