// ppmd_model.cpp: how the PPMd variant I model of method 98 grows and how
// it is restored when its memory is full (APPNOTE 5.10 names the method;
// the design is described at the top of ppmd.cpp).  The decoder must make
// exactly the encoder's model, so every constant and every order of
// operations here is part of the format.
//
// Growth.  After each symbol, ppmd_update_model gives the symbol to every
// context it escaped from (between max_context and min_context) and makes
// the successor of the context where it was found: the context one order
// longer.  A successor is made lazily: at first it is only an offset into
// the text area, where the symbols that followed are kept, and it becomes
// a chain of one-symbol contexts (create_successors) when that context is
// next needed.  reduce_order handles a found state with no successor at
// all, walking down the suffixes until one has.
//
// Restoration.  When a unit cannot be had, or the text area reaches the
// units, restore_model first undoes the half-done step (the contexts that
// already got the symbol lose it again, the others get the adjustment they
// would have had) and then either restarts the model (restoration method
// 0, and method 1 when less than half the memory is in use) or cuts it
// back: every context whose symbols lead only into text is pruned, deep
// branches with no successor go, and the freed units at the bottom become
// text area again, until at most three quarters of the memory is in use.

#include <cstring>

#include "codecs/ppmd_model.h"

namespace {

// Start values of the binary contexts' escape probabilities, by the
// position of the symbol's frequency class (scaled by BIN_SCALE).
const uint16_t INIT_BIN_ESCAPE[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};

// One-symbol contexts deeper than this order are dropped when cutting the
// model back and their successor is gone.
constexpr unsigned CUT_OFF_KEEP_ORDER = 9;

PpmdContext *context_at(PpmdModel *m, uint32_t offset) { return ppmd_context(m, offset); }

uint8_t high_flag(unsigned symbol) { return symbol >= 0x40 ? PPMD_FLAG_HIGH_SYMBOL : 0; }

void swap_states(PpmdState *a, PpmdState *b) {
    PpmdState t = *a;
    *a = *b;
    *b = t;
}

// refresh: a context's symbol array shrinks to its (smaller) count of
// symbols and, with scale 1, every frequency and the escape are halved
// (rounding up); the flags are made anew (keeping the rescaled mark only
// when scaling).
void refresh(PpmdModel *m, PpmdContext *c, unsigned old_units, unsigned scale) {
    unsigned i = c->num_stats;
    c->stats = ppmd_shrink_units(m, c->stats, old_units, (i + 2) >> 1);
    PpmdState *s = ppmd_states(m, c->stats);
    unsigned flags = (c->flags & (PPMD_FLAG_HIGH_PREVIOUS + PPMD_FLAG_RESCALED * scale)) +
                     high_flag(s->symbol);
    unsigned esc_freq = c->summ_freq - s->freq;
    s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
    unsigned sum_freq = s->freq;
    do {
        esc_freq -= (++s)->freq;
        s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
        sum_freq += s->freq;
        flags |= high_flag(s->symbol);
    } while (--i);
    c->summ_freq = static_cast<uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
    c->flags = static_cast<uint8_t>(flags);
}

// cut_off: prunes the subtree of the context at offset (of the given
// order): states whose successor is only text are dropped (at the root
// they stay, moved to the end without successor), deeper contexts are cut
// in turn, and a context left without symbols, or a one-symbol context
// deeper than CUT_OFF_KEEP_ORDER without successor, is freed.  Returns
// the context's offset, or 0 when it was freed.  Recursion depth: the
// model's order, at most 16.
uint32_t cut_off(PpmdModel *m, uint32_t offset, unsigned order) {
    PpmdContext *c = context_at(m, offset);
    int ns = c->num_stats;
    if (ns == 0) {
        PpmdState *s = ppmd_one_state(c);
        uint32_t successor = s->successor;
        if (successor >= m->units_start) {
            successor = order < m->max_order ? cut_off(m, successor, order + 1) : 0;
            s->successor = successor;
            if (successor != 0 || order <= CUT_OFF_KEEP_ORDER)
                return offset;
        }
        ppmd_special_free_unit(m, offset);
        return 0;
    }

    unsigned units = (static_cast<unsigned>(ns) + 2) >> 1;
    c->stats = ppmd_move_units_up(m, c->stats, units);
    PpmdState *stats = ppmd_states(m, c->stats);
    for (int k = ns; k >= 0; k--) {
        PpmdState *s = stats + k;
        uint32_t successor = s->successor;
        if (successor < m->units_start) {
            PpmdState *last = stats + ns--;
            if (order != 0) {
                *s = *last;
            } else {
                swap_states(s, last);
                last->successor = 0;
            }
        } else {
            s->successor = order < m->max_order ? cut_off(m, successor, order + 1) : 0;
        }
    }

    if (ns != c->num_stats && order != 0) {
        if (ns < 0) {
            ppmd_insert_free(m, c->stats, ppmd_units_index(units));
            ppmd_special_free_unit(m, offset);
            return 0;
        }
        c->num_stats = static_cast<uint8_t>(ns);
        if (ns == 0) {
            PpmdState kept = *stats;
            c->flags = static_cast<uint8_t>((c->flags & PPMD_FLAG_HIGH_PREVIOUS) +
                                            high_flag(kept.symbol));
            kept.freq = static_cast<uint8_t>((kept.freq + 11u) >> 3);
            *ppmd_one_state(c) = kept;
            ppmd_insert_free(m, ppmd_offset(m, stats), ppmd_units_index(units));
        } else {
            refresh(m, c, units, c->summ_freq > 16u * static_cast<unsigned>(ns));
        }
    }
    return offset;
}

// restore_model: memory ran out while the symbol was being given to the
// contexts from max_context down; those from max_context to stop already
// have it.  Leaves min_context = max_context = where decoding goes on.
void restore_model(PpmdModel *m, uint32_t stop) {
    m->text = 0;
    uint32_t at = m->max_context;
    for (; at != stop; at = context_at(m, at)->suffix) {
        PpmdContext *c = context_at(m, at);
        if (--c->num_stats == 0) {
            uint32_t stats = c->stats;
            PpmdState kept = *ppmd_states(m, stats);
            c->flags = static_cast<uint8_t>((c->flags & PPMD_FLAG_HIGH_PREVIOUS) +
                                            high_flag(kept.symbol));
            kept.freq = static_cast<uint8_t>((kept.freq + 11u) >> 3);
            *ppmd_one_state(c) = kept;
            ppmd_special_free_unit(m, stats);
        } else {
            refresh(m, c, (c->num_stats + 3u) >> 1, 0);
        }
    }
    for (; at != m->min_context; at = context_at(m, at)->suffix) {
        PpmdContext *c = context_at(m, at);
        if (c->num_stats == 0) {
            PpmdState *s = ppmd_one_state(c);
            s->freq = static_cast<uint8_t>(s->freq - (s->freq >> 1));
        } else {
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
            if (c->summ_freq > 128u + 4u * c->num_stats)
                refresh(m, c, (c->num_stats + 2u) >> 1, 1);
        }
    }

    if (m->restore_method == PPMD_RESTORE_RESTART || ppmd_used_memory(m) < (m->size >> 1)) {
        ppmd_restart_model(m);
    } else {
        while (context_at(m, m->max_context)->suffix != 0)
            m->max_context = context_at(m, m->max_context)->suffix;
        do {
            cut_off(m, m->max_context, 0);
            ppmd_expand_text_area(m);
        } while (ppmd_used_memory(m) > 3 * (m->size >> 2));
        m->glue_count = 0;
        m->order_fall = static_cast<int>(m->max_order);
    }
    m->min_context = m->max_context;
}

// Deepest chain of contexts a walk can meet: one per order, the root too.
constexpr unsigned CHAIN_MOST = PPMD_MAX_ORDER + 2;

// create_successors: makes the contexts that the found state's successor
// (an offset into the text area, up_branch) stands for.  Walks down the
// suffixes of the context at offset while their state for the symbol has
// the same text successor (the first such state is `first` when given;
// with skip the found state itself is not one of them), then builds one
// one-symbol context per state walked, from the shortest up, each holding
// the symbol that followed in the text with a frequency estimated from
// the context below.  Returns the longest context made (or the existing
// one the walk reached), 0 when memory ran out.
uint32_t create_successors(PpmdModel *m, bool skip, PpmdState *first, uint32_t offset) {
    PpmdState *found = ppmd_states(m, m->found_state);
    uint32_t up_branch = found->successor;
    uint8_t symbol = found->symbol;
    PpmdState *walked[CHAIN_MOST];
    unsigned count = 0;
    if (!skip)
        walked[count++] = found;

    uint32_t at = offset;
    PpmdContext *c = context_at(m, at);
    while (c->suffix != 0) {
        at = c->suffix;
        c = context_at(m, at);
        PpmdState *s;
        if (first != nullptr) {
            s = first;
            first = nullptr;
        } else if (c->num_stats != 0) {
            s = ppmd_states(m, c->stats);
            while (s->symbol != symbol)
                s++;
            if (s->freq < PPMD_MAX_FREQ - 9) {
                s->freq++;
                c->summ_freq++;
            }
        } else {
            s = ppmd_one_state(c);
            s->freq = static_cast<uint8_t>(
                s->freq + ((context_at(m, c->suffix)->num_stats == 0) & (s->freq < 24)));
        }
        if (s->successor != up_branch) {
            at = s->successor;
            c = context_at(m, at);
            break;
        }
        if (count == CHAIN_MOST) {
            m->broken = 1;
            return 0;
        }
        walked[count++] = s;
    }
    if (count == 0)
        return at;

    PpmdState up;
    up.symbol = m->heap[up_branch];
    up.successor = up_branch + 1;
    uint8_t flags = static_cast<uint8_t>((symbol >= 0x40 ? PPMD_FLAG_HIGH_PREVIOUS : 0) +
                                         high_flag(up.symbol));
    if (c->num_stats == 0) {
        up.freq = ppmd_one_state(c)->freq;
    } else {
        PpmdState *s = ppmd_states(m, c->stats);
        while (s->symbol != up.symbol)
            s++;
        uint32_t cf = s->freq - 1u;
        uint32_t s0 = c->summ_freq - c->num_stats - cf;
        if (s0 == 0) {
            m->broken = 1;
            return 0;
        }
        up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0)
                                                            : ((cf + 2 * s0 - 3) / s0)));
    }

    do {
        uint32_t made = ppmd_alloc_context(m);
        if (made == 0)
            return 0;
        PpmdContext *nc = context_at(m, made);
        nc->num_stats = 0;
        nc->flags = flags;
        *ppmd_one_state(nc) = up;
        nc->suffix = at;
        walked[--count]->successor = made;
        at = made;
    } while (count != 0);
    return at;
}

// reduce_order: the found state has no successor.  It and the states for
// the symbol in the suffixes below that have none either get the text
// position as successor; the first one that has a successor settles the
// result: its context, made now when it was still text.  Returns that
// context, 0 when memory ran out.
uint32_t reduce_order(PpmdModel *m, PpmdState *first, uint32_t offset) {
    PpmdState *found = ppmd_states(m, m->found_state);
    uint8_t symbol = found->symbol;
    uint32_t start = offset;
    uint32_t up_branch = m->text;
    found->successor = up_branch;
    m->order_fall++;

    uint32_t at = offset;
    PpmdContext *c = context_at(m, at);
    PpmdState *s;
    for (;;) {
        if (first != nullptr) {
            at = c->suffix;
            c = context_at(m, at);
            s = first;
            first = nullptr;
        } else {
            if (c->suffix == 0)
                return at;
            at = c->suffix;
            c = context_at(m, at);
            if (c->num_stats != 0) {
                s = ppmd_states(m, c->stats);
                while (s->symbol != symbol)
                    s++;
                if (s->freq < PPMD_MAX_FREQ - 9) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->summ_freq = static_cast<uint16_t>(c->summ_freq + 2);
                }
            } else {
                s = ppmd_one_state(c);
                s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (s->successor != 0)
            break;
        s->successor = up_branch;
        m->order_fall++;
    }

    if (s->successor <= up_branch) {
        uint32_t saved = m->found_state;
        m->found_state = ppmd_offset(m, s);
        s->successor = create_successors(m, false, nullptr, at);
        m->found_state = saved;
    }
    if (m->order_fall == 1 && start == m->max_context) {
        found->successor = s->successor;
        m->text--;
    }
    return s->successor;
}

}  // namespace

// The frequency class of a one-symbol context's symbol (by frequency - 1)
// and the symbol-count class of a context for its escape estimate (by
// num_stats + 2): 0 to 4 stand for themselves, then each class is one
// wider than the one before.
static constexpr PpmdCountClasses make_count_classes() {
    PpmdCountClasses t{};
    unsigned i = 0;
    for (; i < 5; i++)
        t.count_class[i] = static_cast<uint8_t>(i);
    for (unsigned m = i, k = 1; i < 260; i++) {
        t.count_class[i] = static_cast<uint8_t>(m);
        if (--k == 0)
            k = ++m - 4;
    }
    t.suffix_class[0] = 0;
    t.suffix_class[1] = 2;
    for (i = 2; i < 11; i++)
        t.suffix_class[i] = 4;
    for (; i < 256; i++)
        t.suffix_class[i] = 6;
    return t;
}
const PpmdCountClasses PPMD_CLASSES = make_count_classes();

const uint8_t PPMD_EXP_ESCAPE[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

void ppmd_restart_model(PpmdModel *m) {
    ppmd_reset_allocator(m);
    m->order_fall = static_cast<int>(m->max_order);
    m->init_rl = -static_cast<int>(m->max_order < 12 ? m->max_order : 12) - 1;
    m->run_length = m->init_rl;
    m->prev_success = 0;

    m->hi_unit -= PPMD_UNIT_SIZE;
    uint32_t root = m->hi_unit;
    m->min_context = m->max_context = root;
    PpmdContext *c = context_at(m, root);
    c->suffix = 0;
    c->num_stats = 255;
    c->flags = 0;
    c->summ_freq = 256 + 1;
    uint32_t stats = m->lo_unit;
    m->lo_unit += ppmd_units_bytes(256 / 2);
    c->stats = stats;
    m->found_state = stats;
    PpmdState *s = ppmd_states(m, stats);
    for (unsigned i = 0; i < 256; i++) {
        s[i].symbol = static_cast<uint8_t>(i);
        s[i].freq = 1;
        s[i].successor = 0;
    }

    for (unsigned i = 0, k = 0; k < 25; k++) {
        while (PPMD_CLASSES.count_class[i] == k)
            i++;
        for (unsigned j = 0; j < 8; j++) {
            uint16_t value = static_cast<uint16_t>(PPMD_BIN_SCALE - INIT_BIN_ESCAPE[j] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8)
                m->bin_summ[k][j + r] = value;
        }
    }
    for (unsigned i = 0, k = 0; k < 24; k++) {
        while (PPMD_CLASSES.count_class[i + 3] == k + 3)
            i++;
        for (PpmdSee &see : m->see[k]) {
            see.shift = PPMD_PERIOD_BITS - 4;
            see.summ = static_cast<uint16_t>((2 * i + 5) << see.shift);
            see.count = 7;
        }
    }
}

// ppmd_rescale: halves the frequencies of min_context (rounding up, or
// down at the longest order, where symbols may then drop out), moving the
// found state to the front first and keeping the array sorted.  A context
// left with one symbol becomes a one-symbol context.  found_state is then
// the first state.
void ppmd_rescale(PpmdModel *m) {
    PpmdContext *mc = context_at(m, m->min_context);
    PpmdState *stats = ppmd_states(m, mc->stats);
    PpmdState *s = ppmd_states(m, m->found_state);
    if (s != stats) {
        PpmdState moved = *s;
        do
            s[0] = s[-1];
        while (--s != stats);
        *s = moved;
    }
    unsigned esc_freq = mc->summ_freq - s->freq;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    unsigned adder = m->order_fall != 0;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    unsigned sum_freq = s->freq;

    unsigned i = mc->num_stats;
    do {
        esc_freq -= (++s)->freq;
        s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
        sum_freq += s->freq;
        if (s[0].freq > s[-1].freq) {
            PpmdState *t = s;
            PpmdState moved = *t;
            do
                t[0] = t[-1];
            while (--t != stats && moved.freq > t[-1].freq);
            *t = moved;
        }
    } while (--i);

    if (s->freq == 0) {
        unsigned old_stats = mc->num_stats;
        do
            i++;
        while ((--s)->freq == 0);
        esc_freq += i;
        mc->num_stats = static_cast<uint8_t>(mc->num_stats - i);
        if (mc->num_stats == 0) {
            PpmdState kept = *stats;
            unsigned freq = (2 * kept.freq + esc_freq - 1) / esc_freq;
            kept.freq = static_cast<uint8_t>(freq > PPMD_MAX_FREQ / 3 ? PPMD_MAX_FREQ / 3 : freq);
            ppmd_insert_free(m, mc->stats, ppmd_units_index((old_stats + 2) >> 1));
            mc->flags = static_cast<uint8_t>((mc->flags & PPMD_FLAG_HIGH_PREVIOUS) +
                                             high_flag(kept.symbol));
            PpmdState *one = ppmd_one_state(mc);
            *one = kept;
            m->found_state = ppmd_offset(m, one);
            return;
        }
        unsigned n0 = (old_stats + 2) >> 1, n1 = (mc->num_stats + 2u) >> 1;
        if (n0 != n1)
            mc->stats = ppmd_shrink_units(m, mc->stats, n0, n1);
    }
    mc->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
    mc->flags |= PPMD_FLAG_RESCALED;
    m->found_state = mc->stats;
}

// ppmd_update_model: see the top of the file.  The symbol's state in the
// suffix of min_context gains weight first (it is also the first state of
// the successor walk); then the successor of the found state is made, the
// symbol is added to every context escaped from, and decoding moves to
// the successor.
void ppmd_update_model(PpmdModel *m) {
    PpmdState *found = ppmd_states(m, m->found_state);
    uint32_t found_successor = found->successor;
    unsigned found_freq = found->freq;
    uint8_t symbol = found->symbol;
    PpmdContext *mc = context_at(m, m->min_context);
    PpmdState *s = nullptr;

    if (found_freq < PPMD_MAX_FREQ / 4 && mc->suffix != 0) {
        PpmdContext *c = context_at(m, mc->suffix);
        if (c->num_stats == 0) {
            s = ppmd_one_state(c);
            if (s->freq < 32)
                s->freq++;
        } else {
            s = ppmd_states(m, c->stats);
            if (s->symbol != symbol) {
                do
                    s++;
                while (s->symbol != symbol);
                if (s[0].freq >= s[-1].freq) {
                    swap_states(&s[0], &s[-1]);
                    s--;
                }
            }
            if (s->freq < PPMD_MAX_FREQ - 9) {
                s->freq = static_cast<uint8_t>(s->freq + 2);
                c->summ_freq = static_cast<uint16_t>(c->summ_freq + 2);
            }
        }
    }

    uint32_t at = m->max_context;
    if (m->order_fall == 0 && found_successor != 0) {
        uint32_t made = create_successors(m, true, s, m->min_context);
        found->successor = made;
        if (made == 0) {
            restore_model(m, at);
            return;
        }
        m->max_context = m->min_context = made;
        return;
    }

    m->heap[m->text++] = symbol;
    uint32_t successor = m->text;
    if (m->text >= m->units_start) {
        restore_model(m, at);
        return;
    }
    if (found_successor == 0) {
        found_successor = reduce_order(m, s, m->min_context);
        if (found_successor == 0) {
            restore_model(m, at);
            return;
        }
    } else if (found_successor < m->units_start) {
        found_successor = create_successors(m, false, s, m->min_context);
        if (found_successor == 0) {
            restore_model(m, at);
            return;
        }
    }
    if (--m->order_fall == 0) {
        successor = found_successor;
        m->text -= (m->max_context != m->min_context);
    }

    unsigned ns = mc->num_stats;
    uint32_t s0 = mc->summ_freq - ns - found_freq;
    uint8_t flag = high_flag(symbol);
    for (; at != m->min_context; at = context_at(m, at)->suffix) {
        PpmdContext *c = context_at(m, at);
        unsigned ns1 = c->num_stats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                uint32_t grown = ppmd_expand_units(m, c->stats, (ns1 + 1) >> 1);
                if (grown == 0) {
                    restore_model(m, at);
                    return;
                }
                c->stats = grown;
            }
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
        } else {
            uint32_t block = ppmd_alloc_units(m, 0);
            if (block == 0) {
                restore_model(m, at);
                return;
            }
            PpmdState *two = ppmd_states(m, block);
            *two = *ppmd_one_state(c);
            c->stats = block;
            if (two->freq < PPMD_MAX_FREQ / 4 - 1)
                two->freq = static_cast<uint8_t>(two->freq << 1);
            else
                two->freq = PPMD_MAX_FREQ - 4;
            c->summ_freq = static_cast<uint16_t>(two->freq + m->init_esc + (ns > 2));
        }
        uint32_t cf = 2 * found_freq * (c->summ_freq + 6u);
        uint32_t sf = s0 + c->summ_freq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
        }
        PpmdState *added = ppmd_states(m, c->stats) + ns1 + 1;
        added->successor = successor;
        added->symbol = symbol;
        added->freq = static_cast<uint8_t>(cf);
        c->flags |= flag;
        c->num_stats = static_cast<uint8_t>(ns1 + 1);
    }
    m->max_context = m->min_context = found_successor;
}
