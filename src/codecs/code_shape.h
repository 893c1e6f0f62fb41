// code_shape.h: the layout that build_decode_table gives to every code,
// without building the tables.  Inflate decodes with its own packed tables
// but must read input exactly as far as the multi-level tables would; the
// level on which each code is found tells how far that is.
#pragma once

#include <cstdint>

#include "codecs/codecs.h"

// reverse_code_bits: the low n bits of v (n <= 16) in reverse order.
inline unsigned reverse_code_bits(unsigned v, unsigned n) {
    static constexpr auto table = [] {
        struct Bytes {
            uint8_t b[256];
        } t{};
        for (unsigned i = 0; i < 256; i++) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; bit++)
                r |= ((i >> bit) & 1u) << (7 - bit);
            t.b[i] = static_cast<uint8_t>(r);
        }
        return t;
    }();
    unsigned r = (unsigned(table.b[v & 0xFF]) << 8) | table.b[(v >> 8) & 0xFF];
    return r >> (16 - n);
}

// Where one code of a prefix code lands in the multi-level tables.
struct CodeShape {
    uint16_t symbol;
    uint8_t length;       // code length in bits
    uint8_t level_start;  // bits decoded by the tables above its table
    uint8_t level_width;  // index width of the table that holds it
    uint16_t reversed;    // the code, first bit in bit 0
};

// Summary of a code as a whole.
struct CodeSummary {
    int result;      // what build_decode_table returns (0, 1 or 2)
    int root_bits;   // its root width; 0 when every length is 0
    int max_length;  // longest code, the unused code space included
    int code_count;  // entries written to the shape array
};

// Lays out the code as build_decode_table would and writes one CodeShape per
// used symbol, in canonical order, into shapes (room for n entries).
// Untrusted: the lengths.
CodeSummary shape_prefix_code(const unsigned *lengths, unsigned n, int wanted_root_bits,
                              CodeShape *shapes);
