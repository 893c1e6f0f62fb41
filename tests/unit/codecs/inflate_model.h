// inflate_model.h: a plain, step-by-step inflater for the tests, written
// straight from the block and symbol rules with the multi-level tables of
// build_decode_table, a 32-bit bit buffer filled one byte per step, and a
// flat byte array as input.  The real inflater must agree with it on the
// result, the output, the notes printed and the number of bytes read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/inflate_tables.h"

// Runs one deflate or deflate64 stream from its block headers to a result code. run_model loads
// the window, reads each header and passes the block to stored, fixed or dynamic; the last two
// build tables and let codes decode the symbols. Input bits follow the order need, take, drop, and
// produced bytes go through put into the window, which reaches out only when full or when the
// stream ends well. A nonzero code from a step ends the run. Counters and output are not reset, so
// each stream needs a fresh object.
struct InflateModel {
    const unsigned char *in = nullptr;
    size_t in_size = 0;
    size_t in_pos = 0;
    uint32_t bits = 0;
    // Unread bits in the buffer; negative once codes have used zero bits past the end of the
    // input.
    int count = 0;
    unsigned char window[65536] = {};
    unsigned pos = 0;
    std::vector<unsigned char> out;
    size_t room = 0;
    bool quiet = true;
    std::string notes;

    int byte() { return in_pos < in_size ? in[in_pos++] : -1; }
    // At the end of the input this still succeeds while count is not negative, and the missing
    // bits read as zeros. With 5 bits left, need(7) is true, drop(7) leaves count at -2, and the
    // next need fails, even need(0).
    bool need(int n) {
        while (count < n) {
            int b = byte();
            if (b < 0)
                return count >= 0;
            bits |= uint32_t(b) << count;
            count += 8;
        }
        return true;
    }
    unsigned take(int n) { return bits & low_bit_masks[n]; }
    void drop(int n) {
        bits >>= n;
        count -= n;
    }
    // Copies from window[0], so it is called only when pos wraps or the stream ends. Without room
    // for all n bytes it appends none of them and gives 50.
    int hand_off(size_t n) {
        if (room < n)
            return 50;
        out.insert(out.end(), window, window + n);
        room -= n;
        return 0;
    }
    int put(unsigned v) {
        window[pos++] = static_cast<unsigned char>(v);
        if (pos == 65536) {
            pos = 0;
            return hand_off(65536);
        }
        return 0;
    }

    // Returns 0 at end of block, 1 for bad or missing data, or the code put gives. bl and bd must
    // be the root widths build_decode_table reported, since they set how many bits index tl and
    // td.
    int codes(const DecodeEntry *tl, int bl, const DecodeEntry *td, int bd) {
        for (;;) {
            if (!need(bl))
                return 1;
            const DecodeEntry *e = &tl[take(bl)];
            for (;;) {
                drop(e->bits);
                // An op of 33 to 48 links to a sub-table indexed by op - 32 bits; the bits of the
                // link's own level are already dropped.
                if (e->op >= 33 && e->op <= 48) {
                    if (!need(e->op - 32))
                        return 1;
                    e = &e->table[take(e->op - 32)];
                    continue;
                }
                break;
            }
            if (e->op == OP_LITERAL) {
                int rc = put(e->value);
                if (rc)
                    return rc;
                continue;
            }
            if (e->op == OP_END_OF_BLOCK)
                return 0;
            if (e->op > 16)
                return 1;
            if (!need(e->op))
                return 1;
            unsigned length = e->value + take(e->op);
            drop(e->op);
            // td is null when the block has no distance codes. Such a block may hold literals, but
            // a length symbol in it is an error.
            if (td == nullptr || !need(bd))
                return 1;
            const DecodeEntry *d = &td[take(bd)];
            drop(d->bits);
            while (d->op > 31) {
                // Must come before op - 32 is taken as a width and table is followed.
                if (d->op == OP_INVALID)
                    return 1;
                if (!need(d->op - 32))
                    return 1;
                d = &d->table[take(d->op - 32)];
                drop(d->bits);
            }
            if (!need(d->op))
                return 1;
            unsigned distance = d->value + take(d->op);
            drop(d->op);
            while (length-- > 0) {
                // One byte at a time, so a match may overlap its own output. The mask wraps to
                // older window contents: at pos 0 with distance 2, length 3 reads window[65534],
                // window[65535], then the byte just put at 0.
                int rc = put(window[(pos - distance) & 0xFFFF]);
                if (rc)
                    return rc;
            }
        }
    }

    int stored() {
        // Skips to the next byte boundary; whole bytes already buffered stay and are read as part
        // of LEN.
        drop(count & 7);
        if (!need(16))
            return 1;
        unsigned len = take(16);
        drop(16);
        if (!need(16))
            return 1;
        unsigned nlen = take(16);
        drop(16);
        if (nlen != (~len & 0xFFFF))
            return 1;
        while (len-- > 0) {
            if (!need(8))
                return 1;
            int rc = put(take(8));
            drop(8);
            if (rc)
                return rc;
        }
        return 0;
    }

    int fixed(bool d64) {
        unsigned l[288];
        for (unsigned s = 0; s < 288; s++)
            l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        DecodeEntry *tl = nullptr;
        DecodeEntry *td = nullptr;
        int bl = 7, bd = 5;
        if (build_decode_table(l, 288, 257, d64 ? DEFLATE64_LENGTH_BASE : DEFLATE_LENGTH_BASE,
                               d64 ? DEFLATE64_LENGTH_EXTRA : DEFLATE_LENGTH_EXTRA, &tl, &bl) != 0)
            return 3;
        // All 32 codes are needed to make the 5-bit code complete. Whether 30 and 31 are usable
        // depends on the extra-bits table passed below.
        for (unsigned s = 0; s < 32; s++)
            l[s] = 5;
        build_decode_table(l, 32, 0, DEFLATE_DISTANCE_BASE,
                           d64 ? DEFLATE64_DISTANCE_EXTRA : DEFLATE_DISTANCE_EXTRA, &td, &bd);
        int rc = codes(tl, bl, td, bd);
        free_decode_table(tl);
        free_decode_table(td);
        return rc;
    }

    int dynamic(bool d64) {
        if (!need(5))
            return 1;
        unsigned nl = take(5) + 257;
        drop(5);
        if (!need(5))
            return 1;
        unsigned nd = take(5) + 1;
        drop(5);
        if (!need(4))
            return 1;
        unsigned nb = take(4) + 4;
        drop(4);
        // Holds at most 288 + 32 lengths. It first carries the code-length code's 19 lengths,
        // where those not sent stay 0, and is overwritten once that table is built.
        unsigned ll[320] = {};
        for (unsigned i = 0; i < nb; i++) {
            if (!need(3))
                return 1;
            ll[CODE_LENGTH_ORDER[i]] = take(3);
            drop(3);
        }
        DecodeEntry *tb = nullptr;
        int bb = 7;
        int rc = build_decode_table(ll, 19, 19, nullptr, nullptr, &tb, &bb);
        // Unlike the distance code below, this code must be complete; bb is 0 when all its lengths
        // are zero.
        if (bb == 0 || rc == 1) {
            free_decode_table(tb);
            return 1;
        }
        if (rc != 0)
            return rc;
        unsigned total = nl + nd, i = 0, prev = 0;
        while (i < total) {
            if (!need(bb)) {
                free_decode_table(tb);
                return 1;
            }
            // Lengths sent in 3 bits are at most 7, the root width asked for, so one lookup is
            // enough and no link is followed.
            const DecodeEntry &e = tb[take(bb)];
            drop(e.bits);
            if (e.op == OP_INVALID) {
                free_decode_table(tb);
                return 1;
            }
            unsigned j = e.value;
            if (j < 16) {
                ll[i++] = prev = j;
                continue;
            }
            // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11
            // to 138: extra bits of 127 make 127 + 11 = 138.
            int extra = j == 16 ? 2 : j == 17 ? 3 : 7;
            if (!need(extra)) {
                free_decode_table(tb);
                return 1;
            }
            unsigned rep = (j == 18 ? 11 : 3) + take(extra);
            drop(extra);
            // Keeps the fill inside ll. Both sets of lengths form one sequence, so a repeat may
            // cross from the literal/length part into the distance part.
            if (i + rep > total) {
                free_decode_table(tb);
                return 1;
            }
            unsigned v = j == 16 ? prev : 0;
            while (rep--)
                ll[i++] = v;
            // After 17 or 18 a following 16 repeats zeros, not the last nonzero length.
            prev = v;
        }
        free_decode_table(tb);
        DecodeEntry *tl = nullptr;
        DecodeEntry *td = nullptr;
        int bl = 9, bd = 6;
        rc = build_decode_table(ll, nl, 257, d64 ? DEFLATE64_LENGTH_BASE : DEFLATE_LENGTH_BASE,
                                d64 ? DEFLATE64_LENGTH_EXTRA : DEFLATE_LENGTH_EXTRA, &tl, &bl);
        if (bl == 0 || rc == 1) {
            if (!quiet)
                notes += "(incomplete l-tree)  ";
            free_decode_table(tl);
            return 1;
        }
        if (rc != 0)
            return rc;
        rc = build_decode_table(ll + nl, nd, 0, DEFLATE_DISTANCE_BASE,
                                d64 ? DEFLATE64_DISTANCE_EXTRA : DEFLATE_DISTANCE_EXTRA, &td, &bd);
        // An incomplete distance code (1) is let through; codes fails only if the stream reaches
        // an unused pattern.
        if (rc >= 2) {
            free_decode_table(tl);
            return rc;
        }
        // Having no distance codes is accepted only when nl is 257, which leaves no length symbols
        // to need one.
        if (bd == 0 && nl > 257) {
            if (!quiet)
                notes += "(incomplete d-tree)  ";
            free_decode_table(tl);
            free_decode_table(td);
            return 1;
        }
        rc = codes(tl, bl, td, bd);
        free_decode_table(tl);
        free_decode_table(td);
        return rc;
    }

    // Decodes data[0..size) into out; window_start is the window's contents
    // before the stream.  Returns the inflate result.
    int run_model(const unsigned char *data, size_t size, size_t out_room, bool d64,
                  const unsigned char *window_start) {
        in = data;
        in_size = size;
        room = out_room;
        // window_start must hold 65536 bytes; distances reaching before the first output byte copy
        // from them.
        for (unsigned i = 0; i < 65536; i++)
            window[i] = window_start[i];
        for (;;) {
            if (!need(1))
                return 1;
            unsigned last = take(1);
            drop(1);
            if (!need(2))
                return 1;
            unsigned type = take(2);
            drop(2);
            int rc = type == 0 ? stored() : type == 1 ? fixed(d64) : type == 2 ? dynamic(d64) : 2;
            if (rc)
                return rc;
            if (last)
                break;
        }
        // Hands over what came after the last full window. On an earlier error this part is never
        // added, so out then holds whole windows only.
        return hand_off(pos);
    }
};
