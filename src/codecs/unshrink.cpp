// unshrink.cpp: the decompressor of method 1, shrink (APPNOTE 5.1):
// dynamic LZW with codes of 9 to 13 bits.  Code 256 is an escape: 256, 1
// widens the codes by one bit, 256, 2 frees every leaf code (a code that
// is no other code's prefix).  After every code but the first one, the
// decoder defines a new code, the previous code's string followed by the
// first byte of the current one, in the lowest free slot above the code it
// defined last.  There is no end code: the data end where the input ends.
//
// State.  The tables lie in output_window for the length of one entry:
//   lzw_parent (8192 x 32 bits at offset 0): a code's prefix code, 256 for
//       the single bytes, LZW_FREE for an unused slot, LZW_HAS_CHILD a
//       mark used only while clearing;
//   lzw_value (8192 bytes at 0x8000): the last byte of each code's string;
//   lzw_stack (8192 bytes at 0xA000): a string built backwards;
//   lzw_length (8192 x 16 bits at 0xC000): the string length of each code
//       as it was when the code was defined, 0 when unknown.
// Locals: code_width, old_code, final_byte (first byte of the previous
// string), last_free (the code defined last).  Output collects in
// output_buffer and goes to flush_output in blocks of 65536 bytes.
//
// Bits are read with bit_buffer, bit_count and input_exhausted of the run:
// when a code needs more bits than are held, bytes are added until more
// than 24 bits are held or the input ends, and input_exhausted is set when
// not a single byte came.
//
// A code's string is found by walking its prefix chain.  The walk meets an
// unused slot for a code equal to the next one to be defined (its string
// is the previous string and that string's first byte), and in damaged or
// unusual data also elsewhere: after a clear, a code may have been defined
// on a prefix that was freed.  The fast path writes the string straight
// into the output from the length remembered for the code and checks on
// the way that the chain is what that length promised; anything else takes
// the general walk through lzw_stack, which handles every case.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "cli/run_state.h"
#include "codecs/codecs.h"
#include "extract/extract.h"

namespace {

constexpr int LZW_MAX_BITS = 13;
constexpr unsigned LZW_TABLE_SIZE = 8192;
constexpr unsigned LZW_ESCAPE = 256;
constexpr uint32_t LZW_FREE = 0x2000;
constexpr uint32_t LZW_HAS_CHILD = 0x4000;
constexpr uint32_t LZW_CODE_MASK = 0x1FFF;
constexpr unsigned LZW_STACK_SIZE = 8192;

constexpr unsigned VALUE_OFFSET = 0x8000;
constexpr unsigned STACK_OFFSET = 0xA000;
constexpr unsigned LENGTH_OFFSET = 0xC000;
static_assert(LENGTH_OFFSET + LZW_TABLE_SIZE * 2 <= WINDOW_SIZE, "tables fit the window");

constexpr size_t OUTPUT_BLOCK = WINDOW_SIZE;

struct Unshrinker {
    uint32_t *parent;
    unsigned char *value;
    unsigned char *stack;   // lzw_stack; its top is stack + LZW_STACK_SIZE
    uint16_t *length;
    unsigned char *out;     // output_buffer
    size_t out_count;
};

// read_code: width bits into *code.  Returns false when input_exhausted.
inline bool read_code(int width, unsigned *code) {
    if (width > run.bit_count) {
        run.input_exhausted = 1;
        while (run.bit_count <= 24) {
            int byte = fetch_input_byte();
            if (byte < 0)
                break;
            run.bit_buffer |= static_cast<uint64_t>(byte) << run.bit_count;
            run.bit_count += 8;
            run.input_exhausted = 0;
        }
    }
    *code = static_cast<unsigned>(run.bit_buffer & low_bit_masks[width]);
    run.bit_buffer >>= width;
    run.bit_count -= width;
    return !run.input_exhausted;
}

// partial_clear: frees every leaf among the codes 257 to last_free.
void partial_clear(Unshrinker &u, unsigned last_free) {
    for (unsigned c = LZW_ESCAPE + 1; c <= last_free; c++) {
        uint32_t p = u.parent[c] & LZW_CODE_MASK;
        if (p > LZW_ESCAPE)
            u.parent[p] |= LZW_HAS_CHILD;
    }
    for (unsigned c = LZW_ESCAPE + 1; c <= last_free; c++) {
        if (u.parent[c] & LZW_HAS_CHILD) {
            u.parent[c] &= ~LZW_HAS_CHILD;
        } else {
            u.parent[c] = LZW_FREE;
            u.length[c] = 0;
        }
    }
}

// append_output: adds n bytes to the output, flushing every full block.
// Returns 0 or the flush result.
int append_output(Unshrinker &u, const unsigned char *data, size_t n) {
    while (n > 0) {
        size_t room = OUTPUT_BLOCK - u.out_count;
        size_t piece = n < room ? n : room;
        std::memcpy(u.out + u.out_count, data, piece);
        u.out_count += piece;
        data += piece;
        n -= piece;
        if (u.out_count == OUTPUT_BLOCK) {
            u.out_count = 0;
            int rc = flush_output(u.out, OUTPUT_BLOCK, 1);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// write_known_string: the fast path.  Writes the string of code into the
// output at out_count, from its last byte backwards, when the chain from
// code reaches a single byte in exactly the remembered number of steps
// without meeting a free slot.  Returns the string length, or 0 (nothing
// counted) when the chain is not as remembered or the block has no room.
inline unsigned write_known_string(const Unshrinker &u, unsigned code) {
    unsigned n = u.length[code];
    if (n == 0 || u.out_count + n > OUTPUT_BLOCK)
        return 0;
    unsigned char *end = u.out + u.out_count + n;
    unsigned char *at = end;
    unsigned c = code;
    for (;;) {
        // A free slot sends the walk elsewhere: left to the general walk.
        uint32_t p = u.parent[c];
        if (p & LZW_FREE)
            return 0;
        p &= LZW_CODE_MASK;
        *--at = u.value[c];
        if (p == LZW_ESCAPE)
            break;
        if (at == u.out + u.out_count)
            return 0;
        c = p;
    }
    return at == u.out + u.out_count ? n : 0;
}

}  // namespace

// unshrink_entry: decompresses the current shrink entry into output_buffer
// and hands it to flush_output (from_unshrink set) in 65536-byte blocks.
// Returns 0; 2 for invalid data (a width above 13, no free code when one
// must be defined, a string longer than the stack); 6 when the second
// conversion buffer that -a needs cannot be had; a flush result of 50 or
// more.  Untrusted: the entry's data.  Uses output_window for its tables
// and bit_buffer, bit_count and input_exhausted of the run.
int unshrink_entry() {
    if (run.current_entry->convert_text && run.output_buffer2 == nullptr) {
        run.output_buffer2 = static_cast<unsigned char *>(std::malloc(WINDOW_SIZE));
        if (run.output_buffer2 == nullptr)
            return RC_MEM3;
    }
    Unshrinker u;
    u.parent = reinterpret_cast<uint32_t *>(run.output_window);
    u.value = run.output_window + VALUE_OFFSET;
    u.stack = run.output_window + STACK_OFFSET;
    u.length = reinterpret_cast<uint16_t *>(run.output_window + LENGTH_OFFSET);
    u.out = run.output_buffer;
    u.out_count = 0;
    for (unsigned c = 0; c < 256; c++) {
        u.value[c] = static_cast<unsigned char>(c);
        u.parent[c] = LZW_ESCAPE;
        u.length[c] = 1;
    }
    u.parent[LZW_ESCAPE] = LZW_FREE;
    u.length[LZW_ESCAPE] = 0;
    for (unsigned c = LZW_ESCAPE + 1; c < LZW_TABLE_SIZE; c++) {
        u.parent[c] = LZW_FREE;
        u.length[c] = 0;
    }

    int code_width = 9;
    unsigned last_free = LZW_ESCAPE;
    unsigned old_code = 0;
    if (!read_code(code_width, &old_code))
        return 0;
    unsigned char final_byte = static_cast<unsigned char>(old_code);
    u.out[u.out_count++] = final_byte;
    // The first code is taken as a single byte whatever its value; a
    // longer string defined on it is as long as that.
    unsigned old_length = 1;

    int rc = 0;
    for (;;) {
        unsigned code = 0;
        if (!read_code(code_width, &code))
            break;
        if (code == LZW_ESCAPE) {
            unsigned control = 0;
            if (!read_code(code_width, &control))
                break;
            if (control == 1) {
                if (++code_width > LZW_MAX_BITS)
                    return 2;
            } else if (control == 2) {
                if (last_free != LZW_ESCAPE)
                    partial_clear(u, last_free);
                last_free = LZW_ESCAPE;
            }
            continue;
        }

        // The string of code, straight into the output when its chain is
        // as remembered.  A code not yet defined is the previous string
        // followed by its own first byte.
        unsigned string_length = 0;
        bool undefined = u.parent[code] == LZW_FREE;
        if (!undefined) {
            string_length = write_known_string(u, code);
        } else if (old_length != 0 && old_length < LZW_STACK_SIZE && u.out_count + old_length + 1 <= OUTPUT_BLOCK &&
                   write_known_string(u, old_code) == old_length) {
            u.out[u.out_count + old_length] = final_byte;
            string_length = old_length + 1;
        }
        if (string_length != 0) {
            final_byte = u.out[u.out_count];
            u.out_count += string_length;
            if (u.out_count == OUTPUT_BLOCK) {
                u.out_count = 0;
                rc = flush_output(u.out, OUTPUT_BLOCK, 1);
                if (rc != 0)
                    return rc;
            }
        } else {
            // The general walk, pushing the string onto the stack.
            unsigned char *top = u.stack + LZW_STACK_SIZE;
            unsigned char *sp = top;
            unsigned c = code;
            while (c != LZW_ESCAPE) {
                if (sp == u.stack)
                    return 2;
                if (u.parent[c] == LZW_FREE) {
                    *--sp = final_byte;
                    c = old_code;
                } else {
                    *--sp = u.value[c];
                    c = u.parent[c] & LZW_CODE_MASK;
                }
            }
            final_byte = *sp;
            string_length = static_cast<unsigned>(top - sp);
            rc = append_output(u, sp, string_length);
            if (rc != 0)
                return rc;
        }

        // Define the next code: old_code's string and this string's first byte.
        unsigned next = last_free + 1;
        if (next >= LZW_TABLE_SIZE)
            return 2;
        while (u.parent[next] != LZW_FREE) {
            if (++next >= LZW_TABLE_SIZE)
                return 2;
        }
        last_free = next;
        u.value[next] = final_byte;
        u.parent[next] = old_code;
        // Remembered only when old_code's own string is known; checked
        // again on every use.
        unsigned defined_length = old_length != 0 && old_length < LZW_STACK_SIZE ? old_length + 1 : 0;
        u.length[next] = static_cast<uint16_t>(defined_length);
        old_code = code;
        old_length = u.length[code];
        if (old_length != string_length)
            old_length = 0;
    }

    if (u.out_count > 0)
        return flush_output(u.out, u.out_count, 1);
    return 0;
}
