// codecs.h: the decompressors.  Each takes the entry's compressed bytes
// through the archive input's byte fetch and hands full windows of output
// to hand_off_window().  Results: 0 success, 1 or 2 invalid data, 3 out of
// memory, 50 or more an output error passed on (and DECODE_TOO_LARGE
// from the library-driven ones).
#pragma once

#include <cstddef>
#include <cstdint>

// The receiver of produced data, provided by the extraction engine
// (extract/output_file.cpp): CRC, text conversion, write.  Returns 0, 50
// (RC_DISK) for a write problem, or OUTPUT_PAST_DECLARED_SIZE when the
// data pass the entry's declared size (only the bytes up to it are
// taken).  from_unshrink selects the second conversion buffer.
int flush_output(unsigned char *data, size_t length, int from_unshrink);

// A decompressor passes this hand-off result on like any other and stops:
// the entry's data make more than its header declares, which is invalid
// data.  Apart from every decompressor's own results and below the output
// errors.
constexpr int OUTPUT_PAST_DECLARED_SIZE = 41;

// Hands the first n bytes of output_window to the output (flush_output),
// or in memory mode copies them to the memory target.  0 or an output code.
int hand_off_window(size_t n);

// Deflate (method 8) or, with is_deflate64, Deflate64 (method 9).
int inflate_entry(int is_deflate64);
// Releases the fixed-code tables built on first use.
void free_inflate_fixed_tables();
// Builds the fixed codes of deflate and deflate64 (shared, read-only after).
void prepare_inflate_fixed_tables();

// ---- Library-driven decompressors (liblzma, libzstd) ----

// Their extra result: the member's dictionary or window would need more
// memory than the program allows; decoder_memory_need holds the bytes.
// Its value lies apart from every other decompressor's results (explode's
// 4 and 5 among them) and below the output errors.
constexpr int DECODE_TOO_LARGE = 40;

// LZMA (method 14), XZ (method 95), Zstandard (method 93).
int lzma_entry();
int xz_entry();
int zstd_entry();
// Release the decoders kept from member to member.
void release_lzma_decoder();
void release_zstd_decoder();

// PPMd (method 98): 0; 2 invalid data; 3 out of memory; DECODE_TOO_LARGE
// for a model over DECODER_MEMORY_LIMIT; or a hand-off result.  Its own
// decoder, not a library's; the model is kept from member to member.
int ppmd_entry();
void release_ppmd_model();
// The version of the PPMd decoder, for the version report.
constexpr const char *PPMD_DECODER_VERSION = "1.0";

// ---- Prefix-code decoding tables (inflate and explode) ----

constexpr int MAX_CODES = 288;      // symbols of the largest alphabet
constexpr int MAX_CODE_BITS = 16;   // longest code

// low_bit_masks[n] = 2^n - 1 for n = 0..16.
extern const uint32_t low_bit_masks[17];

// One slot of a decoding table.
//   op    0..16  a length or distance base followed by op extra bits
//         31     end of block
//         32     literal (value is the symbol)
//         33..48 link to a sub-table indexed by (op - 32) further bits
//         99     no code here: invalid data when reached
//   bits  number of bits this slot consumes
//   value literal, base length or base distance; `table` for a link.
// Every table is preceded by a hidden header slot whose `table` points to
// the next table made by the same build, so that one chain frees them all.
struct DecodeEntry {
    uint8_t op;
    uint8_t bits;
    union {
        uint16_t value;
        DecodeEntry *table;
    };
};

enum : uint8_t {
    OP_END_OF_BLOCK = 31,
    OP_LITERAL = 32,
    OP_INVALID = 99,
};

// Builds the decoding tables of the prefix code given by n code lengths
// (0..16; at most MAX_CODES).  Symbols below simple_count stand for
// themselves; symbol s >= simple_count takes base_values[s - simple_count]
// and the op extra_bits[s - simple_count].  *in_out_bits is the wanted root
// width on entry and the width used on return.  Returns
//   0  a complete code, a single code of length 1, or no code at all (then
//      *out_table is null and *in_out_bits 0);
//   1  an incomplete code: the table is built and usable;
//   2  over-subscribed lengths: nothing built;
//   3  out of memory: nothing left allocated.
// Untrusted: the lengths.
int build_decode_table(const unsigned *lengths, unsigned n, unsigned simple_count,
                       const uint16_t *base_values, const uint8_t *extra_bits,
                       DecodeEntry **out_table, int *in_out_bits);
// Frees every table of one build; a null table is allowed.
void free_decode_table(DecodeEntry *table);

// ---- Explode, unshrink, bzip2 ----

// Implode (method 6).  0; 1 invalid code or incomplete tree; 2
// over-subscribed tree; 3 out of memory; 4 malformed tree description; 5
// the data were not used up exactly (compressed_used holds the bytes
// needed); OUTPUT_PAST_DECLARED_SIZE; 50 or more an output error.
int explode_entry();
// Reads one compressed tree description into count code lengths.  0, or 4
// when the described symbols do not add up to count.
int read_tree_lengths(unsigned *lengths, unsigned count);
// Shrink (method 1): output through output_buffer and flush_output.  0; 2
// invalid data; 6 no second conversion buffer for -a; 50 or more.
int unshrink_entry();
// Bzip2 (method 12) through libbz2.  0; 2 invalid or missing data; 3 out
// of memory; 50 or more.
int bzip2_entry();

// ---- Compressed extra-field blocks ----

// Expands a compressed payload (from its method field, length bytes) into
// target (room for size bytes).  0, 2, 6, and in test mode (method << 8) | 2
// or 0x802; reports its own failures outside test mode.  The produced
// length is left in output_count.
int decompress_block_in_memory(unsigned char *target, uint32_t size, const unsigned char *payload,
                               uint32_t length);
// Checks one block's payload (data of size bytes, method field at
// payload_at).  0, 2, 6, 7, 79 or a test-mode code of the above.
int test_compressed_block(const unsigned char *data, unsigned size, unsigned payload_at);
// The -t test of a local extra field; prints " OK\n" when all is well.
// 0, 1, 2, 6, 7 or 79.
int test_extra_field_blocks(const unsigned char *extra, unsigned length);
