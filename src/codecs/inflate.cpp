// inflate.cpp: the deflate decompressor (RFC 1951) for method 8 and its
// 64 KiB-window variant deflate64 for method 9 (APPNOTE 4.4.5).
//
// State.  Between the blocks of one entry the decoder keeps an Inflater on
// the stack: the bit buffer `bits` (first unused bit in bit 0), `bit_count`
// (bits held there), `ref_count` and `pos` (next write position in
// output_window, 0..65535).  inflate_entry clears them and stores them into
// work.inflate_bits, work.inflate_bit_count and work.inflate_window_pos when it
// returns.  The window is output_window itself, so that a distance beyond
// the data produced so far copies whatever the window holds.
//
// Input convention.  Bits are taken least significant first.  To "need" n
// bits, bytes are read one at a time until n bits are held; at the end of
// the input the missing bits read as zeros, and a need fails (invalid data,
// result 1) only when more bits were already dropped than the input had.
// How many bytes that convention reads is observable (the input position
// after the entry, where a data descriptor is looked for), so ref_count
// holds exactly the bit count the convention would have; bit_count may be
// larger by whole bytes that were taken from the current input buffer ahead
// of time.  Those bytes are handed back when inflate_entry returns, and no
// refill of the input buffer is ever made while such bytes are held.
//
// How far the convention reads depends on the multi-level tables of
// build_decode_table: a code is found by asking for the root width first
// and then for each sub-table's width.  The packed tables record, per code,
// the reach of those requests (see inflate_code.h), so the careful decoder
// below asks for exactly the same bits, and the fast loop, which reads
// whole words, works out afterwards how far the convention would have read.
//
// Two loops decode a block.  decode_symbol_careful and its callers follow
// the convention step by step and handle the input's end, buffer refills
// and the window's end.  decode_fast runs while plenty of input is buffered
// and the window has room for the longest match; it falls back to the
// careful path for everything unusual (invalid codes, deflate64's long
// matches) so that both always produce the same output and results.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/inflate_code.h"
#include "codecs/inflate_tables.h"
#include "console/console.h"

namespace {

struct Inflater {
    uint64_t bits;      // unused bits; nothing is set above bit_count
    int bit_count;      // bits held; negative once more was dropped than read
    int ref_count;      // bits the byte-at-a-time convention would hold
    unsigned pos;       // next write position in output_window
};

struct LitLenTable {
    FastCode code;
    uint32_t entry[LITLEN_TABLE_SIZE];
    CodeShape shapes[MAX_LITLEN_CODES];
};
struct DistanceTable {
    FastCode code;
    uint32_t entry[DISTANCE_TABLE_SIZE];
    CodeShape shapes[MAX_DISTANCE_CODES];
};
struct CodeLengthTable {
    FastCode code;
    uint32_t entry[CODE_LENGTH_TABLE_SIZE];
    CodeShape shapes[CODE_LENGTH_CODES];
};

// Tables and lengths of the dynamic block being decoded; one heap block per
// entry, made at the first dynamic block and freed when the entry ends.
struct DynamicWork {
    unsigned lengths[MAX_LITLEN_CODES + MAX_DISTANCE_CODES];
    unsigned code_length_lengths[CODE_LENGTH_CODES];
    LitLenTable litlen;
    DistanceTable distance;
    CodeLengthTable code_lengths;
};

constexpr unsigned WINDOW = WINDOW_SIZE;

#define ORTEX_ALWAYS_INLINE inline __attribute__((always_inline))

// ---- Bit input ----

// need_bits_slow: reads bytes until the convention holds n bits.  Returns
// false when the input has ended and more bits were dropped than it had.
bool need_bits_slow(Inflater &s, int n) {
    while (s.ref_count < n) {
        if (s.bit_count - s.ref_count >= 8) {  // a byte already taken ahead
            s.ref_count += 8;
            continue;
        }
        int byte = fetch_input_byte();
        if (byte < 0)
            return s.ref_count >= 0;  // the missing bits read as zeros
        if (s.bit_count < 0)
            return false;             // no byte can follow the input's end
        s.bits |= uint64_t(byte) << s.bit_count;
        s.bit_count += 8;
        s.ref_count += 8;
    }
    return true;
}

// need_bits: the convention's request for n bits.  Bytes already taken
// ahead (bit_count - ref_count is a whole number of bytes) are counted in
// whole bytes without looking at the input.
inline bool need_bits(Inflater &s, int n) {
    if (s.ref_count >= n)
        return true;
    if (s.bit_count >= n) {
        s.ref_count += (n - s.ref_count + 7) & ~7;
        return true;
    }
    return need_bits_slow(s, n);
}

// need_bits_local: need_bits on a local copy t of the state home; the
// slow path works on home and the result is copied back.
inline bool need_bits_local(Inflater &t, Inflater &home, int n) {
    if (t.ref_count >= n)
        return true;
    if (t.bit_count >= n) {
        t.ref_count += (n - t.ref_count + 7) & ~7;
        return true;
    }
    home = t;
    bool ok = need_bits_slow(home, n);
    t = home;
    return ok;
}

// The low n bits (n <= 16); bits beyond the input's end are zeros.
inline unsigned peek_bits(const Inflater &s, unsigned n) {
    return unsigned(s.bits) & low_bit_masks[n];
}

inline void drop_bits(Inflater &s, unsigned n) {
    s.bits >>= n;
    s.bit_count -= static_cast<int>(n);
    s.ref_count -= static_cast<int>(n);
}

ORTEX_ALWAYS_INLINE uint64_t load_le64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// take_ahead: moves bytes of the current input buffer into the bit buffer
// (until it holds 56 to 63 bits) without counting them as read by the
// convention.  Never refills.
inline void take_ahead(Inflater &s) {
    if (s.bit_count < 0 || s.bit_count > 55)
        return;
    unsigned bit_count = static_cast<unsigned>(s.bit_count);
    if (work.input_count >= 8) {
        unsigned bytes = (63 - bit_count) >> 3;
        uint64_t word = load_le64(work.input_ptr) & ((uint64_t(1) << (8 * bytes)) - 1);
        s.bits |= word << bit_count;
        work.input_ptr += bytes;
        work.input_count -= static_cast<int>(bytes);
        s.bit_count = static_cast<int>(bit_count + 8 * bytes);
        return;
    }
    while (s.bit_count <= 55 && work.input_count > 0) {
        s.bits |= uint64_t(*work.input_ptr++) << s.bit_count;
        work.input_count--;
        s.bit_count += 8;
    }
}

// ---- Window output ----

ORTEX_ALWAYS_INLINE void store64(unsigned char *p, uint64_t v) { std::memcpy(p, &v, 8); }
ORTEX_ALWAYS_INLINE uint64_t load64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
ORTEX_ALWAYS_INLINE void store32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }
ORTEX_ALWAYS_INLINE uint32_t load32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// copy_forward: copies length bytes from src to dst = src + distance
// (distance >= 1) as if byte by byte in ascending order, so that a copy
// overlapping its own output repeats the pattern.  Writes exactly length
// bytes: the window beyond the match keeps its contents.
ORTEX_ALWAYS_INLINE void copy_forward(unsigned char *dst, const unsigned char *src, unsigned length) {
    size_t distance = size_t(dst - src);
    if (distance >= 8) {
        // Every word read lies at least 8 bytes behind the word written, so
        // it already holds its final bytes; the last word overlaps the one
        // before it instead of running past the match.
        if (length <= 16) {
            if (length >= 8) {
                store64(dst, load64(src));
                store64(dst + length - 8, load64(src + length - 8));
            } else if (length >= 4) {
                uint32_t head = load32(src);
                uint32_t tail = load32(src + length - 4);
                store32(dst, head);
                store32(dst + length - 4, tail);
            } else {
                for (unsigned i = 0; i < length; i++)
                    dst[i] = src[i];
            }
            return;
        }
        unsigned done = 0;
        if (distance >= 16) {
            do {
                unsigned char piece[16];
                std::memcpy(piece, src + done, 16);
                std::memcpy(dst + done, piece, 16);
                done += 16;
            } while (done + 16 <= length);
            if (done < length) {
                unsigned char piece[16];
                std::memcpy(piece, src + length - 16, 16);
                std::memcpy(dst + length - 16, piece, 16);
            }
            return;
        }
        do {
            store64(dst + done, load64(src + done));
            done += 8;
        } while (done + 8 <= length);
        if (done < length)
            store64(dst + length - 8, load64(src + length - 8));
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    for (unsigned i = 0; i < length; i++)
        dst[i] = src[i];
}

// copy_match_fast: the fast loop's copy for distance >= 16, in 16-byte
// moves; the last move ends less than 16 bytes past the match, and those
// bytes are put back from a snapshot taken before, so the window holds
// exactly what a byte-by-byte copy leaves.  A source in the previous round
// of the window (distance > pos) starts at or after the destination: each
// piece is read before it is written, so it is read before it is
// overwritten, as memmove does.  Needs 16 bytes of window after
// dst + length and after src + length.
ORTEX_ALWAYS_INLINE void copy_match_fast(unsigned char *dst, const unsigned char *src, unsigned length) {
    unsigned char after[16];
    std::memcpy(after, dst + length, 16);
    unsigned char piece[16];
    std::memcpy(piece, src, 16);
    std::memcpy(dst, piece, 16);
    for (unsigned done = 16; done < length; done += 16) {
        std::memcpy(piece, src + done, 16);
        std::memcpy(dst + done, piece, 16);
    }
    std::memcpy(dst + length, after, 16);
}

// copy_near_fast: the fast loop's copy for 1 <= distance < 16 with the
// source behind the destination, by words that may end up to 7 bytes past
// the match; those bytes are put back from a snapshot as in
// copy_match_fast.  Needs 16 bytes of window after dst + length.
__attribute__((noinline)) void copy_near_fast(unsigned char *dst, unsigned distance, unsigned length) {
    unsigned char after[16];
    std::memcpy(after, dst + length, 16);
    const unsigned char *src = dst - distance;
    if (distance >= 8) {
        // Each word read lies at least 8 bytes behind the word written.
        unsigned done = 0;
        do {
            store64(dst + done, load64(src + done));
            done += 8;
        } while (done < length);
    } else {
        // The first distance bytes repeated to a whole word; written at steps
        // of the largest multiple of distance that fits in a word, each word
        // starts at the same place in the pattern.
        uint64_t piece = load64(src) & ((uint64_t(1) << (8 * distance)) - 1);
        uint64_t word = piece;
        for (unsigned shift = 8 * distance; shift < 64; shift += 8 * distance)
            word |= piece << shift;
        unsigned step = 8 - 8 % distance;
        unsigned done = 0;
        do {
            store64(dst + done, word);
            done += step;
        } while (done < length);
    }
    std::memcpy(dst + length, after, 16);
}

// copy_segment: one piece of a match that crosses neither window end.  A
// source behind the destination is an ordinary overlapping copy; a source
// ahead of it (reached by wrapping back) is read before it is overwritten,
// which is what memmove does; the same position copies onto itself.
ORTEX_ALWAYS_INLINE void copy_segment(unsigned char *window, unsigned dst, unsigned src, unsigned length) {
    if (src < dst)
        copy_forward(window + dst, window + src, length);
    else if (src > dst)
        std::memmove(window + dst, window + src, length);
}

// copy_wrapped: a match whose source starts before position 0, i.e. in the
// previous round of the window; the destination does not reach the end.
__attribute__((noinline)) void copy_wrapped(unsigned char *window, unsigned pos, unsigned distance, unsigned length) {
    unsigned src = pos + WINDOW - distance;
    unsigned first = WINDOW - src < length ? WINDOW - src : length;
    copy_segment(window, pos, src, first);
    if (first < length)
        copy_forward(window + pos + first, window, length - first);
}

// put_byte: stores one byte and hands the window off when it is full.
// Returns 0 or the hand-off result.
inline int put_byte(Inflater &s, unsigned value) {
    work.output_window[s.pos++] = static_cast<unsigned char>(value);
    if (s.pos < WINDOW)
        return 0;
    s.pos = 0;
    return hand_off_window(WINDOW);
}

// copy_careful: copies a match of any length, splitting it where the source
// or the destination passes the window end and handing the window off each
// time the destination reaches it.  Returns 0 or the hand-off result.
int copy_careful(Inflater &s, unsigned distance, unsigned length) {
    while (length > 0) {
        unsigned src = (s.pos - distance) & (WINDOW - 1);
        unsigned piece = length;
        if (piece > WINDOW - s.pos)
            piece = WINDOW - s.pos;
        if (piece > WINDOW - src)
            piece = WINDOW - src;
        copy_segment(work.output_window, s.pos, src, piece);
        s.pos += piece;
        length -= piece;
        if (s.pos == WINDOW) {
            s.pos = 0;
            int rc = hand_off_window(WINDOW);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// ---- Symbol decoding ----

inline unsigned lookup_index(const FastCode &code, uint64_t bits) {
    unsigned idx = unsigned(bits) & low_bit_masks[code.fast_bits];
    uint32_t e = code.entry[idx];
    if (e & ENTRY_SUBTABLE)
        idx = entry_value(e) +
              (unsigned(bits >> code.fast_bits) & low_bit_masks[entry_code_length(e)]);
    return idx;
}

// decode_unused_careful: the input leads into unused code space, which is
// invalid data.  Walks the multi-level tables of the same code (built here,
// since this happens at most once per entry) so that exactly the bits they
// would ask for are read first.  Returns 1, or 3 when memory ran out.
int decode_unused_careful(Inflater &s, const FastCode &code) {
    if (code.lengths == nullptr)
        return 1;
    DecodeEntry *table = nullptr;
    int root_bits = code.wanted_root_bits;
    int rc = build_decode_table(code.lengths, code.length_count, code.simple_count,
                                code.base_values, code.extra_bits, &table, &root_bits);
    if (rc == 3)
        return 3;
    if (rc >= 2 || table == nullptr)
        return 1;
    const DecodeEntry *slot = &table[peek_bits(s, static_cast<unsigned>(root_bits))];
    for (;;) {
        drop_bits(s, slot->bits);
        if (slot->op <= OP_LITERAL || slot->op > 48)
            break;  // "no code" (or a code: not expected here)
        unsigned width = slot->op - 32u;
        if (!need_bits(s, static_cast<int>(width)))
            break;
        slot = &slot->table[peek_bits(s, width)];
    }
    free_decode_table(table);
    return 1;
}

// decode_symbol_careful: decodes one code with code, reading the input as
// the convention does.  Returns 0 with the code's entry in *out (the code's
// bits dropped, extra bits not), 1 for invalid data or input that ran out,
// 3 when memory ran out.
int decode_symbol_careful(Inflater &s, const FastCode &code, uint32_t *out) {
    if (code.root_bits == 0)
        return 1;  // no code at all
    if (!need_bits(s, code.root_bits))
        return 1;
    unsigned idx;
    uint32_t e;
    for (;;) {
        take_ahead(s);
        idx = lookup_index(code, s.bits);
        e = code.entry[idx];
        int length = entry_is_unused(e) ? code.max_length : int(entry_code_length(e));
        if (length <= s.bit_count)
            break;
        // The code runs past every buffered byte, so the multi-level decode
        // reads all of them and at least one more.
        s.ref_count = s.bit_count;
        int byte = fetch_input_byte();
        if (byte < 0 || s.bit_count < 0)
            break;  // missing bits read as zeros
        s.bits |= uint64_t(byte) << s.bit_count;
        s.bit_count += 8;
        s.ref_count += 8;
    }
    if (entry_is_unused(e))
        return decode_unused_careful(s, code);
    unsigned length = entry_code_length(e);
    // The multi-level decode asks for bits up to the end of the code's table,
    // and fails if the input ended before the code's own table was reached.
    // A code no longer than the root sits in the root (level start 0, the
    // root's width), so its shape need not be looked up.
    if (int(length) > code.root_bits) {
        const CodeShape &shape = code_shape_of(code, e, s.bits);
        need_bits(s, shape.level_start + shape.level_width);
        if (s.ref_count < shape.level_start)
            return 1;
    } else {
        need_bits(s, code.root_bits);
        if (s.ref_count < 0)
            return 1;
    }
    if ((e & ENTRY_EXCEPTIONAL) && entry_value(e) == EXCEPTION_INVALID)
        return 1;
    drop_bits(s, length);
    *out = e;
    return 0;
}

// Fast loop entry conditions, checked before each round of the loop (one
// match, or one to three literals):
//  - at least FAST_INPUT_BYTES = 16 input bytes buffered: a round refills
//    once, reading 8 bytes at the input pointer and advancing it by at most
//    7, so the bytes read stay below the pointer + 15;
//  - window position at most 65536 - 258 - 16: the longest deflate match
//    (or three literals) and the 16 bytes the fast copies look at after it
//    end at the window end at the latest, so no hand-off falls inside the
//    loop (deflate64's length code 285, up to 65538 bytes, leaves the
//    loop);
//  - a refill leaves at least 56 bits; a match needs at most
//    15 + 5 + 15 + 14 = 49 bits (literal/length code, 5 extra length bits,
//    distance code, 14 extra distance bits in deflate64) and is followed by
//    a refill, and three literals need at most 15 + 11 + 11 = 37 (only
//    the first may come from a sub-table; the others are root entries of
//    at most LITLEN_FAST_BITS = 11 bits), leaving the 15 bits the next
//    lookup needs;
//  - every table's slack is at most the literal/length root width: each
//    symbol starts with a request of the root width, which then covers
//    whatever the requests for the symbols before it reached, so the reach
//    of the convention is known whenever the loop stops (see the end of
//    decode_fast_body).
constexpr long FAST_INPUT_BYTES = 16;

// Room the fast loop keeps before the window end: the longest match and
// the bytes after it that copy_match_fast and copy_near_fast look at.
constexpr unsigned FAST_WINDOW_ROOM = MAX_DEFLATE_MATCH + 16;

inline bool fast_loop_allowed(const Inflater &s) {
    return work.input_count >= FAST_INPUT_BYTES && s.pos <= WINDOW - FAST_WINDOW_ROOM;
}

// decode_fast_body: decodes symbols while the entry conditions hold.
// Returns true when it decoded the end of the block.  Leaves the Inflater
// and the input position as the careful path expects, with ref_count telling
// how far the convention would have read.
template <bool IS_DEFLATE64>
ORTEX_ALWAYS_INLINE bool decode_fast_body(Inflater &s, const FastCode &lit, const FastCode &dist) {
    const unsigned char *in = work.input_ptr;
    const unsigned char *const in_end = in + work.input_count;
    const unsigned char *const in_limit = in_end - FAST_INPUT_BYTES;  // entered with 16 or more
    // Where the convention stopped reading (bytes beyond are ahead).
    const unsigned char *read_end = in - ((s.bit_count - s.ref_count) >> 3);
    unsigned char *const window = work.output_window;
    const uint32_t *const lit_entry = lit.entry;
    const uint32_t *const dist_entry = dist.entry;
    constexpr uint64_t lit_mask = (1u << LITLEN_FAST_BITS) - 1;
    constexpr uint64_t dist_mask = (1u << DISTANCE_FAST_BITS) - 1;
    uint64_t bits = s.bits;
    unsigned bit_count = static_cast<unsigned>(s.bit_count);
    size_t pos = s.pos;
    bool end_of_block = false;
    int exit_reach = lit.root_bits;

    // The entry of each symbol is looked up as soon as the bits before it
    // are dropped; the refill that follows only adds bits above them (15
    // valid bits are always there when a lookup is made).  Inside the loop
    // only the low 6 bits of bit_count are kept exact: whole entries are
    // subtracted from it, whose low 6 bits are the bits they drop.
    bits |= load_le64(in) << bit_count;
    in += (63 - bit_count) >> 3;
    bit_count |= 56;
    uint32_t e = lit_entry[bits & lit_mask];
    // Each round (one match, or one to three literals) starts with at least
    // 56 bits and ends with a refill.
    for (;;) {
        if (!(e & ENTRY_LITERAL)) {
            if (e & ENTRY_SUBTABLE)
                e = lit_entry[entry_value(e) + (unsigned(bits >> LITLEN_FAST_BITS) &
                                                ((1u << entry_code_length(e)) - 1))];
            if (!(e & ENTRY_LITERAL)) {
                if (e & ENTRY_EXCEPTIONAL) {
                    if (entry_value(e) == EXCEPTION_END_OF_BLOCK) {
                        bits >>= entry_drop_bits(e);
                        bit_count -= e;
                        exit_reach = 0;  // end of block has no slack (fast_ok)
                        end_of_block = true;
                    }
                    break;  // invalid codes are reported by the careful path
                }
                // The low byte of a length or distance entry is its drop
                // count alone (see inflate_code.h).
                unsigned lit_bits = entry_drop_bits(e);
                unsigned length = entry_value(e) + unsigned((bits & ((uint64_t(1) << uint8_t(e)) - 1)) >>
                                                            entry_code_length(e));
                if (IS_DEFLATE64 && length > unsigned(MAX_DEFLATE_MATCH))
                    break;  // deflate64 length code 285
                uint64_t dist_bits = bits >> lit_bits;
                uint32_t d = dist_entry[dist_bits & dist_mask];
                if (d & ENTRY_SUBTABLE)
                    d = dist_entry[entry_value(d) + (unsigned(dist_bits >> DISTANCE_FAST_BITS) &
                                                     ((1u << entry_code_length(d)) - 1))];
                if (d & ENTRY_EXCEPTIONAL)
                    break;
                unsigned d_bits = entry_drop_bits(d);
                unsigned distance = entry_value(d) + unsigned((dist_bits & ((uint64_t(1) << uint8_t(d)) - 1)) >>
                                                              entry_code_length(d));
                bits = dist_bits >> d_bits;
                bit_count -= e + d;
                // Up to 49 bits are gone: refill before the next lookup.
                bits |= load_le64(in) << (bit_count & 63);
                in += (~bit_count >> 3) & 7;
                bit_count |= 56;
                e = lit_entry[bits & lit_mask];
                // The source in the window, behind the destination or (for a
                // distance beyond pos) in the previous round of the window.
                size_t from = (pos - distance) & (WINDOW - 1);
                if (distance >= 16 && from + length + 16 <= WINDOW)
                    copy_match_fast(window + pos, window + from, length);
                else if (distance <= pos)
                    copy_near_fast(window + pos, distance, length);
                else
                    copy_wrapped(window, static_cast<unsigned>(pos), distance, length);
                pos += length;
                // One refill happens before the next check: 16 bytes cover it.
                if (in > in_limit || pos > WINDOW - FAST_WINDOW_ROOM)
                    break;
                continue;
            }
        }
        // One to three literals: the second and third are root entries (a
        // sub-table link is followed only at the start of a round), so
        // 56 - 15 - 2 * 11 bits leave the 15 that the next lookup needs.
        bits >>= entry_drop_bits(e);
        bit_count -= e;
        window[pos++] = static_cast<unsigned char>(entry_value(e));
        e = lit_entry[bits & lit_mask];
        if (e & ENTRY_LITERAL) {
            bits >>= entry_drop_bits(e);
            bit_count -= e;
            window[pos++] = static_cast<unsigned char>(entry_value(e));
            e = lit_entry[bits & lit_mask];
            if (e & ENTRY_LITERAL) {
                bits >>= entry_drop_bits(e);
                bit_count -= e;
                window[pos++] = static_cast<unsigned char>(entry_value(e));
                e = lit_entry[bits & lit_mask];
            }
        }
        bits |= load_le64(in) << (bit_count & 63);
        in += (~bit_count >> 3) & 7;
        bit_count |= 56;
        // One refill happens before the next check: 16 bytes cover it.
        if (in > in_limit || pos > WINDOW - FAST_WINDOW_ROOM)
            break;
    }

    bit_count &= 63;
    // Nothing may be set above bit_count outside this loop.
    bits &= (uint64_t(1) << bit_count) - 1;
    // How far the convention has read now.  Every symbol starts with a
    // request of the root width, which covers the reach of the symbols
    // before it (no slack exceeds the root width), so after leaving the loop
    // before a symbol the reach is the root width beyond the position, as the
    // careful path is about to ask for exactly that.  After end of block it
    // is the end-of-block code's own slack (0: it ends at a table boundary).
    int whole = (static_cast<int>(bit_count) - exit_reach) >> 3;
    if (whole < 0)
        whole = 0;
    if (in - whole > read_end)
        read_end = in - whole;
    s.bits = bits;
    s.bit_count = static_cast<int>(bit_count);
    s.ref_count = static_cast<int>(bit_count) - 8 * static_cast<int>(in - read_end);
    s.pos = static_cast<unsigned>(pos);
    work.input_ptr = const_cast<unsigned char *>(in);
    work.input_count = static_cast<int>(in_end - in);
    return end_of_block;
}

// The same loop compiled for processors with BMI2 (shifts by a register
// without the count register, bit-field extraction), chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
template <bool IS_DEFLATE64>
__attribute__((target("bmi2"))) bool decode_fast_bmi2(Inflater &s, const FastCode &lit,
                                                      const FastCode &dist) {
    return decode_fast_body<IS_DEFLATE64>(s, lit, dist);
}
#endif
template <bool IS_DEFLATE64>
bool decode_fast_plain(Inflater &s, const FastCode &lit, const FastCode &dist) {
    return decode_fast_body<IS_DEFLATE64>(s, lit, dist);
}

// decode_fast: the fast loop for this processor and variant.  Entered only
// when fast_loop_allowed() holds.
bool decode_fast(Inflater &s, const FastCode &lit, const FastCode &dist, bool is_deflate64) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has_bmi2 = __builtin_cpu_supports("bmi2");
    if (has_bmi2)
        return is_deflate64 ? decode_fast_bmi2<true>(s, lit, dist) : decode_fast_bmi2<false>(s, lit, dist);
#endif
    return is_deflate64 ? decode_fast_plain<true>(s, lit, dist) : decode_fast_plain<false>(s, lit, dist);
}

// decode_block: decodes symbols with the literal/length and distance codes
// until the end of the block.  Returns 0, 1 for invalid data or input that
// ran out, 3 for memory, or a hand-off result.
int decode_block(Inflater &s, const FastCode &lit, const FastCode &dist, bool is_deflate64) {
    bool fast_ok = lit.fast_ok && lit.max_slack <= lit.root_bits && dist.max_slack <= lit.root_bits;
    for (;;) {
        if (fast_ok && fast_loop_allowed(s)) {
            bool end_of_block = decode_fast(s, lit, dist, is_deflate64);
            if (s.pos == WINDOW) {
                s.pos = 0;
                int rc = hand_off_window(WINDOW);
                if (rc != 0)
                    return rc;
            }
            if (end_of_block)
                return 0;
        }
        uint32_t e;
        int rc = decode_symbol_careful(s, lit, &e);
        if (rc != 0)
            return rc;
        if (e & ENTRY_LITERAL) {
            rc = put_byte(s, entry_value(e));
            if (rc != 0)
                return rc;
            continue;
        }
        if (e & ENTRY_EXCEPTIONAL)
            return 0;  // end of block
        unsigned extra = entry_drop_bits(e) - entry_code_length(e);
        if (!need_bits(s, static_cast<int>(extra)))
            return 1;
        unsigned length = entry_value(e) + peek_bits(s, extra);
        drop_bits(s, extra);
        uint32_t d;
        rc = decode_symbol_careful(s, dist, &d);
        if (rc != 0)
            return rc;
        extra = entry_drop_bits(d) - entry_code_length(d);
        if (!need_bits(s, static_cast<int>(extra)))
            return 1;
        unsigned distance = entry_value(d) + peek_bits(s, extra);
        drop_bits(s, extra);
        rc = copy_careful(s, distance, length);
        if (rc != 0)
            return rc;
    }
}

// ---- Blocks ----

// inflate_stored: a stored block (RFC 1951 3.2.4): LEN, NLEN, LEN bytes.
// Returns 0, 1 for a bad NLEN or input that ran out, or a hand-off result.
int inflate_stored(Inflater &s) {
    drop_bits(s, static_cast<unsigned>(s.ref_count) & 7);
    if (!need_bits(s, 16))
        return 1;
    unsigned length = peek_bits(s, 16);
    drop_bits(s, 16);
    if (!need_bits(s, 16))
        return 1;
    unsigned complement = peek_bits(s, 16);
    drop_bits(s, 16);
    // NLEN must be the ones' complement of LEN.
    if (complement != (~length & 0xFFFFu))
        return 1;
    while (length > 0) {
        if (s.bit_count == 0 && work.input_count > 0) {
            // Nothing held: the bytes come straight from the input buffer,
            // exactly the ones the byte-at-a-time copy would read.
            unsigned piece = length;
            if (piece > unsigned(work.input_count))
                piece = unsigned(work.input_count);
            if (piece > WINDOW - s.pos)
                piece = WINDOW - s.pos;
            std::memcpy(work.output_window + s.pos, work.input_ptr, piece);
            work.input_ptr += piece;
            work.input_count -= static_cast<int>(piece);
            s.pos += piece;
            length -= piece;
            if (s.pos == WINDOW) {
                s.pos = 0;
                int rc = hand_off_window(WINDOW);
                if (rc != 0)
                    return rc;
            }
            continue;
        }
        if (!need_bits(s, 8))
            return 1;
        unsigned byte = peek_bits(s, 8);
        drop_bits(s, 8);
        int rc = put_byte(s, byte);
        if (rc != 0)
            return rc;
        length--;
    }
    return 0;
}

// set_up_code: points a FastCode at its arrays.
template <typename Table> void set_up_code(Table *table) {
    table->code.entry = table->entry;
}

// fixed_codes: the fixed-code tables of the variant (RFC 1951 3.2.6), built
// on first use and kept in run for the rest of the run.  Returns 0, or 3
// when memory ran out (nothing kept then).
int fixed_codes(bool is_deflate64, const FastCode **lit, const FastCode **dist) {
    void **lit_slot = is_deflate64 ? &run.fixed_literal_table64 : &run.fixed_literal_table;
    void **dist_slot = is_deflate64 ? &run.fixed_distance_table64 : &run.fixed_distance_table;
    if (*lit_slot == nullptr || *dist_slot == nullptr) {
        std::free(*lit_slot);
        std::free(*dist_slot);
        *lit_slot = nullptr;
        *dist_slot = nullptr;
        unsigned lengths[MAX_LITLEN_CODES];
        for (unsigned s = 0; s < MAX_LITLEN_CODES; s++)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        LitLenTable *lit_table = static_cast<LitLenTable *>(std::malloc(sizeof(LitLenTable)));
        if (lit_table == nullptr)
            return 3;
        set_up_code(lit_table);
        int rc = build_fast_code(lengths, MAX_LITLEN_CODES, LITERAL_SIMPLE_COUNT,
                                 is_deflate64 ? DEFLATE64_LENGTH_BASE : DEFLATE_LENGTH_BASE,
                                 is_deflate64 ? DEFLATE64_LENGTH_EXTRA : DEFLATE_LENGTH_EXTRA,
                                 FIXED_LITLEN_ROOT, LITLEN_FAST_BITS, LITLEN_TABLE_SIZE,
                                 &lit_table->code, lit_table->shapes);
        if (rc != 0) {
            std::free(lit_table);
            return rc;
        }
        // The fixed code is complete: unused code space never needs the
        // multi-level tables.
        lit_table->code.lengths = nullptr;
        DistanceTable *dist_table =
            static_cast<DistanceTable *>(std::malloc(sizeof(DistanceTable)));
        if (dist_table == nullptr) {
            std::free(lit_table);
            return 3;
        }
        set_up_code(dist_table);
        for (unsigned s = 0; s < MAX_DISTANCE_CODES; s++)
            lengths[s] = 5;
        rc = build_fast_code(lengths, MAX_DISTANCE_CODES, 0, DEFLATE_DISTANCE_BASE,
                             is_deflate64 ? DEFLATE64_DISTANCE_EXTRA : DEFLATE_DISTANCE_EXTRA,
                             FIXED_DISTANCE_ROOT, DISTANCE_FAST_BITS, DISTANCE_TABLE_SIZE,
                             &dist_table->code, dist_table->shapes);
        if (rc > 1) {
            std::free(lit_table);
            std::free(dist_table);
            return rc;
        }
        dist_table->code.lengths = nullptr;
        *lit_slot = lit_table;
        *dist_slot = dist_table;
    }
    *lit = &static_cast<LitLenTable *>(*lit_slot)->code;
    *dist = &static_cast<DistanceTable *>(*dist_slot)->code;
    return 0;
}

// read_code_lengths: the code lengths of a dynamic block, coded with the
// code-length code (RFC 1951 3.2.7).  Returns 0, 1 for invalid data or
// input that ran out, 3 for memory.
int read_code_lengths(Inflater &s, DynamicWork *tables, unsigned total) {
    const FastCode &code = tables->code_lengths.code;
    if (code.max_length > code.root_bits || code.root_bits > CODE_LENGTH_FAST_BITS)
        return 1;  // cannot happen: lengths of 0..7 bits
    const uint32_t *const entries = code.entry;
    const int root_bits = code.root_bits;
    unsigned *lengths = tables->lengths;
    unsigned previous = 0;  // the length a repeat copies; 0 before any
    unsigned i = 0;
    // The bit state is worked on in a local copy, which can stay in
    // registers, and written back at the end.
    Inflater t = s;
    int rc = 0;
    // The code-length code has at most 7 bits and a root of its longest
    // length, so every code, used or not, is found with the root request
    // alone and the fast table's 7 bits.
    while (i < total) {
        if (t.bit_count < 14)  // a code and its extra bits
            take_ahead(t);
        if (!need_bits_local(t, s, root_bits)) {
            rc = 1;
            break;
        }
        uint32_t e = entries[unsigned(t.bits) & low_bit_masks[CODE_LENGTH_FAST_BITS]];
        if (e & ENTRY_EXCEPTIONAL) {
            rc = 1;  // unused code space
            break;
        }
        drop_bits(t, entry_code_length(e));
        unsigned symbol = entry_value(e);
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        unsigned repeat_base = symbol == 18 ? 11 : 3;
        if (!need_bits_local(t, s, static_cast<int>(extra))) {
            rc = 1;
            break;
        }
        unsigned repeat = repeat_base + peek_bits(t, extra);
        drop_bits(t, extra);
        // A repeat may not run past the lengths the header announced.
        if (repeat > total - i) {
            rc = 1;
            break;
        }
        // 16 repeats the length written last (zeros after 17 or 18).
        unsigned value = symbol == 16 ? previous : 0;
        while (repeat-- > 0)
            lengths[i++] = value;
        previous = value;
    }
    s = t;
    return rc;
}

// inflate_dynamic: a block with dynamic codes (RFC 1951 3.2.7).  Returns 0,
// 1 or 2 for invalid data, 3 for memory, or a hand-off result; prints the
// incomplete-tree notes unless -q.
int inflate_dynamic(Inflater &s, DynamicWork **work_ptr, bool is_deflate64) {
    if (!need_bits(s, 5))
        return 1;
    unsigned litlen_count = peek_bits(s, 5) + 257;
    drop_bits(s, 5);
    if (!need_bits(s, 5))
        return 1;
    unsigned distance_count = peek_bits(s, 5) + 1;
    drop_bits(s, 5);
    if (!need_bits(s, 4))
        return 1;
    unsigned code_length_count = peek_bits(s, 4) + 4;
    drop_bits(s, 4);

    if (*work_ptr == nullptr) {
        *work_ptr = static_cast<DynamicWork *>(std::malloc(sizeof(DynamicWork)));
        if (*work_ptr == nullptr)
            return 3;
        set_up_code(&(*work_ptr)->litlen);
        set_up_code(&(*work_ptr)->distance);
        set_up_code(&(*work_ptr)->code_lengths);
    }
    DynamicWork *tables = *work_ptr;

    unsigned *cl_lengths = tables->code_length_lengths;
    for (unsigned i = 0; i < CODE_LENGTH_CODES; i++)
        cl_lengths[i] = 0;
    for (unsigned i = 0; i < code_length_count; i++) {
        if (!need_bits(s, 3))
            return 1;
        cl_lengths[CODE_LENGTH_ORDER[i]] = peek_bits(s, 3);
        drop_bits(s, 3);
    }
    int rc = build_fast_code(cl_lengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr,
                             CODE_LENGTH_ROOT, CODE_LENGTH_FAST_BITS, CODE_LENGTH_TABLE_SIZE,
                             &tables->code_lengths.code, tables->code_lengths.shapes);
    if (rc >= 2)
        return rc;
    if (rc == 1 || tables->code_lengths.code.root_bits == 0)
        return 1;

    rc = read_code_lengths(s, tables, litlen_count + distance_count);
    if (rc != 0)
        return rc;

    rc = build_fast_code(tables->lengths, litlen_count, LITERAL_SIMPLE_COUNT,
                         is_deflate64 ? DEFLATE64_LENGTH_BASE : DEFLATE_LENGTH_BASE,
                         is_deflate64 ? DEFLATE64_LENGTH_EXTRA : DEFLATE_LENGTH_EXTRA,
                         DYNAMIC_LITLEN_ROOT, LITLEN_FAST_BITS, LITLEN_TABLE_SIZE,
                         &tables->litlen.code, tables->litlen.shapes);
    if (rc == 1 || (rc == 0 && tables->litlen.code.root_bits == 0)) {
        if (!run.opt.quiet)
            show_text(MSG_TO_STDERR, "(incomplete l-tree)  ");
        return 1;
    }
    if (rc >= 2)
        return rc;
    // An incomplete distance code is accepted: encoders emit a single
    // distance code, and unused distance codes are only an error if used.
    rc = build_fast_code(tables->lengths + litlen_count, distance_count, 0, DEFLATE_DISTANCE_BASE,
                         is_deflate64 ? DEFLATE64_DISTANCE_EXTRA : DEFLATE_DISTANCE_EXTRA,
                         DYNAMIC_DISTANCE_ROOT, DISTANCE_FAST_BITS, DISTANCE_TABLE_SIZE,
                         &tables->distance.code, tables->distance.shapes);
    if (rc >= 2)
        return rc;
    // Without any distance code only a literal-only alphabet can be decoded.
    if (tables->distance.code.root_bits == 0 && litlen_count > 257) {
        if (!run.opt.quiet)
            show_text(MSG_TO_STDERR, "(incomplete d-tree)  ");
        return 1;
    }
    return decode_block(s, tables->litlen.code, tables->distance.code, is_deflate64);
}

// inflate_blocks: the block loop.  Returns the entry's result.
int inflate_blocks(Inflater &s, bool is_deflate64, DynamicWork **tables) {
    for (;;) {
        if (!need_bits(s, 1))
            return 1;
        unsigned last_block = peek_bits(s, 1);
        drop_bits(s, 1);
        if (!need_bits(s, 2))
            return 1;
        unsigned type = peek_bits(s, 2);
        drop_bits(s, 2);
        int rc;
        if (type == 0) {
            rc = inflate_stored(s);
        } else if (type == 1) {
            const FastCode *lit;
            const FastCode *dist;
            rc = fixed_codes(is_deflate64, &lit, &dist);
            if (rc == 0)
                rc = decode_block(s, *lit, *dist, is_deflate64);
        } else if (type == 2) {
            rc = inflate_dynamic(s, tables, is_deflate64);
        } else {
            return 2;  // reserved block type
        }
        if (rc != 0)
            return rc;
        if (last_block)
            break;
    }
    return hand_off_window(s.pos);
}

}  // namespace

// inflate_entry: decompresses one deflate (or deflate64) stream from the
// byte fetch into output_window, handing off every full window and the
// rest at the end.  Returns 0; 1 or 2 for invalid data (1 also when the
// input ran out); 3 when memory ran out; a hand-off result of 50 or more.
// Untrusted: every input byte.  Leaves the input positioned after the last
// byte the stream's decoding asked for, and the bit state and window
// position in work.inflate_bits, inflate_bit_count and inflate_window_pos.
int inflate_entry(int is_deflate64) {
    Inflater s = {};
    work.inflate_bits = 0;
    work.inflate_bit_count = 0;
    work.inflate_window_pos = 0;
    DynamicWork *tables = nullptr;
    int rc = inflate_blocks(s, is_deflate64 != 0, &tables);
    std::free(tables);
    // Hand back the bytes taken ahead of the convention.
    int ahead = (s.bit_count - s.ref_count) >> 3;
    if (ahead > 0) {
        work.input_ptr -= ahead;
        work.input_count += ahead;
    }
    work.inflate_bit_count = s.ref_count;
    work.inflate_bits = s.ref_count > 0 ? s.bits & ((uint64_t(1) << s.ref_count) - 1) : 0;
    work.inflate_window_pos = s.pos;
    return rc;
}

// prepare_inflate_fixed_tables: builds both variants' fixed codes now,
// before threads that share them start (a build that fails for lack of
// memory is tried again, by one thread, at first use).
void prepare_inflate_fixed_tables() {
    const FastCode *lit = nullptr;
    const FastCode *dist = nullptr;
    fixed_codes(false, &lit, &dist);
    fixed_codes(true, &lit, &dist);
}

void free_inflate_fixed_tables() {
    std::free(run.fixed_literal_table);
    std::free(run.fixed_distance_table);
    std::free(run.fixed_literal_table64);
    std::free(run.fixed_distance_table64);
    run.fixed_literal_table = nullptr;
    run.fixed_distance_table = nullptr;
    run.fixed_literal_table64 = nullptr;
    run.fixed_distance_table64 = nullptr;
}
