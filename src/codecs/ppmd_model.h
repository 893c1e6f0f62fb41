// ppmd_model.h: the PPMd variant I (revision 1) model of method 98: its
// memory layout, the model record, and the sub-allocator that carves the
// model's memory into units.  The design is described at the top of
// ppmd.cpp; the allocator's in ppmd_alloc.cpp, the model's growth and
// restoration in ppmd_model.cpp.
//
// Everything the model builds lives in one block of the size the member's
// parameters name (1 to 256 MiB).  Records inside it refer to each other by
// 32-bit offsets from the block's start (0 is "none"), so a record's layout
// is the same whatever the machine's pointer size, and a state's successor
// can point either at a context or into the text area: the two are told
// apart by comparing the offset with units_start, below which lies text.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one allocation unit: one context, or two states.
constexpr uint32_t PPMD_UNIT_SIZE = 12;
// Size classes of the allocator: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24,
// then steps of 4 up to 128 units.
constexpr unsigned PPMD_INDEX_COUNT = 38;
// Orders a member may name (4 bits hold order - 1; 1 is not an order).
constexpr unsigned PPMD_MIN_ORDER = 2;
constexpr unsigned PPMD_MAX_ORDER = 16;

// Frequencies and the binary and SEE probabilities' scales.
constexpr unsigned PPMD_MAX_FREQ = 124;
constexpr unsigned PPMD_INT_BITS = 7;
constexpr unsigned PPMD_PERIOD_BITS = 7;
constexpr unsigned PPMD_TOTAL_BITS = PPMD_INT_BITS + PPMD_PERIOD_BITS;
constexpr unsigned PPMD_INTERVAL = 1u << PPMD_INT_BITS;
constexpr unsigned PPMD_BIN_SCALE = 1u << PPMD_TOTAL_BITS;

// Context flags: the context holds a symbol of 0x40 or above; the symbol
// that led into the context was 0x40 or above; the context was rescaled.
constexpr uint8_t PPMD_FLAG_HIGH_SYMBOL = 0x08;
constexpr uint8_t PPMD_FLAG_HIGH_PREVIOUS = 0x10;
constexpr uint8_t PPMD_FLAG_RESCALED = 0x04;

// Restoration when the memory is full: start the model afresh, or cut
// the model back to what recent text still uses.
constexpr unsigned PPMD_RESTORE_RESTART = 0;
constexpr unsigned PPMD_RESTORE_CUT_OFF = 1;

// One symbol of a context: the symbol, its frequency and its successor
// (the context one order up, an offset into the text area where that
// context has not been made yet, or 0).  Six bytes, two to a unit.
struct __attribute__((packed)) PpmdState {
    uint8_t symbol;
    uint8_t freq;
    uint32_t successor;
};
static_assert(sizeof(PpmdState) == 6, "two states fill one unit");

// One context, one unit.  num_stats is the number of symbols minus one.
// With one symbol the state itself is kept in place of summ_freq and
// stats (the "one state", from byte 2 on); with more, stats is the offset
// of the symbol array (num_stats / 2 + 1 units), summ_freq the sum of
// their frequencies plus the escape's.  suffix is the context one order
// down (0 at the root, order 0).
struct PpmdContext {
    uint8_t num_stats;
    uint8_t flags;
    uint16_t summ_freq;
    uint32_t stats;
    uint32_t suffix;
};
static_assert(sizeof(PpmdContext) == PPMD_UNIT_SIZE, "a context is one unit");

// An adaptive escape estimate (secondary escape estimation): summ holds
// the estimate scaled by 2^shift; count says when shift grows.
struct PpmdSee {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

// A free block, as the allocator keeps it inside the freed units: stamp
// is FREE_STAMP (no live record starts with four 0xFF bytes: a context's
// flags and a state's frequency never reach 0xFF), next the following
// block of the same size class, units its length.
struct PpmdFreeBlock {
    uint32_t stamp;
    uint32_t next;
    uint32_t units;
};
constexpr uint32_t PPMD_FREE_STAMP = 0xFFFFFFFF;

// The whole model of one member.  Reset by ppmd_restart_model (and its
// allocator by ppmd_reset_allocator); heap is kept from member to member.
struct PpmdModel {
    // The memory: heap_bytes allocated, size used by this member.
    unsigned char *heap;
    uint32_t heap_bytes;
    uint32_t size;

    // Allocator state.  The text area grows up from 0 to text; units are
    // taken from [units_start, lo_unit) upwards and contexts from
    // hi_unit downwards, then from the free lists.  free_count counts the
    // blocks on each list; glue_count says when to merge free blocks again.
    uint32_t text;
    uint32_t units_start;
    uint32_t lo_unit;
    uint32_t hi_unit;
    uint32_t glue_count;
    uint32_t free_list[PPMD_INDEX_COUNT];
    uint32_t free_count[PPMD_INDEX_COUNT];

    // Model state.  min_context is where the next symbol is decoded first,
    // max_context the longest context of the last symbol, found_state the
    // state of the last symbol decoded.  order_fall counts how far below
    // the longest possible context the model stands; run_length (with its
    // start value init_rl, negative) counts symbols found at the first
    // try; prev_success says the last symbol was (0 or 1); init_esc is the
    // escape frequency a context gets when it gains its second symbol.
    uint32_t min_context;
    uint32_t max_context;
    uint32_t found_state;
    int order_fall;
    int run_length;
    int init_rl;
    unsigned prev_success;
    unsigned init_esc;
    unsigned max_order;
    unsigned restore_method;
    // The model went wrong in a way valid data never make (a chain of
    // contexts deeper than the order); decoding stops with invalid data.
    int broken;

    // Probabilities of the contexts with one symbol (by the symbol's
    // frequency class and the surroundings), and the escape estimates of
    // the others (by their symbol count class and surroundings).
    uint16_t bin_summ[25][64];
    PpmdSee see[24][32];
    PpmdSee dummy_see;
};

// The allocator's constant tables (ppmd_alloc.cpp): units of each size
// class, and the class of n units at [n - 1].
struct PpmdUnitsIndex {
    uint8_t index[128];
};
extern const uint8_t PPMD_INDEX_UNITS[PPMD_INDEX_COUNT];
extern const PpmdUnitsIndex PPMD_UNITS_INDEX;

// The model's class tables (ppmd_model.cpp): count_class[n] is the class
// of a one-symbol context's frequency (n = freq - 1) and of a context's
// symbol count for its escape estimate (n = num_stats + 2); suffix_class
// the class of the suffix's num_stats in a binary context's probability.
struct PpmdCountClasses {
    uint8_t count_class[260];
    uint8_t suffix_class[256];
};
extern const PpmdCountClasses PPMD_CLASSES;
// The escape frequency a context gets when it gains its second symbol, by
// the binary probability of the escape just taken (its top 4 bits).
extern const uint8_t PPMD_EXP_ESCAPE[16];

// ---- Addressing ----

inline PpmdContext *ppmd_context(const PpmdModel *m, uint32_t offset) {
    return reinterpret_cast<PpmdContext *>(m->heap + offset);
}
inline PpmdState *ppmd_states(const PpmdModel *m, uint32_t offset) {
    return reinterpret_cast<PpmdState *>(m->heap + offset);
}
inline PpmdState *ppmd_one_state(PpmdContext *c) {
    return reinterpret_cast<PpmdState *>(reinterpret_cast<unsigned char *>(c) + 2);
}
inline uint32_t ppmd_offset(const PpmdModel *m, const void *p) {
    return static_cast<uint32_t>(static_cast<const unsigned char *>(p) - m->heap);
}
inline uint32_t ppmd_units_bytes(unsigned units) { return units * PPMD_UNIT_SIZE; }

// ---- The sub-allocator (ppmd_alloc.cpp) ----

// Empties the free lists and lays out the text area and the units of a
// model of m->size bytes.
void ppmd_reset_allocator(PpmdModel *m);
// The slow paths: a block of size class index when its list and the
// gap between lo_unit and hi_unit have none (merging free blocks now and
// then, splitting a larger block, or taking units from the text area's
// unused top).  The offset, or 0 when the memory is full.
uint32_t ppmd_alloc_units_rare(PpmdModel *m, unsigned index);
// Puts a block of size class index on its free list.
void ppmd_insert_free(PpmdModel *m, uint32_t block, unsigned index);
// Takes the first block off the free list of size class index (which must
// not be empty).
uint32_t ppmd_remove_free(PpmdModel *m, unsigned index);
// A block of units that holds old_units and one more: the same block when
// its size class holds that, else a new one with the contents copied and
// the old one freed.  0 when the memory is full (the old block stays).
uint32_t ppmd_expand_units(PpmdModel *m, uint32_t block, unsigned old_units);
// A block of new_units holding the first new_units of the old_units at
// block: the same block (its tail freed) or a smaller copy.
uint32_t ppmd_shrink_units(PpmdModel *m, uint32_t block, unsigned old_units, unsigned new_units);
// Frees one unit; the lowest unit instead goes back to the text area.
void ppmd_special_free_unit(PpmdModel *m, uint32_t block);
// Moves a block of units (of units) to a free block of its size class
// lower down when one is there and the block lies near the text area,
// so that cutting the model packs it upwards; the block's new offset.
uint32_t ppmd_move_units_up(PpmdModel *m, uint32_t block, unsigned units);
// Gives free blocks at the bottom of the units back to the text area.
void ppmd_expand_text_area(PpmdModel *m);
// Bytes the model's records take now.
uint32_t ppmd_used_memory(const PpmdModel *m);

// Units of size class index, and the class for a count of units (1..128).
inline unsigned ppmd_index_units(unsigned index) { return PPMD_INDEX_UNITS[index]; }
inline unsigned ppmd_units_index(unsigned units) { return PPMD_UNITS_INDEX.index[units - 1]; }

// A block of units of size class index: its free list first, then the
// gap, then the slow paths.  0 when the memory is full.
inline uint32_t ppmd_alloc_units(PpmdModel *m, unsigned index) {
    if (m->free_list[index] != 0)
        return ppmd_remove_free(m, index);
    uint32_t bytes = ppmd_units_bytes(ppmd_index_units(index));
    if (bytes <= m->hi_unit - m->lo_unit) {
        uint32_t block = m->lo_unit;
        m->lo_unit += bytes;
        return block;
    }
    return ppmd_alloc_units_rare(m, index);
}

// One unit for a context: from the top of the gap first.
inline uint32_t ppmd_alloc_context(PpmdModel *m) {
    if (m->hi_unit != m->lo_unit)
        return m->hi_unit -= PPMD_UNIT_SIZE;
    if (m->free_list[0] != 0)
        return ppmd_remove_free(m, 0);
    return ppmd_alloc_units_rare(m, 0);
}

// ---- The model (ppmd_model.cpp) ----

// Sets the model up afresh: the root context with all 256 symbols, and
// the start values of the probabilities and escape estimates.
void ppmd_restart_model(PpmdModel *m);
// Brings the model up to date after a symbol was found in min_context
// (found_state) and its statistics were updated: new states and contexts
// for the longer orders, restoration when memory is full.  Leaves
// min_context = max_context = the context for the next symbol.
void ppmd_update_model(PpmdModel *m);
// Rescales the frequencies of min_context (its found_state's first).
void ppmd_rescale(PpmdModel *m);
