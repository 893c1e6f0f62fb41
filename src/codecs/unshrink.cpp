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
#include "core/run_state.h"
#include "codecs/codecs.h"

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
    // Bit c set when parent[c] is exactly LZW_FREE (codes 257 to 8191),
    // so that the next free slot is found a word at a time.
    uint64_t free_bits[LZW_TABLE_SIZE / 64];
};

inline void set_free_bit(Unshrinker &u, unsigned c, bool is_free) {
    uint64_t bit = uint64_t(1) << (c & 63);
    u.free_bits[c >> 6] = (u.free_bits[c >> 6] & ~bit) | (is_free ? bit : 0);
}

// next_free_code: the first free slot at or above from, or LZW_TABLE_SIZE.
inline unsigned next_free_code(const Unshrinker &u, unsigned from) {
    if (from >= LZW_TABLE_SIZE)
        return LZW_TABLE_SIZE;
    unsigned word = from >> 6;
    uint64_t bits = u.free_bits[word] & (~uint64_t(0) << (from & 63));
    while (bits == 0) {
        if (++word == LZW_TABLE_SIZE / 64)
            return LZW_TABLE_SIZE;
        bits = u.free_bits[word];
    }
    return word * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
}

// partial_clear: frees every leaf among the codes 257 to last_free: marks
// the prefix of each of those codes (which may lie above last_free, where
// the mark stays), then frees the unmarked ones and unmarks the rest.
// Both loops are written without branches: clears come often once the
// dictionary is full, and which codes are leaves is unpredictable.
__attribute__((noinline)) void partial_clear(Unshrinker &u, unsigned last_free) {
    uint32_t *parent = u.parent;
    for (unsigned c = LZW_ESCAPE + 1; c <= last_free; c++) {
        uint32_t p = parent[c] & LZW_CODE_MASK;
        // A prefix of 256 or below is a single byte (or none): no mark.
        // Marking slot 0 with nothing leaves it unchanged.
        uint32_t mark = p > LZW_ESCAPE ? LZW_HAS_CHILD : 0;
        parent[p] |= mark;
        // A free slot above last_free that gets the mark is no longer free.
        if (p > last_free)
            set_free_bit(u, p, false);
    }
    for (unsigned c = LZW_ESCAPE + 1; c <= last_free; c++) {
        uint32_t v = parent[c];
        uint32_t kept = (v & LZW_HAS_CHILD) ? v & ~LZW_HAS_CHILD : LZW_FREE;
        parent[c] = kept;
        set_free_bit(u, c, kept == LZW_FREE);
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
// without meeting a free slot (slot 256 counts as free, so a chain that
// reaches a single byte early stops there).  Returns the string length,
// or 0 (nothing counted) when the chain is not as remembered or the block
// has no room.
inline unsigned write_known_string(const Unshrinker &u, unsigned code) {
    unsigned n = u.length[code];
    if (n == 0 || u.out_count + n > OUTPUT_BLOCK)
        return 0;
    unsigned char *at = u.out + u.out_count;
    unsigned c = code;
    for (unsigned i = n; i-- > 0;) {
        // A free slot sends the walk elsewhere: left to the general walk.
        uint32_t p = u.parent[c];
        if (p & LZW_FREE)
            return 0;
        at[i] = u.value[c];
        c = p & LZW_CODE_MASK;
    }
    return c == LZW_ESCAPE ? n : 0;
}

// Bit state of the convention, kept in locals while decoding and stored
// back into the run at the end.
struct CodeBits {
    uint64_t buffer;
    int count;
    int exhausted;
};

// read_code: width bits into *code.  Returns false when the input is
// exhausted: more bits were needed and not a single byte came.
inline bool read_code(CodeBits &b, int width, unsigned *code) {
    if (width > b.count) {
        b.exhausted = 1;
        while (b.count <= 24) {
            int byte = fetch_input_byte();
            if (byte < 0)
                break;
            b.buffer |= static_cast<uint64_t>(byte) << b.count;
            b.count += 8;
            b.exhausted = 0;
        }
    }
    *code = static_cast<unsigned>(b.buffer & low_bit_masks[width]);
    b.buffer >>= width;
    b.count -= width;
    return !b.exhausted;
}

int decode_codes(Unshrinker &u, CodeBits &bits);

}  // namespace

// unshrink_entry: decompresses the current shrink entry into output_buffer
// and hands it to flush_output (from_unshrink set) in 65536-byte blocks.
// Returns 0; 2 for invalid data (a width above 13, no free code when one
// must be defined, a string longer than the stack); 6 when the second
// conversion buffer that -a needs cannot be had; a flush result of 50 or
// more.  Untrusted: the entry's data.  Uses output_window for its tables
// and bit_buffer, bit_count and input_exhausted of the run.
int unshrink_entry() {
    if (work.current_entry->convert_text && work.output_buffer2 == nullptr) {
        work.output_buffer2 = static_cast<unsigned char *>(std::malloc(WINDOW_SIZE));
        if (work.output_buffer2 == nullptr)
            return RC_MEM3;
    }
    Unshrinker u;
    u.parent = reinterpret_cast<uint32_t *>(work.output_window);
    u.value = work.output_window + VALUE_OFFSET;
    u.stack = work.output_window + STACK_OFFSET;
    u.length = reinterpret_cast<uint16_t *>(work.output_window + LENGTH_OFFSET);
    u.out = work.output_buffer;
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
    for (uint64_t &word : u.free_bits)
        word = ~uint64_t(0);
    u.free_bits[LZW_ESCAPE >> 6] &= ~uint64_t(0) << ((LZW_ESCAPE & 63) + 1);
    for (unsigned w = 0; w < (LZW_ESCAPE >> 6); w++)
        u.free_bits[w] = 0;

    CodeBits bits = {work.bit_buffer, work.bit_count, work.input_exhausted};
    int rc = decode_codes(u, bits);
    work.bit_buffer = bits.buffer;
    work.bit_count = bits.count;
    work.input_exhausted = bits.exhausted;
    return rc;
}

namespace {

// decode_codes: the decoding loop of unshrink_entry; returns its result.
int decode_codes(Unshrinker &u, CodeBits &bits) {
    int code_width = 9;
    unsigned last_free = LZW_ESCAPE;
    unsigned old_code = 0;
    if (!read_code(bits, code_width, &old_code))
        return 0;
    unsigned char final_byte = static_cast<unsigned char>(old_code);
    u.out[u.out_count++] = final_byte;
    // The first code is taken as a single byte whatever its value; a
    // longer string defined on it is as long as that.
    unsigned old_length = 1;

    int rc = 0;
    for (;;) {
        unsigned code = 0;
        if (!read_code(bits, code_width, &code))
            break;
        if (code == LZW_ESCAPE) {
            unsigned control = 0;
            if (!read_code(bits, code_width, &control))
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
        } else if (old_length != 0 && old_length < LZW_STACK_SIZE &&
                   u.out_count + old_length + 1 <= OUTPUT_BLOCK &&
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
        unsigned next = next_free_code(u, last_free + 1);
        if (next >= LZW_TABLE_SIZE)
            return 2;
        last_free = next;
        set_free_bit(u, next, false);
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

}  // namespace
