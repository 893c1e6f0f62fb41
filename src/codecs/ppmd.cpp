// ppmd.cpp: the PPMd method (98, APPNOTE 5.10): Dmitry Shkarin's PPMd
// variant I, revision 1, as ZIP archivers write it, decoded up to the
// member's uncompressed size.
//
// Member data.  Two bytes, little-endian: the model order minus 1 (bits 0
// to 3; orders 2 to 16), the model's memory in MiB minus 1 (bits 4 to 11;
// 1 to 256 MiB) and the restoration method (bits 12 to 15; 0 restart,
// 1 cut off).  Then the range coder's output.  The stream has no end
// marker of its own that archivers write: it ends after the member's
// uncompressed size.  (An escape out of the order-0 context is the
// format's end mark; met before the size it means the data were cut.)
//
// The model.  Prediction by partial matching: for each position the model
// knows the contexts that the last 1 to `order` symbols form, each with the
// symbols seen after it and their frequencies.  A symbol is coded in the
// longest known context (min_context); if it is not there, an escape is
// coded and the symbol tried in the next shorter context (the suffix),
// with the symbols already ruled out masked, down to order 0, which holds
// all 256.  After each symbol the model learns it (ppmd_model.cpp).
// Records live in one block of the declared size (ppmd_model.h): contexts
// of 12 bytes, symbol arrays of 6-byte states, and a text area holding the
// symbols that will become contexts once they recur.
//
// Three ways of coding.  A context with one symbol (a binary context)
// codes "this symbol or escape" with an adaptive probability out of
// bin_summ, chosen by the symbol's frequency, the suffix's size, whether
// the last symbol was found at once, the context's flags and whether a
// run of such successes is going on.  A context with more symbols, tried
// first, codes the symbol by its frequency out of summ_freq (the escape
// takes what is left).  A context reached by an escape codes among its
// unmasked symbols, the escape's frequency coming from the secondary
// escape estimation (SEE): an adaptive estimate chosen by the context's
// size class, how large summ_freq is for its symbols, how it compares
// with its suffix, and its flags; the order-0 context with all symbols
// uses a fixed escape of 1.
//
// The sub-allocator (ppmd_alloc.cpp) gives units to contexts and states;
// when it runs dry the model is restored: restarted afresh, or cut back
// to what recent text still uses (restoration method 1).  Encoder and
// decoder do all of this in lockstep, so the allocator's every choice is
// part of the format.
//
// The range decoder is the carry-less one of the format: 32-bit low,
// range and code (kept relative to low), normalised a byte at a time
// while the top byte of low is settled or the range has fallen below
// 2^15 (then cut to the next 2^15 boundary of low).  A count at or past a
// context's total cannot come from an encoder: it ends decoding with
// invalid data, so damaged data can never walk the model out of bounds.
// Bytes asked for beyond the member's data read as zeros, a few of them
// (trailing zeros an encoder may have left off); past that, invalid data.
//
// State.  The model (PpmdModel, with its memory) is made on the first
// PPMd member and kept in work.ppmd_model to the end of the run; its
// memory serves every later member that needs no more.  The range decoder
// and the symbol masks are locals of one call.
//
// Speed.  The time goes into memory latency (each symbol leads to a
// context far from the last), two divisions per symbol and the scans of
// symbol arrays.  A symbol found in the first context tried (most symbols
// of text) costs two divisions (one for a binary context), one scan of
// the context's states and, at the longest order, a move to the found
// state's successor with no model update (next_context); that successor
// is prefetched as soon as the symbol is known.  After an escape, the
// still possible symbols are summed in one pass without branches (the
// masks are 0x00/0xFF bytes, so freq & mask[symbol] is the frequency or
// 0) and found in a second, stopping at the symbol.  Normalisation is a
// loop of at most four byte reads through the inline byte fetch; bytes
// are handed to the output a window at a time.  There is one decoding
// path: every check it makes (counts against totals, missing bytes)
// costs a compare per symbol, and no input can take it out of bounds.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/decoder_budget.h"
#include "codecs/library_input.h"
#include "codecs/ppmd_model.h"

namespace {

constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t RANGE_BOTTOM = 1u << 15;
// Bytes beyond the data that may read as zeros.
constexpr unsigned MISSING_BYTES_MOST = 4;
// Compressed bytes a member may leave unread once its declared size is
// decoded: the range coder's flush, of which the decoder needs less than
// the writer puts there (up to 4 with the archives of 7zz; a few more are
// allowed for other writers).
constexpr off64 PPMD_TRAILING_BYTES_MOST = 8;
// The restoration methods this format has (0 and 1).
constexpr unsigned RESTORE_METHOD_LIMIT = 2;
constexpr uint32_t MIB = 1u << 20;

struct RangeDecoder {
    uint32_t range;
    uint32_t code;      // the coded value minus low
    uint32_t low;
    unsigned missing;   // bytes read past the end of the data
};

struct Decoder {
    PpmdModel *m;
    RangeDecoder rc;
    // Symbols of the current escape chain: 0x00 ruled out, 0xFF not, so
    // that freq & mask[symbol] counts only the symbols still possible.
    uint8_t mask[256];
};

// next_byte: the next byte of the member's data; 0 past its end (counted).
inline uint32_t next_byte(RangeDecoder *rc) {
    int byte = fetch_input_byte();
    if (byte >= 0)
        return static_cast<uint32_t>(byte);
    rc->missing++;
    return 0;
}

// start_range_decoder: the first four bytes are the code.  False when
// they are all 0xFF, which no encoder writes.
bool start_range_decoder(RangeDecoder *rc) {
    rc->low = 0;
    rc->range = 0xFFFFFFFF;
    rc->code = 0;
    rc->missing = 0;
    for (int i = 0; i < 4; i++)
        rc->code = rc->code << 8 | next_byte(rc);
    return rc->code != 0xFFFFFFFF && rc->missing == 0;
}

inline void normalise(RangeDecoder *rc) {
    for (;;) {
        if ((rc->low ^ (rc->low + rc->range)) >= RANGE_TOP) {
            if (rc->range >= RANGE_BOTTOM)
                return;
            rc->range = (0 - rc->low) & (RANGE_BOTTOM - 1);
        }
        rc->code = rc->code << 8 | next_byte(rc);
        rc->range <<= 8;
        rc->low <<= 8;
    }
}

// threshold: the count within total that the code stands for (also
// narrows the range to one count's width).  A total of 0 or above the
// range (the range is at least 2^15 here; escape estimates can take a
// total past that) has no count: UINT32_MAX then, which every caller
// takes for invalid data, as it lies past every total.
inline uint32_t threshold(RangeDecoder *rc, uint32_t total) {
    if (total == 0 || rc->range < total)
        return UINT32_MAX;
    rc->range /= total;
    return rc->code / rc->range;
}

// take: the symbol spans counts [start, start + size).
inline void take(RangeDecoder *rc, uint32_t start, uint32_t size) {
    start *= rc->range;
    rc->low += start;
    rc->code -= start;
    rc->range *= size;
    normalise(rc);
}

// new_mask: starts an escape chain with no symbol ruled out.
inline void new_mask(Decoder *d) { std::memset(d->mask, 0xFF, sizeof d->mask); }
inline void mask_symbol(Decoder *d, uint8_t symbol) { d->mask[symbol] = 0; }

// prefetch_successor: the context decoding goes to next is most often the
// found state's successor, which is far away in memory: its load starts
// while the range decoder and the statistics are brought up to date.  (A
// successor that is text, or none, is still an offset into the model.)
inline void prefetch_successor(const PpmdModel *m, const PpmdState *s) {
    __builtin_prefetch(m->heap + s->successor);
}

// next_context: after a symbol found where the model stands at its
// longest order and the state already leads to a context, decoding simply
// moves there; otherwise the model is updated.
inline void next_context(PpmdModel *m) {
    uint32_t successor = ppmd_states(m, m->found_state)->successor;
    if (m->order_fall == 0 && successor >= m->units_start)
        m->min_context = m->max_context = successor;
    else
        ppmd_update_model(m);
}

// see_escape: the SEE estimate for an escape from min_context (num_masked
// is the number of symbols already ruled out, minus one); sets *esc_freq.
inline PpmdSee *see_escape(PpmdModel *m, const PpmdContext *mc, unsigned num_masked,
                           uint32_t *esc_freq) {
    unsigned num_stats = mc->num_stats;
    if (num_stats == 255) {
        *esc_freq = 1;
        return &m->dummy_see;
    }
    const PpmdContext *suffix = ppmd_context(m, mc->suffix);
    PpmdSee *see = &m->see[PPMD_CLASSES.count_class[num_stats + 2] - 3]
                          [(mc->summ_freq > 11 * (num_stats + 1)) +
                           2 * (2 * num_stats < suffix->num_stats + num_masked) + mc->flags];
    unsigned r = see->summ >> see->shift;
    see->summ = static_cast<uint16_t>(see->summ - r);
    *esc_freq = r + (r == 0);
    return see;
}

inline void see_update(PpmdSee *see) {
    if (see->shift < PPMD_PERIOD_BITS && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
    }
}

// Decoding results besides symbols 0..255.
constexpr int SYMBOL_END = -1;      // escape out of order 0
constexpr int SYMBOL_INVALID = -2;  // a count no encoder makes

// decode_after_escape: the symbol in the suffixes of min_context, the
// symbols of num_masked + 1 already ruled out.
//
// Two passes over a context's states, without branches on the mask
// (whether a symbol is ruled out is as good as random, and a wrong guess
// costs more than the few operations it would skip): the first sums the
// frequencies of the symbols still possible and counts them, the second
// walks to the symbol the count falls on.
int decode_after_escape(Decoder *d, unsigned num_masked) {
    PpmdModel *m = d->m;
    RangeDecoder *rc = &d->rc;
    const uint8_t *mask = d->mask;
    for (;;) {
        PpmdContext *mc = ppmd_context(m, m->min_context);
        do {
            m->order_fall++;
            if (mc->suffix == 0)
                return SYMBOL_END;
            m->min_context = mc->suffix;
            mc = ppmd_context(m, m->min_context);
        } while (mc->num_stats == num_masked);

        // Two sums side by side halve the chain of dependent additions.
        // (count < hi below then guarantees that the second pass ends
        // within the n states.)
        PpmdState *stats = ppmd_states(m, mc->stats);
        unsigned n = mc->num_stats + 1u;
        uint32_t hi_even = 0, hi_odd = 0;
        unsigned i = 0;
        for (; i + 1 < n; i += 2) {
            hi_even += stats[i].freq & mask[stats[i].symbol];
            hi_odd += stats[i + 1].freq & mask[stats[i + 1].symbol];
        }
        if (i < n)
            hi_even += stats[i].freq & mask[stats[i].symbol];
        uint32_t hi = hi_even + hi_odd;

        uint32_t esc_freq;
        PpmdSee *see = see_escape(m, mc, num_masked, &esc_freq);
        uint32_t total = hi + esc_freq;
        uint32_t count = threshold(rc, total);
        if (count < hi) {
            PpmdState *s = stats;
            uint32_t acc = s->freq & mask[s->symbol];
            while (acc <= count) {
                s++;
                acc += s->freq & mask[s->symbol];
            }
            take(rc, acc - s->freq, s->freq);
            see_update(see);
            m->found_state = ppmd_offset(m, s);
            uint8_t symbol = s->symbol;
            // Learning after an escape: weight, then the model's update.
            mc->summ_freq = static_cast<uint16_t>(mc->summ_freq + 4);
            s->freq = static_cast<uint8_t>(s->freq + 4);
            if (s->freq > PPMD_MAX_FREQ)
                ppmd_rescale(m);
            m->run_length = m->init_rl;
            ppmd_update_model(m);
            return symbol;
        }
        if (count >= total)
            return SYMBOL_INVALID;
        take(rc, hi, total - hi);
        see->summ = static_cast<uint16_t>(see->summ + total);
        for (i = 0; i < n; i++)
            mask_symbol(d, stats[i].symbol);
        num_masked = mc->num_stats;
    }
}

// decode_symbol: the next symbol (0..255), SYMBOL_END or SYMBOL_INVALID.
inline int decode_symbol(Decoder *d) {
    PpmdModel *m = d->m;
    RangeDecoder *rc = &d->rc;
    PpmdContext *mc = ppmd_context(m, m->min_context);
    // The suffix is read by a binary context's probability, by an escape
    // and by most model updates.
    __builtin_prefetch(m->heap + mc->suffix);

    if (mc->num_stats != 0) {
        PpmdState *s = ppmd_states(m, mc->stats);
        uint32_t total = mc->summ_freq;
        uint32_t count = threshold(rc, total);
        if (count >= total)
            return SYMBOL_INVALID;
        uint32_t hi = s->freq;
        if (count < hi) {
            prefetch_successor(m, s);
            take(rc, 0, hi);
            m->found_state = mc->stats;
            uint8_t symbol = s->symbol;
            m->prev_success = 2 * hi >= total;
            m->run_length += static_cast<int>(m->prev_success);
            mc->summ_freq = static_cast<uint16_t>(total + 4);
            s->freq = static_cast<uint8_t>(hi + 4);
            if (s->freq > PPMD_MAX_FREQ)
                ppmd_rescale(m);
            next_context(m);
            return symbol;
        }
        m->prev_success = 0;
        for (unsigned i = mc->num_stats; i != 0; i--) {
            s++;
            hi += s->freq;
            if (hi > count) {
                prefetch_successor(m, s);
                take(rc, hi - s->freq, s->freq);
                uint8_t symbol = s->symbol;
                mc->summ_freq = static_cast<uint16_t>(mc->summ_freq + 4);
                s->freq = static_cast<uint8_t>(s->freq + 4);
                m->found_state = ppmd_offset(m, s);
                // Kept in frequency order by one swap; rescaled only then.
                if (s[0].freq > s[-1].freq) {
                    PpmdState t = s[0];
                    s[0] = s[-1];
                    s[-1] = t;
                    m->found_state -= static_cast<uint32_t>(sizeof(PpmdState));
                    if (s[-1].freq > PPMD_MAX_FREQ)
                        ppmd_rescale(m);
                }
                next_context(m);
                return symbol;
            }
        }
        take(rc, hi, total - hi);
        new_mask(d);
        PpmdState *first = ppmd_states(m, mc->stats);
        for (unsigned i = 0; i <= mc->num_stats; i++)
            mask_symbol(d, first[i].symbol);
        return decode_after_escape(d, mc->num_stats);
    }

    PpmdState *s = ppmd_one_state(mc);
    const PpmdContext *suffix = ppmd_context(m, mc->suffix);
    uint16_t *prob =
        &m->bin_summ[PPMD_CLASSES.count_class[s->freq - 1]]
                    [PPMD_CLASSES.suffix_class[suffix->num_stats] + m->prev_success + mc->flags +
                     ((m->run_length >> 26) & 0x20)];
    rc->range >>= PPMD_TOTAL_BITS;
    uint32_t count = rc->code / rc->range;
    if (count >= PPMD_BIN_SCALE)
        return SYMBOL_INVALID;
    unsigned p = *prob;
    if (count < p) {
        prefetch_successor(m, s);
        take(rc, 0, p);
        *prob = static_cast<uint16_t>(p + PPMD_INTERVAL - ((p + 32) >> 7));
        m->found_state = ppmd_offset(m, s);
        uint8_t symbol = s->symbol;
        s->freq = static_cast<uint8_t>(s->freq + (s->freq < 196));
        m->prev_success = 1;
        m->run_length++;
        next_context(m);
        return symbol;
    }
    take(rc, p, PPMD_BIN_SCALE - p);
    p -= (p + 32) >> 7;
    *prob = static_cast<uint16_t>(p);
    m->init_esc = PPMD_EXP_ESCAPE[p >> 10];
    new_mask(d);
    mask_symbol(d, s->symbol);
    m->prev_success = 0;
    return decode_after_escape(d, 0);
}

// model_record: the run's model with room for size bytes, made or grown
// on demand; null when memory is short.
PpmdModel *model_record(uint32_t size) {
    PpmdModel *m = static_cast<PpmdModel *>(work.ppmd_model);
    if (m == nullptr) {
        m = static_cast<PpmdModel *>(std::calloc(1, sizeof(PpmdModel)));
        if (m == nullptr)
            return nullptr;
        work.ppmd_model = m;
    }
    if (m->heap == nullptr || m->heap_bytes < size) {
        std::free(m->heap);
        m->heap = nullptr;
        m->heap_bytes = 0;
        // One unit more than the model uses: the allocator's marks at
        // lo_unit may fall just below the top.
        m->heap = static_cast<unsigned char *>(std::malloc(size + PPMD_UNIT_SIZE));
        if (m->heap == nullptr)
            return nullptr;
        m->heap_bytes = size;
    }
    m->size = size;
    return m;
}

}  // namespace

// ppmd_entry: method 98.  Returns 0; 2 for invalid data (a header that is
// cut or names order 1 or a restoration method other than 0 and 1, a
// count no encoder makes, the end mark before the uncompressed size, data
// that run out); 3 when the model's memory cannot be had; DECODE_TOO_LARGE
// when the header names more memory than DECODER_MEMORY_LIMIT (the need
// in decoder_memory_need); or a hand-off result.  Untrusted: the header
// and the coded data; the local header's uncompressed size says how many
// symbols there are.
// data_used_up: whether the member's compressed bytes end with its
// declared size.  The data end with the range coder's last bytes; more
// left over means the data make more than the size says, and such a
// member is invalid, as one that passes its size is in every method (the
// bytes up to the size are handed on first).
static bool data_used_up() {
    off64 unused = work.compressed_left + (work.input_count > 0 ? work.input_count : 0);
    return unused <= PPMD_TRAILING_BYTES_MOST;
}

int ppmd_entry() {
    int low = fetch_input_byte();
    int high = fetch_input_byte();
    if (low < 0 || high < 0)
        return 2;
    unsigned parameters = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
    unsigned order = (parameters & 0x0F) + 1;
    uint32_t memory_bytes = (((parameters >> 4) & 0xFF) + 1) * MIB;
    unsigned restore_method = parameters >> 12;
    if (order < PPMD_MIN_ORDER || restore_method >= RESTORE_METHOD_LIMIT)
        return 2;
    // The model's memory is the decoder's: refuse before allocating.
    if (memory_bytes > DECODER_MEMORY_LIMIT) {
        work.decoder_memory_need = memory_bytes;
        return DECODE_TOO_LARGE;
    }
    uint64_t left = work.local_header.uncompressed_size;
    if (left == 0) {
        int handed = hand_off_window(0);
        return handed != 0 ? handed : data_used_up() ? 0 : 2;
    }

    Decoder d;
    if (!start_range_decoder(&d.rc))
        return 2;
    if (!budget_hold(memory_bytes))
        return 3;
    d.m = model_record(memory_bytes);
    if (d.m == nullptr)
        return 3;
    PpmdModel *m = d.m;
    m->max_order = order;
    m->restore_method = restore_method;
    m->broken = 0;
    m->init_esc = 0;
    ppmd_restart_model(m);
    m->dummy_see.shift = PPMD_PERIOD_BITS;
    m->dummy_see.summ = 0;
    m->dummy_see.count = 64;

    unsigned char *window = work.output_window;
    size_t pos = 0;
    while (left > 0) {
        int symbol = decode_symbol(&d);
        if (symbol < 0 || m->broken || d.rc.missing > MISSING_BYTES_MOST)
            return 2;
        window[pos++] = static_cast<unsigned char>(symbol);
        left--;
        if (pos == static_cast<size_t>(WINDOW_SIZE)) {
            int handed = hand_off_window(pos);
            if (handed != 0)
                return handed;
            pos = 0;
        }
    }
    int handed = hand_off_window(pos);
    if (handed != 0)
        return handed;
    return data_used_up() ? 0 : 2;
}

// release_ppmd_model: frees the run's model and its memory.
void release_ppmd_model() {
    PpmdModel *m = static_cast<PpmdModel *>(work.ppmd_model);
    if (m == nullptr)
        return;
    std::free(m->heap);
    std::free(m);
    work.ppmd_model = nullptr;
}
