// Prefix-code decoding tables: results for complete, incomplete and
// over-subscribed codes, the layout rules, and agreement between the
// multi-level tables and the inflater's packed tables (symbol, length and
// how far a multi-level decode reads) for every bit pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/inflate_code.h"
#include "deflate_bits.h"

namespace {

std::vector<unsigned> fixed_litlen_lengths() {
    std::vector<unsigned> l(288);
    for (unsigned s = 0; s < 288; s++)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

// The 256 literal lengths of the fixed code, without end of block.
std::vector<unsigned> fixed_literal_lengths_only() {
    std::vector<unsigned> l = fixed_litlen_lengths();
    l.resize(256);
    return l;
}

// A complete code with lengths 1..15 and two codes of 16 bits.
std::vector<unsigned> staircase_to_16() {
    std::vector<unsigned> l;
    for (unsigned k = 1; k <= 15; k++)
        l.push_back(k);
    l.push_back(16);
    l.push_back(16);
    return l;
}

// 256 literals of 10 bits, end of block and two lengths of 2 bits: the root
// must shrink to the end-of-block length.
std::vector<unsigned> short_end_of_block() {
    std::vector<unsigned> l(259, 10);
    l[256] = 2;
    l[257] = 2;
    l[258] = 2;
    return l;
}

struct TableCase {
    const char *what;
    std::vector<unsigned> lengths;
    int wanted_bits;
    int expect;
    int expect_root;  // -1: not checked
};

const TableCase table_cases[] = {
    {"all lengths zero", {0, 0, 0, 0}, 9, 0, 0},
    {"two codes of length 1", {1, 1}, 9, 0, 1},
    {"single code of length 1 counts as complete", {0, 1, 0}, 9, 0, 1},
    {"single code of length 2 is incomplete", {2, 0}, 9, 1, 2},
    {"lengths 1,1,1 over-subscribe", {1, 1, 1}, 9, 2, -1},
    {"three codes of length 2 are incomplete", {2, 2, 2}, 9, 1, 2},
    {"complete 1,2,3,3, root clamped to the longest", {1, 2, 3, 3}, 9, 0, 3},
    {"root widened to the shortest length", std::vector<unsigned>(16, 4), 2, 0, 4},
    {"over-subscribed at the longest length", {1, 2, 2, 2}, 9, 2, -1},
    // End of block has 7 bits in the fixed code, so a wider root would
    // straddle it: the root stays at 7 bits even when 9 are wanted.
    {"fixed literal/length code, 9 bits wanted", fixed_litlen_lengths(), 9, 0, 7},
    {"fixed literal lengths alone, 9-bit root",
     fixed_literal_lengths_only(), 9, 1, 9},
    {"fixed literal/length code, 7-bit root", fixed_litlen_lengths(), 7, 0, 7},
    {"16-bit codes below a 9-bit root", staircase_to_16(), 9, 0, 9},
    {"end of block ends at the root's boundary", short_end_of_block(), 9, 0, 2},
    {"a length above 16 is refused", {17, 1}, 9, 2, -1},
};

// walk: decodes a bit pattern (first bit in bit 0) with multi-level tables.
struct Walked {
    int op;
    unsigned value;
    int length;       // bits of the code
    int level_start;  // bits decoded above its table
    int reach;        // bits up to the end of its table
};
Walked walk(const DecodeEntry *table, int root_bits, uint32_t pattern) {
    int w = 0;
    int width = root_bits;
    for (;;) {
        const DecodeEntry &e = table[(pattern >> w) & ((1u << width) - 1)];
        if (e.op >= 33 && e.op <= 48) {
            EXPECT_EQ(e.bits, width);
            table = e.table;
            w += width;
            width = e.op - 32;
            continue;
        }
        return {e.op, e.op == OP_INVALID ? 0u : e.value, w + e.bits, w, w + width};
    }
}

uint32_t reversed_code(unsigned code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> (length - 1 - i)) & 1u) << i;
    return r;
}

TEST(DecodeTable, ResultsAndRootWidths) {
    init_run_state();
    for (const TableCase &c : table_cases) {
        SCOPED_TRACE(c.what);
        DecodeEntry *table = reinterpret_cast<DecodeEntry *>(1);
        int bits = c.wanted_bits;
        unsigned n = static_cast<unsigned>(c.lengths.size());
        int rc = build_decode_table(c.lengths.data(), n, n, nullptr, nullptr, &table, &bits);
        EXPECT_EQ(rc, c.expect);
        if (rc >= 2) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        if (c.expect_root >= 0) {
            EXPECT_EQ(bits, c.expect_root);
        }
        if (bits == 0) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        ASSERT_NE(table, nullptr);
        // Every symbol's canonical code decodes to it.
        auto codes = canonical_codes(c.lengths);
        for (unsigned s = 0; s < n; s++) {
            if (c.lengths[s] == 0)
                continue;
            Walked got = walk(table, bits, reversed_code(codes[s].first, codes[s].second));
            EXPECT_EQ(got.op, s == 256 ? OP_END_OF_BLOCK : OP_LITERAL) << "symbol " << s;
            EXPECT_EQ(got.value, s);
            EXPECT_EQ(got.length, codes[s].second);
        }
        free_decode_table(table);
    }
}

TEST(DecodeTable, LongCodesUseSubTablesAndUnusedSpaceIsNoCode) {
    init_run_state();
    std::vector<unsigned> l = staircase_to_16();
    DecodeEntry *table = nullptr;
    int bits = 9;
    ASSERT_EQ(build_decode_table(l.data(), 17, 17, nullptr, nullptr, &table, &bits), 0);
    // The nine one-bits that start the 10..16-bit codes lead to a sub-table.
    EXPECT_GE(table[511].op, 33);
    EXPECT_LE(table[511].op, 48);
    EXPECT_EQ(table[511].bits, 9);
    free_decode_table(table);

    // An incomplete code: the missing code space decodes to "no code".
    std::vector<unsigned> two = {2, 2, 2};
    ASSERT_EQ(build_decode_table(two.data(), 3, 3, nullptr, nullptr, &table, &bits), 1);
    EXPECT_EQ(walk(table, bits, reversed_code(3, 2)).op, OP_INVALID);
    free_decode_table(table);
    free_decode_table(nullptr);
}

TEST(DecodeTable, BasesAndExtraBitsForNonSimpleSymbols) {
    init_run_state();
    // Symbols 0..1 simple, 2..3 take a base and extra bits; 3 is invalid.
    std::vector<unsigned> l = {2, 2, 2, 2};
    const uint16_t base[] = {100, 200};
    const uint8_t extra[] = {5, 99};
    DecodeEntry *table = nullptr;
    int bits = 9;
    ASSERT_EQ(build_decode_table(l.data(), 4, 2, base, extra, &table, &bits), 0);
    Walked two = walk(table, bits, reversed_code(2, 2));
    EXPECT_EQ(two.op, 5);
    EXPECT_EQ(two.value, 100u);
    EXPECT_EQ(walk(table, bits, reversed_code(3, 2)).op, OP_INVALID);
    free_decode_table(table);
}

// Checks, for every bit pattern, that the packed table gives what the
// multi-level tables give, including how far their decode reads.
void expect_same_decoding(const std::vector<unsigned> &lengths, int wanted_bits, int fast_bits) {
    unsigned n = static_cast<unsigned>(lengths.size());
    DecodeEntry *table = nullptr;
    int bits = wanted_bits;
    int rc = build_decode_table(lengths.data(), n, n, nullptr, nullptr, &table, &bits);
    std::vector<uint32_t> entry(LITLEN_TABLE_SIZE + DISTANCE_TABLE_SIZE);
    std::vector<CodeShape> shapes(n);
    FastCode code;
    code.entry = entry.data();
    int fast_rc = build_fast_code(lengths.data(), n, n, nullptr, nullptr, wanted_bits, fast_bits,
                                  static_cast<unsigned>(entry.size()), &code, shapes.data());
    ASSERT_EQ(fast_rc, rc);
    if (rc >= 2 || table == nullptr)
        return;
    EXPECT_EQ(code.root_bits, bits);
    int max_slack = 0;
    for (uint32_t pattern = 0; pattern < (1u << 15); pattern++) {
        Walked ref = walk(table, bits, pattern);
        unsigned idx = pattern & ((1u << fast_bits) - 1);
        uint32_t e = entry[idx];
        if (e & ENTRY_SUBTABLE) {
            idx = entry_value(e) + ((pattern >> fast_bits) & ((1u << entry_code_length(e)) - 1));
            e = entry[idx];
        }
        if (ref.op == OP_INVALID) {
            ASSERT_TRUE(entry_is_unused(e)) << "pattern " << pattern;
            continue;
        }
        ASSERT_FALSE(entry_is_unused(e)) << "pattern " << pattern;
        if (ref.op == OP_END_OF_BLOCK)
            ASSERT_EQ(e & (ENTRY_EXCEPTIONAL | 0xFFFF0000u), ENTRY_EXCEPTIONAL | (EXCEPTION_END_OF_BLOCK << 16));
        else
            ASSERT_EQ(entry_value(e), ref.value) << "pattern " << pattern;
        ASSERT_EQ(int(entry_code_length(e)), ref.length) << "pattern " << pattern;
        const CodeShape &shape = code_shape_of(code, e, pattern);
        ASSERT_EQ(int(shape.level_start), ref.level_start) << "pattern " << pattern;
        ASSERT_EQ(int(shape.level_start + shape.level_width - shape.length), ref.reach - ref.length)
            << "pattern " << pattern;
        if (ref.reach - ref.length > max_slack)
            max_slack = ref.reach - ref.length;
    }
    EXPECT_LE(max_slack, code.max_slack);
    free_decode_table(table);
}

TEST(DecodeTable, PackedTablesAgreeWithMultiLevelTables) {
    init_run_state();
    expect_same_decoding(fixed_litlen_lengths(), 7, LITLEN_FAST_BITS);
    expect_same_decoding(fixed_litlen_lengths(), 9, LITLEN_FAST_BITS);
    expect_same_decoding(short_end_of_block(), 9, LITLEN_FAST_BITS);
    std::vector<unsigned> stair = staircase_to_16();
    stair.pop_back();
    stair.back() = 15;  // 1..15 and 15: complete within 15 bits
    expect_same_decoding(stair, 9, LITLEN_FAST_BITS);
    expect_same_decoding(stair, 6, DISTANCE_FAST_BITS);

    std::mt19937 gen(12345);
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        unsigned n = 2 + gen() % 287;
        std::vector<unsigned> lengths(n);
        if (round % 2 == 0) {
            // Random lengths: mostly over-subscribed or incomplete.
            for (unsigned &l : lengths)
                l = gen() % 3 == 0 ? 0 : 1 + gen() % 15;
        } else {
            // A complete code: split leaves until there are enough.
            std::vector<unsigned> leaves = {1, 1};
            while (leaves.size() < n) {
                size_t pick = gen() % leaves.size();
                if (leaves[pick] >= 15)
                    continue;
                leaves[pick]++;
                leaves.push_back(leaves[pick]);
            }
            std::shuffle(leaves.begin(), leaves.end(), gen);
            lengths = leaves;
            if (round % 4 == 1 && n > 3)
                lengths[gen() % n] = 0;  // now incomplete
        }
        int wanted = round % 3 == 0 ? 9 : round % 3 == 1 ? 6 : 7;
        expect_same_decoding(lengths, wanted, wanted == 9 ? LITLEN_FAST_BITS : DISTANCE_FAST_BITS);
    }
}

}  // namespace
