// decode_table.cpp: multi-level lookup tables for canonical prefix codes
// (RFC 1951 section 3.2.2 gives the canonical code assignment).
//
// A build first counts the codes of each length and checks the code space
// (over-subscribed and incomplete codes give different results), then sorts
// the symbols by length and walks the codes in canonical order.  The root
// table is indexed by the first bits of a code; a code longer than a table
// continues in a sub-table linked from the slot of its prefix.  Unused code
// space is treated as codes of the longest length that lead to "no code"
// slots.  Two details decide the layout and therefore how many bits a
// decoder asks for: a new table is made only as wide as the codes that will
// fill it need (never wider than the wanted root width), and no table may
// straddle the end-of-block code's length, so that end of block always ends
// exactly at a table boundary and a decoder never asks for bits beyond it.
//
// The same walk also runs without allocating (shape_prefix_code) to tell the
// inflater, which decodes with its own packed tables, on which level every
// code would be found.
//
// Worst case: the root table has at most 2^16 slots; every further table
// holds at least one code, so a build allocates at most MAX_CODES + 1
// tables, each at most 2^16 + 1 slots.

#include <cstdlib>

#include "codecs/code_shape.h"
#include "codecs/codecs.h"

const uint32_t low_bit_masks[17] = {0,     1,     3,     7,     15,    31,
                                    63,    127,   255,   511,   1023,  2047,
                                    4095,  8191,  16383, 32767, 65535};

namespace {

constexpr int MAX_LEVELS = MAX_CODE_BITS + 1;

// Header slot of a table: the slot before the table's first slot.
DecodeEntry *table_header(DecodeEntry *table) { return table - 1; }

// sub_table_width: the index width of the table opened for a code of
// length k whose first w bits the tables above decode, with a codes of
// length k still to place.  Starts at k - w; when too few codes of this
// length fill such a table, it is widened while the longer codes would
// still fill it, up to root_bits and kmax - w; a table never reaches past
// the end-of-block code's length from before it.  The walk that builds
// the tables and the one that only shapes the code share it, so that both
// lay a code out alike.
static int sub_table_width(const unsigned *count, int k, unsigned a, int w, int kmax,
                           int root_bits, int eob_length) {
    int z = root_bits < kmax - w ? root_bits : kmax - w;
    int j = k - w;
    if ((1u << j) > a) {
        unsigned f = (1u << j) - a;
        int x = k;
        if (j < z) {
            for (;;) {
                j++;
                if (j >= z)
                    break;
                f <<= 1;
                x++;
                if (f <= count[x])
                    break;
                f -= count[x];
            }
        }
    }
    if (w < eob_length && eob_length < w + j)
        j = eob_length - w;
    return j;
}

// walk_prefix_code: builds the tables.  Returns 0..3 as build_decode_table
// and fills *summary.
int walk_prefix_code(const unsigned *lengths, unsigned n, unsigned simple_count,
                     const uint16_t *base_values, const uint8_t *extra_bits,
                     DecodeEntry **out_table, int wanted_root_bits, CodeSummary *summary) {
    summary->result = 0;
    summary->root_bits = 0;
    summary->max_length = 0;
    summary->code_count = 0;
    *out_table = nullptr;

    // Count the codes of each length.  Lengths above 16 cannot be placed.
    unsigned count[MAX_CODE_BITS + 1] = {};
    for (unsigned s = 0; s < n; s++) {
        if (lengths[s] > MAX_CODE_BITS) {
            summary->result = 2;
            return 2;
        }
        count[lengths[s]]++;
    }
    if (count[0] == n)
        return 0;

    int kmin = 1;
    while (count[kmin] == 0)
        kmin++;
    int kmax = MAX_CODE_BITS;
    while (count[kmax] == 0)
        kmax--;
    int root_bits = wanted_root_bits;
    if (root_bits < kmin)
        root_bits = kmin;
    if (root_bits > kmax)
        root_bits = kmax;

    // Check the code space: y counts the free codes of the current length.
    int64_t y = int64_t(1) << kmin;
    for (int j = kmin; j < kmax; j++) {
        y -= count[j];
        if (y < 0) {
            summary->result = 2;
            return 2;
        }
        y *= 2;
    }
    y -= count[kmax];
    if (y < 0) {
        summary->result = 2;
        return 2;
    }
    unsigned used_codes = n - count[0];
    // The free space becomes codes of the longest length ("no code" slots).
    count[kmax] += static_cast<unsigned>(y);

    // Sort the used symbols by length, keeping symbol order within a length.
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (int k = 1; k <= MAX_CODE_BITS; k++)
        offset[k + 1] = offset[k] + (k == kmax ? count[k] - static_cast<unsigned>(y) : count[k]);
    unsigned sorted[MAX_CODES];
    for (unsigned s = 0; s < n; s++)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = s;

    // End of block must end at a table boundary; alphabets without symbol
    // 256 use 16, which no table can straddle.
    int eob_length = n > 256 ? static_cast<int>(lengths[256]) : 16;

    DecodeEntry *level_table[MAX_LEVELS] = {};
    int level_width[MAX_LEVELS] = {};
    unsigned level_link[MAX_LEVELS] = {};
    DecodeEntry *first_table = nullptr;
    DecodeEntry *last_table = nullptr;
    int h = -1;           // current level; -1 is the virtual level of width 0
    int w = 0;            // bits decoded by the tables above the current one
    unsigned code = 0;    // current code, bit-reversed
    unsigned next = 0;    // next sorted symbol

    for (int k = kmin; k <= kmax; k++) {
        for (unsigned a = count[k]; a > 0; a--) {
            // Open tables until this code fits the current one.
            while (k > w + (h < 0 ? 0 : level_width[h])) {
                w += h < 0 ? 0 : level_width[h];
                h++;
                int j = sub_table_width(count, k, a, w, kmax, root_bits, eob_length);
                level_width[h] = j;
                level_link[h] = code & low_bit_masks[w];
                {
                    size_t slots = (size_t(1) << j) + 1;
                    DecodeEntry *block =
                        static_cast<DecodeEntry *>(std::calloc(slots, sizeof(DecodeEntry)));
                    if (block == nullptr) {
                        free_decode_table(first_table);
                        return 3;
                    }
                    DecodeEntry *table = block + 1;
                    table_header(table)->table = nullptr;
                    if (last_table == nullptr)
                        first_table = table;
                    else
                        table_header(last_table)->table = table;
                    last_table = table;
                    level_table[h] = table;
                    if (h > 0) {
                        int parent_width = level_width[h - 1];
                        DecodeEntry &link =
                            level_table[h - 1][(code & low_bit_masks[w]) >> (w - parent_width)];
                        link.op = static_cast<uint8_t>(32 + j);
                        link.bits = static_cast<uint8_t>(parent_width);
                        link.table = table;
                    }
                }
            }

            // The slot of this code.
            DecodeEntry slot;
            slot.bits = static_cast<uint8_t>(k - w);
            slot.table = nullptr;
            if (next >= used_codes) {
                slot.op = OP_INVALID;
                slot.value = 0;
            } else {
                unsigned s = sorted[next++];
                if (s < simple_count) {
                    slot.op = s == 256 ? OP_END_OF_BLOCK : OP_LITERAL;
                    slot.value = static_cast<uint16_t>(s);
                } else {
                    slot.op = extra_bits[s - simple_count];
                    slot.value = base_values[s - simple_count];
                }
            }
            unsigned step = 1u << (k - w);
            unsigned end = 1u << level_width[h];
            for (unsigned idx = code >> w; idx < end; idx += step)
                level_table[h][idx] = slot;

            // Next code in bit-reversed order.
            unsigned bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            // Close the tables that this code's prefix no longer reaches.
            while (h > 0 && (code & low_bit_masks[w]) != level_link[h]) {
                h--;
                w -= level_width[h];
            }
        }
    }
    summary->root_bits = level_width[0];
    summary->max_length = kmax;
    summary->code_count = static_cast<int>(used_codes);
    // A single code of length 1 counts as complete although half the code
    // space is unused: such codes occur in valid streams (one distance code).
    summary->result = (y != 0 && kmax != 1) ? 1 : 0;
    *out_table = first_table;
    return summary->result;
}

}  // namespace

int build_decode_table(const unsigned *lengths, unsigned n, unsigned simple_count,
                       const uint16_t *base_values, const uint8_t *extra_bits,
                       DecodeEntry **out_table, int *in_out_bits) {
    DecodeEntry *table = nullptr;
    CodeSummary summary;
    int rc = walk_prefix_code(lengths, n, simple_count, base_values, extra_bits, &table,
                              *in_out_bits, &summary);
    if (rc >= 2) {
        *out_table = nullptr;
        return rc;
    }
    *out_table = table;
    *in_out_bits = summary.root_bits;
    return rc;
}

void free_decode_table(DecodeEntry *table) {
    while (table != nullptr) {
        DecodeEntry *next = table_header(table)->table;
        std::free(table_header(table));
        table = next;
    }
}

// shape_prefix_code: the same layout as the walk above, computed faster:
// codes that fit the root table sit on level 0 with their canonical code,
// and the level walk runs only from the first longer code on.  The unit
// tests compare it with the tables of build_decode_table.
CodeSummary shape_prefix_code(const unsigned *lengths, unsigned n, int wanted_root_bits,
                              CodeShape *shapes) {
    CodeSummary summary = {0, 0, 0, 0};
    // The symbols are taken as four quarters, each counted into its own
    // table, so that runs of equal lengths do not wait on one counter (the
    // last quarter also takes the 0 to 3 symbols left over); a length above
    // 16 lands in the spare slots and is caught below.
    uint16_t partial[4][32] = {};
    unsigned too_long = 0;
    const unsigned quarter = n / 4;
    for (unsigned at = 0; at < quarter; at++) {
        unsigned l0 = lengths[at], l1 = lengths[quarter + at];
        unsigned l2 = lengths[2 * quarter + at], l3 = lengths[3 * quarter + at];
        too_long |= l0 | l1 | l2 | l3;
        partial[0][l0 & 31]++;
        partial[1][l1 & 31]++;
        partial[2][l2 & 31]++;
        partial[3][l3 & 31]++;
    }
    for (unsigned at = 4 * quarter; at < n; at++) {
        too_long |= lengths[at];
        partial[3][lengths[at] & 31]++;
    }
    if (too_long > MAX_CODE_BITS) {
        for (unsigned t = 0; t < n; t++)
            if (lengths[t] > MAX_CODE_BITS) {
                summary.result = 2;
                return summary;
            }
    }
    unsigned count[MAX_CODE_BITS + 1];
    for (int k = 0; k <= MAX_CODE_BITS; k++)
        count[k] = unsigned(partial[0][k]) + partial[1][k] + partial[2][k] + partial[3][k];
    if (count[0] == n)
        return summary;
    int kmin = 1;
    while (count[kmin] == 0)
        kmin++;
    int kmax = MAX_CODE_BITS;
    while (count[kmax] == 0)
        kmax--;
    int root_bits = wanted_root_bits < kmin ? kmin : wanted_root_bits > kmax ? kmax : wanted_root_bits;
    int64_t y = int64_t(1) << kmin;
    for (int j = kmin; j < kmax; j++) {
        y -= count[j];
        if (y < 0) {
            summary.result = 2;
            return summary;
        }
        y *= 2;
    }
    y -= count[kmax];
    if (y < 0) {
        summary.result = 2;
        return summary;
    }
    unsigned used_codes = n - count[0];

    // Canonical order: the next index of each length, and what turns an
    // index into its code (most significant bit first): the first code of
    // the length minus the first index, modulo 2^32.
    unsigned offset[MAX_CODE_BITS + 2];
    unsigned index_to_code[MAX_CODE_BITS + 1];
    offset[0] = used_codes;  // not used: symbols of length 0 are skipped
    index_to_code[0] = 0;
    offset[1] = 0;
    unsigned code_value = 0;
    for (int k = 1; k <= MAX_CODE_BITS; k++) {
        offset[k + 1] = offset[k] + count[k];
        code_value = (code_value + (k > 1 ? count[k - 1] : 0)) << 1;
        index_to_code[k] = code_value - offset[k];
    }
    // The quarters are placed side by side, each from its own next index
    // per length: the codes of a length in the quarters before it come
    // first.
    unsigned next_index[4][MAX_CODE_BITS + 1];
    for (int k = 0; k <= MAX_CODE_BITS; k++) {
        next_index[0][k] = offset[k];
        next_index[1][k] = next_index[0][k] + partial[0][k];
        next_index[2][k] = next_index[1][k] + partial[1][k];
        next_index[3][k] = next_index[2][k] + partial[2][k];
    }
    auto place = [&](unsigned part, unsigned symbol) {
        unsigned k = lengths[symbol];
        if (k == 0)
            return;  // unused symbols come in runs: a well-predicted test
        unsigned index = next_index[part][k]++;
        CodeShape &shape = shapes[index];
        shape.symbol = static_cast<uint16_t>(symbol);
        shape.length = static_cast<uint8_t>(k);
        shape.reversed = static_cast<uint16_t>(reverse_code_bits(index + index_to_code[k], k));
    };
    for (unsigned at = 0; at < quarter; at++) {
        place(0, at);
        place(1, quarter + at);
        place(2, 2 * quarter + at);
        place(3, 3 * quarter + at);
    }
    for (unsigned at = 4 * quarter; at < n; at++)
        place(3, at);

    // The unused space counts as codes of the longest length.
    count[kmax] += static_cast<unsigned>(y);
    int eob_length = n > 256 ? static_cast<int>(lengths[256]) : 16;

    // Width of the root table, opened for the first code (length kmin).
    int j = kmin;
    {
        unsigned a = count[kmin];
        int z = root_bits;
        if ((1u << j) > a) {
            unsigned f = (1u << j) - a;
            int x = kmin;
            if (j < z) {
                for (;;) {
                    j++;
                    if (j >= z)
                        break;
                    f <<= 1;
                    x++;
                    if (f <= count[x])
                        break;
                    f -= count[x];
                }
            }
        }
        if (0 < eob_length && eob_length < j)
            j = eob_length;
    }
    summary.root_bits = j;
    summary.max_length = kmax;
    summary.code_count = static_cast<int>(used_codes);
    summary.result = (y != 0 && kmax != 1) ? 1 : 0;

    unsigned first_long = 0;
    while (first_long < used_codes && shapes[first_long].length <= j) {
        shapes[first_long].level_start = 0;
        shapes[first_long].level_width = static_cast<uint8_t>(j);
        first_long++;
    }
    if (first_long == used_codes)
        return summary;

    // The level walk from the first code that does not fit the root, with
    // the root as the open table (no sub-table has been opened before).
    // Codes of one length that share a table are consecutive: the table
    // holds the codes (most significant bit first) that agree in their first
    // w bits, a run of up to 2^(k - w) codes.  Such a run is placed at once;
    // the tables are opened before its first code and closed after its last
    // one exactly as the walk above does code by code.
    int level_width[MAX_LEVELS] = {j};
    unsigned level_link[MAX_LEVELS] = {0};
    int h = 0;
    int w = 0;
    unsigned code = shapes[first_long].reversed;
    unsigned next = first_long;
    for (int k = shapes[first_long].length; k <= kmax && next < used_codes; k++) {
        // Every code of this length is still to be placed: the ones before
        // first_long are shorter.
        unsigned a = count[k];
        while (a > 0 && next < used_codes) {
            while (k > w + level_width[h]) {
                w += level_width[h];
                h++;
                int width = sub_table_width(count, k, a, w, kmax, root_bits, eob_length);
                level_width[h] = width;
                level_link[h] = code & low_bit_masks[w];
            }
            unsigned value = reverse_code_bits(code, static_cast<unsigned>(k));
            unsigned span = 1u << (k - w);
            unsigned run = span - (value & (span - 1));
            if (run > a)
                run = a;
            if (run > used_codes - next)
                run = used_codes - next;
            uint8_t start = static_cast<uint8_t>(w);
            uint8_t width = static_cast<uint8_t>(level_width[h]);
            for (unsigned r = 0; r < run; r++) {
                shapes[next + r].level_start = start;
                shapes[next + r].level_width = width;
            }
            next += run;
            a -= run;
            // The code after the run; past the last code of the length it
            // wraps to 0, as the bit-reversed increment does.
            code = reverse_code_bits((value + run) & ((1u << k) - 1), static_cast<unsigned>(k));
            while (h > 0 && (code & low_bit_masks[w]) != level_link[h]) {
                h--;
                w -= level_width[h];
            }
        }
    }
    return summary;
}
