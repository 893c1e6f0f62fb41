// explode.cpp: the decompressor of method 6, implode (APPNOTE 5.3): LZ77
// over a 4 KiB or 8 KiB dictionary whose match lengths, distances and,
// optionally, literals are coded with Shannon-Fano trees sent at the start
// of the data.  General-purpose bit 1 selects the 8 KiB dictionary, bit 2
// the literal tree (literals are plain bytes without it).
//
// Trees.  Each tree arrives as a compressed list of code lengths
// (read_tree_lengths).  The codes are the canonical codes of those lengths
// with every bit inverted, so the tables are the ordinary canonical tables
// of build_decode_table and every lookup, also in sub-tables, indexes them
// with the complement of the input bits.
//
// State.  The decoder keeps everything in locals of explode_entry: the bit
// buffer `bits` (next bit in bit 0) with `bit_count` valid bits, the window
// position `pos` in output_window, `remaining` bytes to produce and
// `first_pass` (no window has been handed off yet, so window bytes at or
// after the write position lie before the entry's output and read as
// zeros).  Nothing survives between calls.
//
// Input convention.  Bytes are taken least significant bit first with no
// end test: past the end of the entry's data the byte fetch answers -1,
// which adds eight one bits.  The end shows only afterwards, when the
// bytes actually used are compared with the compressed size: used =
// compressed size - (compressed_left + input_count + whole bytes still in
// the bit buffer).  Every byte fetched past the end lowers compressed_left
// by one and adds eight bits to the buffer, so the count does not depend
// on how far ahead the buffer is filled: it is always the number of bytes
// holding the bits consumed, rounded up.  That lets the loop fill the
// buffer eight bytes at a time.
//
// Past the end of the data every bit reads as one, so each symbol from
// there on is a literal (flag bit 1) of one fixed byte and bit cost: 0xFF
// in 9 bits without a literal tree, else the symbol of the all-zero
// lookup index.  Once the buffer holds nothing but such filler the rest of
// the entry is known without decoding it, and it is nothing the data
// hold: at most one window of it is produced (the entry fails for the
// overrun anyway), and the used count is worked out for all of it, so
// that the message tells what the whole declared size would need.
//
// The output ends at the declared size exactly: a match that reaches past
// it is cut there, and the bits left over show as unused data.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"

namespace {

// APPNOTE 5.3.7: 64 symbols per length and distance tree; the last length
// symbol takes 8 more bits.
constexpr unsigned TREE_SYMBOLS = 64;
constexpr unsigned LITERAL_SYMBOLS = 256;
constexpr unsigned LONG_LENGTH_SYMBOL = 63;
constexpr uint8_t LONG_LENGTH_EXTRA_BITS = 8;

constexpr uint16_t GENERAL_FLAG_8K_DICTIONARY = 0x0002;
constexpr uint16_t GENERAL_FLAG_LITERAL_TREE = 0x0004;

// Root widths of the three tables; the distance table gets one more bit
// for long entries, where building it costs little against the decoding.
constexpr int LITERAL_ROOT_BITS = 9;
constexpr int LENGTH_ROOT_BITS = 7;
constexpr int DISTANCE_ROOT_BITS = 7;
constexpr int DISTANCE_ROOT_BITS_LONG = 8;
constexpr off64 LONG_ENTRY_BYTES = 200000;

// The most bits one symbol takes: a match with flag (1), low distance
// bits (7), distance code (16), length code (16) and extra length (8).
constexpr int SYMBOL_BITS_MAX = 48;
// Filler bytes produced at most once the data are used up.
constexpr uint64_t FILLER_OUTPUT_MAX = WINDOW_SIZE;

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;

struct ExplodeTables {
    DecodeEntry *literal = nullptr;
    DecodeEntry *length = nullptr;
    DecodeEntry *distance = nullptr;
    int literal_bits = LITERAL_ROOT_BITS;
    int length_bits = LENGTH_ROOT_BITS;
    int distance_bits = DISTANCE_ROOT_BITS;
    ~ExplodeTables() {
        free_decode_table(literal);
        free_decode_table(length);
        free_decode_table(distance);
    }
};

// read_and_build: reads one tree description of count symbols and builds
// its table.  Returns 0, 4 for a malformed description, 1 for an
// incomplete code (nothing kept), 2 over-subscribed, 3 out of memory.
int read_and_build(unsigned count, unsigned simple_count, const uint16_t *bases,
                   const uint8_t *extra, DecodeEntry **table, int *root_bits) {
    unsigned lengths[LITERAL_SYMBOLS];
    int rc = read_tree_lengths(lengths, count);
    if (rc != 0)
        return rc;
    rc = build_decode_table(lengths, count, simple_count, bases, extra, table, root_bits);
    if (rc == 1) {
        // An incomplete tree could decode, but no implode compressor makes
        // one: it is taken for damage.
        free_decode_table(*table);
        *table = nullptr;
    }
    return rc;
}

inline uint64_t load_le64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only, as the rest of the program
}

// One table lookup on the inverted bits, following sub-table links.
// Consumes the code's bits; returns its slot (op OP_INVALID for no code).
inline const DecodeEntry *decode_symbol(const DecodeEntry *table, int root_bits, uint64_t &bits,
                                        int &bit_count) {
    const DecodeEntry *e = &table[~bits & low_bit_masks[root_bits]];
    while (e->op > OP_LITERAL && e->op < OP_INVALID) {
        bits >>= e->bits;
        bit_count -= e->bits;
        e = &e->table[~bits & low_bit_masks[e->op - 32]];
    }
    bits >>= e->bits;
    bit_count -= e->bits;
    return e;
}

// Filler: the literal that all-one input bits decode to, with its cost.
struct Filler {
    unsigned char byte;
    unsigned bits;   // flag bit included
    bool valid;      // the literal table has a symbol there
};

Filler filler_literal(const ExplodeTables &t) {
    if (t.literal == nullptr)
        return {0xFF, 9, true};
    uint64_t ones = ~uint64_t(0);
    int count = 64;
    const DecodeEntry *e = decode_symbol(t.literal, t.literal_bits, ones, count);
    if (e->op != OP_LITERAL)
        return {0, 0, false};
    return {static_cast<unsigned char>(e->value), static_cast<unsigned>(1 + 64 - count), true};
}

}  // namespace

// read_tree_lengths: reads one compressed tree description (a byte t,
// then t + 1 bytes each giving (b >> 4) + 1 symbols of length (b & 15) + 1)
// into count code lengths.  Returns 0, or 4 when the described symbols do
// not add up to count.  Untrusted: every byte; past the end of the data the
// byte fetch's -1 reads as 0xFF, like the bits after it.
int read_tree_lengths(unsigned *lengths, unsigned count) {
    unsigned bytes = static_cast<unsigned>(fetch_input_byte() & 0xFF) + 1;
    unsigned filled = 0;
    for (unsigned i = 0; i < bytes; i++) {
        unsigned b = static_cast<unsigned>(fetch_input_byte() & 0xFF);
        unsigned symbols = (b >> 4) + 1;
        unsigned length = (b & 0x0F) + 1;
        if (symbols > count - filled)
            return 4;
        for (unsigned k = 0; k < symbols; k++)
            lengths[filled++] = length;
    }
    return filled == count ? 0 : 4;
}

// explode_entry: decompresses the current implode entry into output_window,
// handing off every full window and the rest at the end.  Returns 0; 1 for
// a code that decodes to nothing or an incomplete tree; 2 over-subscribed
// tree; 3 out of memory; 4 malformed tree description; 5 when the data
// were not used up exactly (compressed_used then holds the bytes needed),
// also after the output met the declared size of the central header;
// OUTPUT_PAST_DECLARED_SIZE when it met it and the data fit this header's
// size exactly; another hand-off result (50 or more).  Untrusted: the
// entry's data, its flag bits and its sizes.  Leaves compressed_used (on
// result 5).
int explode_entry() {
    const LocalHeader &header = work.local_header;
    const bool big_dictionary = (header.general_flags & GENERAL_FLAG_8K_DICTIONARY) != 0;
    const bool literal_tree = (header.general_flags & GENERAL_FLAG_LITERAL_TREE) != 0;

    ExplodeTables t;
    if (work.compressed_left + work.input_count > LONG_ENTRY_BYTES)
        t.distance_bits = DISTANCE_ROOT_BITS_LONG;

    uint16_t length_bases[TREE_SYMBOLS];
    uint8_t length_extra[TREE_SYMBOLS];
    uint16_t distance_bases[TREE_SYMBOLS];
    uint8_t distance_extra[TREE_SYMBOLS];
    const unsigned min_match = literal_tree ? 3 : 2;
    const unsigned distance_step = big_dictionary ? 128 : 64;
    for (unsigned i = 0; i < TREE_SYMBOLS; i++) {
        length_bases[i] = static_cast<uint16_t>(i + min_match);
        length_extra[i] = i == LONG_LENGTH_SYMBOL ? LONG_LENGTH_EXTRA_BITS : 0;
        distance_bases[i] = static_cast<uint16_t>(distance_step * i + 1);
        distance_extra[i] = 0;
    }
    int rc = 0;
    if (literal_tree) {
        rc = read_and_build(LITERAL_SYMBOLS, LITERAL_SYMBOLS, nullptr, nullptr, &t.literal,
                            &t.literal_bits);
        if (rc != 0)
            return rc;
    }
    rc = read_and_build(TREE_SYMBOLS, 0, length_bases, length_extra, &t.length, &t.length_bits);
    if (rc != 0)
        return rc;
    rc = read_and_build(TREE_SYMBOLS, 0, distance_bases, distance_extra, &t.distance,
                        &t.distance_bits);
    if (rc != 0)
        return rc;

    const int low_distance_bits = big_dictionary ? 7 : 6;
    const uint64_t low_distance_mask = low_bit_masks[low_distance_bits];
    unsigned char *const window = work.output_window;
    uint64_t remaining = header.uncompressed_size;
    uint64_t bits = 0;
    int bit_count = 0;
    unsigned pos = 0;
    bool first_pass = true;
    // Bytes fetched past the end of the data (each -1 of the byte fetch).
    uint64_t filler_bytes = 0;
    // Set when the output met the size the entry declares elsewhere (its
    // central header): decoding goes on to this header's size without
    // output, so that unused or missing data still show as such.
    bool output_stopped = false;
    auto hand_off = [&output_stopped](unsigned n) {
        if (output_stopped)
            return 0;
        int handed = hand_off_window(n);
        output_stopped = handed == OUTPUT_PAST_DECLARED_SIZE;
        return output_stopped ? 0 : handed;
    };

    while (remaining > 0) {
        // Fill the buffer for one whole symbol.  Eight bytes at a time
        // while the input buffer has them; the bits that such a load puts
        // above bit_count are those of the next bytes, which the next load
        // puts there again.
        if (bit_count < SYMBOL_BITS_MAX) {
            if (work.input_count >= 8) {
                bits |= load_le64(work.input_ptr) << bit_count;
                int take = (63 - bit_count) >> 3;
                work.input_ptr += take;
                work.input_count -= take;
                bit_count += take * 8;
            } else {
                do {
                    int byte = fetch_input_byte();
                    if (byte < 0) {
                        byte = 0xFF;
                        filler_bytes++;
                    }
                    bits |= static_cast<uint64_t>(byte) << bit_count;
                    bit_count += 8;
                } while (bit_count < SYMBOL_BITS_MAX);
                // Nothing but filler left: the rest of the entry is known.
                if (static_cast<uint64_t>(bit_count) <= filler_bytes * 8)
                    break;
            }
        }

        if (bits & 1) {
            bits >>= 1;
            bit_count -= 1;
            unsigned char literal;
            if (t.literal != nullptr) {
                const DecodeEntry *e = decode_symbol(t.literal, t.literal_bits, bits, bit_count);
                if (e->op != OP_LITERAL)
                    return 1;
                literal = static_cast<unsigned char>(e->value);
            } else {
                literal = static_cast<unsigned char>(bits);
                bits >>= 8;
                bit_count -= 8;
            }
            window[pos++] = literal;
            remaining--;
            if (pos == WINDOW_SIZE) {
                rc = hand_off(WINDOW_SIZE);
                if (rc != 0)
                    return rc;
                pos = 0;
                first_pass = false;
            }
            continue;
        }

        // A match: low distance bits, distance code, length code.
        bits >>= 1;
        bit_count -= 1;
        unsigned distance = static_cast<unsigned>(bits & low_distance_mask);
        bits >>= low_distance_bits;
        bit_count -= low_distance_bits;
        const DecodeEntry *e = decode_symbol(t.distance, t.distance_bits, bits, bit_count);
        if (e->op == OP_INVALID)
            return 1;
        distance += e->value;
        e = decode_symbol(t.length, t.length_bits, bits, bit_count);
        if (e->op == OP_INVALID)
            return 1;
        unsigned length = e->value;
        if (e->op == LONG_LENGTH_EXTRA_BITS) {
            length += static_cast<unsigned>(bits & 0xFF);
            bits >>= 8;
            bit_count -= 8;
        }
        if (length > remaining)
            length = static_cast<unsigned>(remaining);
        remaining -= length;

        if (distance <= pos && pos + length + 8 <= WINDOW_SIZE) {
            // The source lies wholly before the destination in this window.
            unsigned char *dst = window + pos;
            const unsigned char *src = dst - distance;
            if (distance >= 8) {
                for (unsigned done = 0; done < length; done += 8)
                    std::memcpy(dst + done, src + done, 8);
            } else {
                for (unsigned k = 0; k < length; k++)
                    dst[k] = src[k];
            }
            pos += length;
            continue;
        }
        // Careful copy: the source wraps round the window end, or lies
        // before the entry's output, or the destination reaches the end.
        for (unsigned k = 0; k < length; k++) {
            unsigned from = (pos - distance) & WINDOW_MASK;
            window[pos] = first_pass && from >= pos ? 0 : window[from];
            if (++pos == WINDOW_SIZE) {
                rc = hand_off(WINDOW_SIZE);
                if (rc != 0)
                    return rc;
                pos = 0;
                first_pass = false;
            }
        }
    }

    // Over the end of the data: every further symbol is the filler literal.
    uint64_t filler_symbols = 0;
    if (remaining > 0) {
        Filler filler = filler_literal(t);
        if (!filler.valid)
            return 1;
        filler_symbols = remaining;
        uint64_t produce = remaining < FILLER_OUTPUT_MAX ? remaining : FILLER_OUTPUT_MAX;
        if (output_stopped)
            produce = 0;
        while (produce > 0) {
            unsigned room = WINDOW_SIZE - pos;
            unsigned piece = produce < room ? static_cast<unsigned>(produce) : room;
            std::memset(window + pos, filler.byte, piece);
            pos += piece;
            produce -= piece;
            if (pos == WINDOW_SIZE) {
                rc = hand_off(WINDOW_SIZE);
                if (rc != 0)
                    return rc;
                pos = 0;
            }
        }
        // The bits those symbols take, as if read from the buffer: the
        // used count grows by the bytes they span beyond what is held.
        unsigned __int128 wanted = static_cast<unsigned __int128>(filler_symbols) * filler.bits;
        unsigned __int128 held = static_cast<unsigned>(bit_count);
        unsigned __int128 more_bytes = wanted > held ? (wanted - held + 7) / 8 : 0;
        unsigned __int128 left_bits = held + more_bytes * 8 - wanted;
        constexpr unsigned __int128 LIMIT = static_cast<unsigned __int128>(INT64_MAX) / 2;
        if (more_bytes > LIMIT)
            more_bytes = LIMIT;
        work.compressed_left -= static_cast<off64>(more_bytes);
        bit_count = static_cast<int>(left_bits);
    }

    if (pos > 0) {
        rc = hand_off(pos);
        if (rc != 0)
            return rc;
    }

    off64 unused = work.compressed_left + work.input_count + (bit_count >> 3);
    if (unused != 0) {
        work.compressed_used = static_cast<off64>(header.compressed_size) - unused;
        return 5;
    }
    return output_stopped ? OUTPUT_PAST_DECLARED_SIZE : 0;
}
