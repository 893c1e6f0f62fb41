// ppmd_alloc.cpp: the sub-allocator of the PPMd model (method 98, PPMd
// variant I as APPNOTE 5.10 names it).  The encoder and the decoder must
// run out of memory at the same symbol, so every choice below (which block
// a request gets, when free blocks are merged, how a block is split) is
// part of the format, not a matter of taste.
//
// Layout.  The model's memory of `size` bytes is split once per restart:
// the lower eighth (rounded) is the text area, which holds the symbols
// seen since the restart and grows upwards from offset 0; the rest is
// units of 12 bytes.  Units are taken from units_start upwards (lo_unit,
// for symbol arrays) and from the top downwards (hi_unit, for contexts);
// the root context is the first one made and so always holds the very
// top unit.  When the gap between lo_unit and hi_unit is used up, requests
// are served from the free lists, one per size class (1, 2, 3, 4, 6, 8,
// 10, 12, 15, 18, 21, 24, 28, ... 128 units).
//
// Free blocks.  A freed block goes to the head of its class's list and is
// marked by a stamp of four 0xFF bytes in its first word, which no live
// record has.  When a request finds neither its list nor the gap able to
// serve it, the allocator first (and then once every 8192 such misses)
// merges every run of adjacent free blocks into one and sorts the results
// into the lists again; failing that it splits the smallest larger block
// it has, and failing that takes the units from the unused top of the
// text area.  When all of that fails the memory is full, and the model is
// restarted or cut back (ppmd_model.cpp).
//
// Cutting back also uses two operations of its own: moving blocks near
// the text area to free blocks lower down (the lowest free block of the
// same class, when it lies lower), and giving the free blocks at the
// bottom of the units back to the text area.

#include <cstring>

#include "codecs/ppmd_model.h"

const uint8_t PPMD_INDEX_UNITS[PPMD_INDEX_COUNT] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24,  28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128,
};

namespace {

// The class of each count of units: the smallest class that holds it.
constexpr PpmdUnitsIndex make_units_index() {
    // The steps of the classes: 1 up to 4 units, then 2, 3 and 4.
    PpmdUnitsIndex table{};
    unsigned index = 0, units_of_index = 1;
    for (unsigned units = 1; units <= 128; units++) {
        if (units_of_index < units) {
            index++;
            units_of_index += index < 4 ? 1 : index < 8 ? 2 : index < 12 ? 3 : 4;
        }
        table.index[units - 1] = static_cast<uint8_t>(index);
    }
    return table;
}

}  // namespace

const PpmdUnitsIndex PPMD_UNITS_INDEX = make_units_index();

namespace {

// The number of merge-free misses before free blocks are merged again.
constexpr uint32_t GLUE_PERIOD = 1u << 13;
// Blocks this far above units_start may be moved down when cutting back.
constexpr uint32_t MOVE_REACH_BYTES = 1u << 14;

PpmdFreeBlock *block_at(PpmdModel *m, uint32_t offset) {
    return reinterpret_cast<PpmdFreeBlock *>(m->heap + offset);
}

// split_block: a block of class old_index now only needs class new_index:
// its tail goes on the free lists (as one block when a class fits it,
// else as the largest class below and the remainder of 1 to 3 units).
void split_block(PpmdModel *m, uint32_t block, unsigned old_index, unsigned new_index) {
    unsigned rest = ppmd_index_units(old_index) - ppmd_index_units(new_index);
    uint32_t tail = block + ppmd_units_bytes(ppmd_index_units(new_index));
    unsigned index = ppmd_units_index(rest);
    if (ppmd_index_units(index) != rest) {
        unsigned first = ppmd_index_units(--index);
        ppmd_insert_free(m, tail + ppmd_units_bytes(first), rest - first - 1);
    }
    ppmd_insert_free(m, tail, index);
}

// glue_free_blocks: merges every run of adjacent free blocks and puts the
// results on the lists again (pieces of 128 units, then the largest class
// that fits the rest and the remainder).  The chain of merged blocks
// keeps the order of the old lists (class by class, each from its head),
// which decides where later requests land.  A merged-away block keeps its
// stamp with a length of 0, so that it is passed over when its own list
// entry comes up.  Merging stops at lo_unit, marked as taken for the
// purpose, and below the memory's top, whose unit is the root context.
void glue_free_blocks(PpmdModel *m) {
    m->glue_count = GLUE_PERIOD;
    std::memset(m->free_count, 0, sizeof m->free_count);
    if (m->lo_unit != m->hi_unit)
        block_at(m, m->lo_unit)->stamp = 0;

    uint32_t head = 0;
    uint32_t *link = &head;
    for (unsigned i = 0; i < PPMD_INDEX_COUNT; i++) {
        uint32_t next = m->free_list[i];
        m->free_list[i] = 0;
        while (next != 0) {
            PpmdFreeBlock *block = block_at(m, next);
            if (block->units != 0) {
                *link = next;
                link = &block->next;
                for (;;) {
                    uint32_t after = next + ppmd_units_bytes(block->units);
                    // The top unit is always taken, so this never stops a
                    // merge; it keeps every read inside the memory.
                    if (after >= m->size)
                        break;
                    PpmdFreeBlock *neighbour = block_at(m, after);
                    // A merged-away neighbour (length 0) cannot follow a
                    // block that was not merged away itself; stop anyway.
                    if (neighbour->stamp != PPMD_FREE_STAMP || neighbour->units == 0)
                        break;
                    block->units += neighbour->units;
                    neighbour->units = 0;
                }
            }
            next = block->next;
        }
    }
    *link = 0;

    while (head != 0) {
        uint32_t offset = head;
        PpmdFreeBlock *block = block_at(m, offset);
        head = block->next;
        unsigned units = block->units;
        if (units == 0)
            continue;
        for (; units > 128; units -= 128, offset += ppmd_units_bytes(128))
            ppmd_insert_free(m, offset, PPMD_INDEX_COUNT - 1);
        unsigned index = ppmd_units_index(units);
        if (ppmd_index_units(index) != units) {
            unsigned first = ppmd_index_units(--index);
            ppmd_insert_free(m, offset + ppmd_units_bytes(first), units - first - 1);
        }
        ppmd_insert_free(m, offset, index);
    }
}

}  // namespace

// ppmd_reset_allocator: the text area is the lower part, units (a whole
// number of them, seven eighths of the memory rounded down) the upper.
void ppmd_reset_allocator(PpmdModel *m) {
    std::memset(m->free_list, 0, sizeof m->free_list);
    std::memset(m->free_count, 0, sizeof m->free_count);
    m->text = 0;
    m->hi_unit = m->size;
    m->lo_unit = m->units_start = m->hi_unit - m->size / 8 / PPMD_UNIT_SIZE * 7 * PPMD_UNIT_SIZE;
    m->glue_count = 0;
}

void ppmd_insert_free(PpmdModel *m, uint32_t block, unsigned index) {
    PpmdFreeBlock *node = block_at(m, block);
    node->stamp = PPMD_FREE_STAMP;
    node->next = m->free_list[index];
    node->units = ppmd_index_units(index);
    m->free_list[index] = block;
    m->free_count[index]++;
}

uint32_t ppmd_remove_free(PpmdModel *m, unsigned index) {
    uint32_t block = m->free_list[index];
    m->free_list[index] = block_at(m, block)->next;
    m->free_count[index]--;
    return block;
}

// ppmd_alloc_units_rare: the first miss after a restart, and every
// GLUE_PERIOD-th since the last merge, merges the free blocks first.
uint32_t ppmd_alloc_units_rare(PpmdModel *m, unsigned index) {
    if (m->glue_count == 0) {
        glue_free_blocks(m);
        if (m->free_list[index] != 0)
            return ppmd_remove_free(m, index);
    }
    unsigned larger = index;
    do {
        if (++larger == PPMD_INDEX_COUNT) {
            uint32_t bytes = ppmd_units_bytes(ppmd_index_units(index));
            m->glue_count--;
            if (m->units_start - m->text > bytes) {
                m->units_start -= bytes;
                return m->units_start;
            }
            return 0;
        }
    } while (m->free_list[larger] == 0);
    uint32_t block = ppmd_remove_free(m, larger);
    split_block(m, block, larger, index);
    return block;
}

uint32_t ppmd_expand_units(PpmdModel *m, uint32_t block, unsigned old_units) {
    unsigned old_index = ppmd_units_index(old_units);
    if (old_index == ppmd_units_index(old_units + 1))
        return block;
    uint32_t moved = ppmd_alloc_units(m, old_index + 1);
    if (moved == 0)
        return 0;
    std::memcpy(m->heap + moved, m->heap + block, ppmd_units_bytes(old_units));
    ppmd_insert_free(m, block, old_index);
    return moved;
}

// ppmd_shrink_units: a free block of the smaller class is taken when there
// is one (the contents move there); otherwise the block is split.
uint32_t ppmd_shrink_units(PpmdModel *m, uint32_t block, unsigned old_units, unsigned new_units) {
    unsigned old_index = ppmd_units_index(old_units);
    unsigned new_index = ppmd_units_index(new_units);
    if (old_index == new_index)
        return block;
    if (m->free_list[new_index] != 0) {
        uint32_t moved = ppmd_remove_free(m, new_index);
        std::memcpy(m->heap + moved, m->heap + block, ppmd_units_bytes(new_units));
        ppmd_insert_free(m, block, old_index);
        return moved;
    }
    split_block(m, block, old_index, new_index);
    return block;
}

void ppmd_special_free_unit(PpmdModel *m, uint32_t block) {
    if (block != m->units_start)
        ppmd_insert_free(m, block, 0);
    else
        m->units_start += PPMD_UNIT_SIZE;
}

// ppmd_move_units_up: only blocks within MOVE_REACH_BYTES of units_start
// move, and only to the head of their class's list when that lies lower.
// A block moved away from units_start itself gives its units to the text
// area instead of to the free list.
uint32_t ppmd_move_units_up(PpmdModel *m, uint32_t block, unsigned units) {
    unsigned index = ppmd_units_index(units);
    if (block - m->units_start > MOVE_REACH_BYTES || block > m->free_list[index])
        return block;
    uint32_t moved = ppmd_remove_free(m, index);
    std::memcpy(m->heap + moved, m->heap + block, ppmd_units_bytes(units));
    if (block != m->units_start)
        ppmd_insert_free(m, block, index);
    else
        m->units_start += ppmd_units_bytes(ppmd_index_units(index));
    return moved;
}

// ppmd_expand_text_area: the free blocks that lie at units_start, one
// after the other, become text area; they are marked (stamp 0) and then
// taken off their lists.
void ppmd_expand_text_area(PpmdModel *m) {
    uint32_t counts[PPMD_INDEX_COUNT] = {};
    if (m->lo_unit != m->hi_unit)
        block_at(m, m->lo_unit)->stamp = 0;
    uint32_t at = m->units_start;
    while (at < m->size) {
        PpmdFreeBlock *block = block_at(m, at);
        if (block->stamp != PPMD_FREE_STAMP || block->units == 0)
            break;
        block->stamp = 0;
        counts[ppmd_units_index(block->units)]++;
        at += ppmd_units_bytes(block->units);
    }
    m->units_start = at;

    for (unsigned i = 0; i < PPMD_INDEX_COUNT; i++) {
        uint32_t *link = &m->free_list[i];
        while (counts[i] != 0 && *link != 0) {
            PpmdFreeBlock *block = block_at(m, *link);
            if (block->stamp == 0) {
                *link = block->next;
                m->free_count[i]--;
                counts[i]--;
            } else {
                link = &block->next;
            }
        }
    }
}

uint32_t ppmd_used_memory(const PpmdModel *m) {
    uint32_t free_units = 0;
    for (unsigned i = 0; i < PPMD_INDEX_COUNT; i++)
        free_units += m->free_count[i] * ppmd_index_units(i);
    return m->size - (m->hi_unit - m->lo_unit) - (m->units_start - m->text) -
           ppmd_units_bytes(free_units);
}
