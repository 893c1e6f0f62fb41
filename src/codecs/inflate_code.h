// inflate_code.h: the packed decoding tables of the inflater.
//
// The inflater decodes with single-lookup tables of its own (one 32-bit
// entry gives the symbol or base, the bits to drop and the extra-bit
// count), while the amount of input it reads must stay exactly that of the
// multi-level tables of build_decode_table.  The fast loop, which runs only
// while plenty of input is buffered, needs nothing more; the careful
// decoder near the ends of the input asks, for a code longer than the
// root, where the multi-level tables would have asked for its bits (the
// code's shape, from shape_prefix_code).
#pragma once

#include <cstdint>

#include "codecs/code_shape.h"

// Entry layout (32 bits):
//   bits 0-5   bits to drop for the whole entry: code length plus extra bits
//              (at most 31, so a shift by the entry's low 6 bits drops them)
//   bit  6     ENTRY_EXCEPTIONAL: bits 16-31 say which (EXCEPTION_*)
//   bit  7     ENTRY_LITERAL: bits 16-23 the literal byte (or, for the
//              code-length code, the symbol 0..18)
//   bits 8-13  code length (the extra bits follow it); for a sub-table
//              link, the sub-table's index width
//   bit  14    ENTRY_SUBTABLE: link; bits 16-31 index of the sub-table
//   otherwise  a length or distance: bits 16-31 its base
// For a length or distance the low byte is the drop count alone and a
// shift by the entry's bits 8-13 skips the code, so that the extra bits are
// the low drop-count bits shifted right by (entry >> 8).
// Where a decoded code sits in the multi-level tables (its CodeShape) is
// found through its canonical index (code_shape_of); only the careful
// decoder needs it.
constexpr uint32_t ENTRY_EXCEPTIONAL = 1u << 6;
constexpr uint32_t ENTRY_LITERAL = 1u << 7;
constexpr uint32_t ENTRY_SUBTABLE = 1u << 14;
constexpr unsigned ENTRY_LENGTH_SHIFT = 8;
constexpr uint32_t EXCEPTION_UNUSED = 0;        // unused code space
constexpr uint32_t EXCEPTION_END_OF_BLOCK = 1;  // symbol 256
constexpr uint32_t EXCEPTION_INVALID = 2;       // a code for an invalid symbol

inline unsigned entry_drop_bits(uint32_t e) { return e & 63; }
inline unsigned entry_code_length(uint32_t e) { return (e >> ENTRY_LENGTH_SHIFT) & 63; }
inline unsigned entry_value(uint32_t e) { return e >> 16; }
inline bool entry_is_unused(uint32_t e) {
    return (e & (ENTRY_EXCEPTIONAL | ENTRY_SUBTABLE)) == ENTRY_EXCEPTIONAL &&
           entry_value(e) == EXCEPTION_UNUSED;
}

// Fast index widths and capacities.  A complete literal/length code of at
// most 288 codes of up to 15 bits needs at most 48 sub-tables of 32 entries
// (a sub-table of width j holds at least j + 1 codes); a distance code may
// be incomplete, so each of its at most 32 codes may have its own
// sub-table of up to 2^7 entries.
constexpr int LITLEN_FAST_BITS = 11;
constexpr int DISTANCE_FAST_BITS = 8;
constexpr int CODE_LENGTH_FAST_BITS = 7;
constexpr unsigned LITLEN_TABLE_SIZE = (1u << LITLEN_FAST_BITS) + 58 * 16;
constexpr unsigned DISTANCE_TABLE_SIZE = (1u << DISTANCE_FAST_BITS) + 32 * 128;
constexpr unsigned CODE_LENGTH_TABLE_SIZE = 1u << CODE_LENGTH_FAST_BITS;

// One prefix code ready for decoding.
struct FastCode {
    uint32_t *entry;          // root of 2^fast_bits entries, then sub-tables
    const CodeShape *shapes;  // every code in canonical order
    uint16_t first_index[16]; // canonical index of the first code of a length
    uint16_t first_code[16];  // that code, most significant bit first
    int fast_bits;
    int root_bits;            // multi-level root width: bits asked for first
    int max_length;           // longest code, unused code space included
    int max_slack;            // largest slack of any entry
    int fast_ok;              // the fast loop may decode with this code
    // What the multi-level tables are built from, for unused code space.
    const unsigned *lengths;
    unsigned length_count;
    unsigned simple_count;
    const uint16_t *base_values;
    const uint8_t *extra_bits;
    int wanted_root_bits;
};

// Builds code (whose entry array holds capacity entries) from n code
// lengths.  Returns what build_decode_table would (0, 1, 2), or 3 if the
// tables would not fit (not expected for valid bounds).  shapes needs room
// for n entries and must live as long as code.  Untrusted: the lengths.
int build_fast_code(const unsigned *lengths, unsigned n, unsigned simple_count,
                    const uint16_t *base_values, const uint8_t *extra_bits,
                    int wanted_root_bits, int fast_bits, unsigned capacity, FastCode *code,
                    CodeShape *shapes);

// code_shape_of: the shape of the code that entry e (not unused space) was
// decoded from, given the bits it was decoded from (first bit in bit 0).
inline const CodeShape &code_shape_of(const FastCode &code, uint32_t e, uint64_t bits) {
    unsigned length = entry_code_length(e);
    unsigned value = reverse_code_bits(unsigned(bits) & ((1u << length) - 1), length);
    return code.shapes[code.first_index[length] + (value - code.first_code[length])];
}
