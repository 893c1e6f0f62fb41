// inflate_code.cpp: builds the inflater's packed decoding tables (see
// inflate_code.h) from code lengths, in canonical code order (RFC 1951
// section 3.2.2).

#include "codecs/inflate_code.h"

#include <cstring>

namespace {

// The templates of the literals 0..287, copied as a block.
constexpr auto LITERAL_TEMPLATES = [] {
    struct Table {
        uint32_t t[MAX_CODES];
    } table{};
    for (unsigned s = 0; s < unsigned(MAX_CODES); s++)
        table.t[s] = ENTRY_LITERAL | (uint32_t(s) << 16);
    return table;
}();

// symbol_entries: the packed entry of every symbol without its code
// length: what a code of length k for symbol s gives is
// template[s] + 257 * k (k in bits 8-13 and k added to the drop count,
// which already holds the extra bits).
void symbol_entries(unsigned n, unsigned simple_count, const uint16_t *base_values,
                    const uint8_t *extra_bits, uint32_t *templates) {
    unsigned literal_end = n > 256 && simple_count > 256 ? 256 : simple_count;
    if (literal_end > n)
        literal_end = n;
    std::memcpy(templates, LITERAL_TEMPLATES.t, literal_end * sizeof(uint32_t));
    for (unsigned s = literal_end; s < simple_count && s < n; s++)
        templates[s] = s == 256 ? ENTRY_EXCEPTIONAL | (EXCEPTION_END_OF_BLOCK << 16)
                                : ENTRY_LITERAL | (uint32_t(s) << 16);
    for (unsigned s = simple_count; s < n; s++) {
        unsigned extra = extra_bits[s - simple_count];
        templates[s] = extra > 16 ? ENTRY_EXCEPTIONAL | (EXCEPTION_INVALID << 16)
                                  : extra | (uint32_t(base_values[s - simple_count]) << 16);
    }
}

inline uint32_t make_entry(const uint32_t *templates, const CodeShape &shape) {
    return templates[shape.symbol] + ((1u << ENTRY_LENGTH_SHIFT) + 1) * shape.length;
}

// Unused code space: what a code would give that no symbol has.
constexpr uint32_t UNUSED_ENTRY = ENTRY_EXCEPTIONAL | (EXCEPTION_UNUSED << 16);

}  // namespace

int build_fast_code(const unsigned *lengths, unsigned n, unsigned simple_count,
                    const uint16_t *base_values, const uint8_t *extra_bits,
                    int wanted_root_bits, int fast_bits, unsigned capacity, FastCode *code,
                    CodeShape *shapes) {
    if (n > unsigned(MAX_CODES))
        return 3;
    CodeSummary summary = shape_prefix_code(lengths, n, wanted_root_bits, shapes);
    code->fast_bits = fast_bits;
    code->root_bits = summary.root_bits;
    code->max_length = summary.max_length;
    code->max_slack = 0;
    code->fast_ok = 1;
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
    // A local copy of the table pointer: stores through it cannot change it.
    uint32_t *const entries = code->entry;
    // The root is built by doubling: a code of length k fills exactly one
    // slot of a table of 2^k slots (indexed by its first k bits), and each
    // doubling copies the table onto its second half, which repeats the
    // shorter codes for every value of the next bit.  Slots no code reaches
    // (unused space, or prefixes of longer codes until their links are set)
    // start as unused.
    unsigned root_mask = root_size - 1;
    unsigned next_free = root_size;
    int count = summary.code_count;
    int max_slack = 0;
    bool eob_slack = false;
    bool has_unused = summary.result == 1 || summary.root_bits == 0 ||
                      (summary.max_length == 1 && summary.code_count == 1);
    unsigned size_bits = count > 0 && shapes[0].length < unsigned(fast_bits) ? shapes[0].length
                                                                            : unsigned(fast_bits);
    unsigned size = 1u << size_bits;
    for (unsigned idx = 0; idx < size; idx++)
        entries[idx] = UNUSED_ENTRY;
    code->shapes = shapes;
    uint32_t templates[MAX_CODES];
    symbol_entries(n, simple_count, base_values, extra_bits, templates);
    for (int k = 0; k < 16; k++)
        code->first_index[k] = code->first_code[k] = 0;
    // Codes are in canonical order, so lengths never decrease.
    for (int i = 0, previous = 0; i < count; i++) {
        unsigned k = shapes[i].length;
        if (int(k) == previous)
            continue;
        previous = int(k);
        code->first_index[k] = static_cast<uint16_t>(i);
        code->first_code[k] = static_cast<uint16_t>(reverse_code_bits(shapes[i].reversed, k));
    }
    int i = 0;
    while (i < count && shapes[i].length <= unsigned(fast_bits)) {
        const CodeShape &shape = shapes[i];
        while (size_bits < shape.length) {
            std::memcpy(entries + size, entries, size * sizeof(uint32_t));
            size <<= 1;
            size_bits++;
        }
        int slack = shape.level_start + shape.level_width - shape.length;
        max_slack = slack > max_slack ? slack : max_slack;
        if (shape.symbol == 256 && n > 256 && slack != 0)
            eob_slack = true;
        entries[shape.reversed] = make_entry(templates, shape);
        i++;
    }
    while (size < root_size) {
        std::memcpy(entries + size, entries, size * sizeof(uint32_t));
        size <<= 1;
    }
    while (i < count) {
        const CodeShape &shape = shapes[i];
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
        uint32_t *const sub = entries + next_free;
        if (has_unused)
            for (unsigned idx = 0; idx < sub_size; idx++)
                sub[idx] = UNUSED_ENTRY;
        entries[prefix] = ENTRY_SUBTABLE | (sub_bits << ENTRY_LENGTH_SHIFT) | (next_free << 16);
        for (; i < group_end; i++) {
            const CodeShape &member = shapes[i];
            uint32_t entry = make_entry(templates, member);
            int slack = member.level_start + member.level_width - member.length;
            max_slack = slack > max_slack ? slack : max_slack;
            if (member.symbol == 256 && n > 256 && slack != 0)
                eob_slack = true;
            unsigned step = 1u << (member.length - fast_bits);
            for (unsigned idx = member.reversed >> fast_bits; idx < sub_size; idx += step)
                sub[idx] = entry;
        }
        next_free += sub_size;
    }
    code->max_slack = max_slack;
    // End of block always ends at a table boundary (no slack), which the
    // fast loop relies on; a code breaking that is decoded carefully.
    code->fast_ok = !eob_slack;
    return summary.result;
}
