// crc32.cpp: CRC-32 of the ZIP format (PKWARE APPNOTE 4.4.7: reflected
// polynomial 0xEDB88320, register preset to all ones, result complemented).
//
// Three ways to the same value:
// - the byte loop over the 256-entry table, the definition; the table is
//   also what the traditional decryption uses (run.crc_table);
// - slicing by 16: sixteen tables, table k giving the CRC contribution of
//   a byte followed by k zero bytes, so that 16 input bytes take 16 table
//   lookups and no dependency between them but the register;
// - on x86 processors with carry-less multiplication (PCLMULQDQ, chosen at
//   run time), folding: four 128-bit lanes of data are multiplied forward
//   by constant powers of x modulo the polynomial and added to the data 64
//   bytes on, then folded into one 128-bit value whose CRC the slicing step
//   finishes (Gopal et al., "Fast CRC Computation for Generic Polynomials
//   Using PCLMULQDQ Instruction", Intel 2009).
//
// All tables and constants are computed at compile time from the polynomial.

#include <cstdlib>
#include <cstring>

#include "core/run_state.h"
#include "util/crc32_paths.h"
#include "util/util.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORTEX_CRC_FOLDING 1
#endif

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;  // reflected, without x^32

// Slicing tables; entry [0] is the table of the byte loop.
struct CrcTables {
    uint32_t t[16][256];
};

static constexpr CrcTables build_crc_tables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        tables.t[0][n] = c;
    }
    for (int k = 1; k < 16; k++) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = tables.t[k - 1][n];
            tables.t[k][n] = (c >> 8) ^ tables.t[0][c & 0xFF];
        }
    }
    return tables;
}

static constexpr CrcTables CRC_TABLES = build_crc_tables();

// make_crc_table: allocates the 256-entry table (1 KiB) and stores it in
// run.crc_table; on lack of memory the pointer stays null.
void make_crc_table() {
    uint32_t *table = static_cast<uint32_t *>(std::malloc(256 * sizeof(uint32_t)));
    if (table == nullptr)
        return;
    std::memcpy(table, CRC_TABLES.t[0], 256 * sizeof(uint32_t));
    run.crc_table = table;
}

// The register is worked on uncomplemented below ("raw"); crc32_update
// complements on entry and exit.

static inline uint32_t raw_crc_bytes(uint32_t raw, const unsigned char *data, size_t length) {
    const uint32_t *table = CRC_TABLES.t[0];
    while (length-- > 0)
        raw = table[(raw ^ *data++) & 0xFF] ^ (raw >> 8);
    return raw;
}

static inline uint32_t load_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// raw_crc_sliced: 16 bytes per step, then the byte loop for the rest.
static uint32_t raw_crc_sliced(uint32_t raw, const unsigned char *data, size_t length) {
    const CrcTables &s = CRC_TABLES;
    while (length >= 16) {
        uint32_t a = load_le32(data) ^ raw;
        uint32_t b = load_le32(data + 4);
        uint32_t c = load_le32(data + 8);
        uint32_t d = load_le32(data + 12);
        raw = s.t[15][a & 0xFF] ^ s.t[14][(a >> 8) & 0xFF] ^ s.t[13][(a >> 16) & 0xFF] ^
              s.t[12][a >> 24] ^ s.t[11][b & 0xFF] ^ s.t[10][(b >> 8) & 0xFF] ^
              s.t[9][(b >> 16) & 0xFF] ^ s.t[8][b >> 24] ^ s.t[7][c & 0xFF] ^
              s.t[6][(c >> 8) & 0xFF] ^ s.t[5][(c >> 16) & 0xFF] ^ s.t[4][c >> 24] ^
              s.t[3][d & 0xFF] ^ s.t[2][(d >> 8) & 0xFF] ^ s.t[1][(d >> 16) & 0xFF] ^
              s.t[0][d >> 24];
        data += 16;
        length -= 16;
    }
    return raw_crc_bytes(raw, data, length);
}

#ifdef ORTEX_CRC_FOLDING

// Folding arithmetic.  A 16-byte block loaded little-endian holds, in bit j,
// the coefficient of x^(127-j) of the block read as a polynomial (bit 0 of
// the first byte is its highest term), so the low 64 bits are the high half
// H and the high 64 bits the low half L.  Moving the block S bits forward
// means replacing H x^64 + L by H (x^(64+S) mod P) + L (x^S mod P).  Each
// constant is kept like the register, reflected in the upper 32 bits of a
// 64-bit word; the carry-less product of two such reflected values comes
// out one place short of the 128-bit reflected form, which the constants
// absorb by being taken one power lower: x^(63+S) for H and x^(S-1) for L.
// The product has at most 95 significant bits, so one 128-bit lane holds it.

// x^n mod P, reflected (bit 31 is x^0).
static constexpr uint32_t power_of_x_mod_p(int n) {
    uint32_t v = 0x80000000u;
    for (int k = 0; k < n; k++)
        v = (v & 1) ? (v >> 1) ^ CRC_POLYNOMIAL : v >> 1;
    return v;
}

static constexpr uint64_t fold_constant(int n) {
    return static_cast<uint64_t>(power_of_x_mod_p(n)) << 32;
}

// Pairs {for H, for L}: 512 bits forward (four lanes) and 128 bits forward.
static constexpr uint64_t FOLD_512_H = fold_constant(512 + 63);
static constexpr uint64_t FOLD_512_L = fold_constant(512 - 1);
static constexpr uint64_t FOLD_128_H = fold_constant(128 + 63);
static constexpr uint64_t FOLD_128_L = fold_constant(128 - 1);

#define ORTEX_FOLD_TARGET __attribute__((target("pclmul,sse2")))

ORTEX_FOLD_TARGET static inline __m128i fold_block(__m128i block, __m128i constants) {
    __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);  // H times its constant
    __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);   // L times its constant
    return _mm_xor_si128(high, low);
}

ORTEX_FOLD_TARGET static inline __m128i load_block(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// finish_folding: the register after the folded block x and the length
// bytes at data that follow it: whole blocks are folded in, and the one
// block left goes through a slicing step from a zero register, followed
// by the bytes left over.
ORTEX_FOLD_TARGET static uint32_t finish_folding(__m128i x, const unsigned char *data,
                                                 size_t length) {
    const __m128i fold_128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_L),
                                            static_cast<long long>(FOLD_128_H));
    while (length >= 16) {
        x = _mm_xor_si128(fold_block(x, fold_128), load_block(data));
        data += 16;
        length -= 16;
    }
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), x);
    uint32_t raw = raw_crc_sliced(0, last, sizeof last);
    return raw_crc_bytes(raw, data, length);
}

// raw_crc_folded: the register after data, for length of at least 64 bytes.
// The register is added into the first four bytes (a CRC preset to R over
// M equals a CRC preset to 0 over M with R added to its first 32 bits), and
// the blocks are folded down to one.
ORTEX_FOLD_TARGET static uint32_t raw_crc_folded(uint32_t raw, const unsigned char *data,
                                                 size_t length) {
    const __m128i fold_512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_L),
                                            static_cast<long long>(FOLD_512_H));
    const __m128i fold_128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_L),
                                            static_cast<long long>(FOLD_128_H));
    __m128i x0 = _mm_xor_si128(load_block(data), _mm_cvtsi32_si128(static_cast<int>(raw)));
    __m128i x1 = load_block(data + 16);
    __m128i x2 = load_block(data + 32);
    __m128i x3 = load_block(data + 48);
    data += 64;
    length -= 64;

    while (length >= 64) {
        x0 = _mm_xor_si128(fold_block(x0, fold_512), load_block(data));
        x1 = _mm_xor_si128(fold_block(x1, fold_512), load_block(data + 16));
        x2 = _mm_xor_si128(fold_block(x2, fold_512), load_block(data + 32));
        x3 = _mm_xor_si128(fold_block(x3, fold_512), load_block(data + 48));
        data += 64;
        length -= 64;
    }

    __m128i x = _mm_xor_si128(fold_block(x0, fold_128), x1);
    x = _mm_xor_si128(fold_block(x, fold_128), x2);
    x = _mm_xor_si128(fold_block(x, fold_128), x3);
    return finish_folding(x, data, length);
}

// The same with 256-bit registers, each holding two blocks: sixteen blocks
// (256 bytes) are folded per round, 2048 bits forward, in eight registers
// so that the multiplications of one round do not wait for each other.
// For a length of at least 256 bytes.
static constexpr uint64_t FOLD_2048_H = fold_constant(2048 + 63);
static constexpr uint64_t FOLD_2048_L = fold_constant(2048 - 1);
constexpr int WIDE_LANES = 8;

#define ORTEX_WIDE_TARGET __attribute__((target("vpclmulqdq,pclmul,avx2")))

ORTEX_WIDE_TARGET static inline __m256i fold_pair(__m256i pair, __m256i constants) {
    __m256i high = _mm256_clmulepi64_epi128(pair, constants, 0x00);
    __m256i low = _mm256_clmulepi64_epi128(pair, constants, 0x11);
    return _mm256_xor_si256(high, low);
}

ORTEX_WIDE_TARGET static inline __m256i load_pair(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

ORTEX_WIDE_TARGET static uint32_t raw_crc_folded_wide(uint32_t raw, const unsigned char *data,
                                                      size_t length) {
    const __m256i fold_2048 = _mm256_set_epi64x(
        static_cast<long long>(FOLD_2048_L), static_cast<long long>(FOLD_2048_H),
        static_cast<long long>(FOLD_2048_L), static_cast<long long>(FOLD_2048_H));
    const __m128i fold_128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_L),
                                            static_cast<long long>(FOLD_128_H));
    __m256i y[WIDE_LANES];
    for (int k = 0; k < WIDE_LANES; k++)
        y[k] = load_pair(data + 32 * k);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(raw))));
    data += 32 * WIDE_LANES;
    length -= 32 * WIDE_LANES;

    while (length >= 32 * WIDE_LANES) {
        for (int k = 0; k < WIDE_LANES; k++)
            y[k] = _mm256_xor_si256(fold_pair(y[k], fold_2048), load_pair(data + 32 * k));
        data += 32 * WIDE_LANES;
        length -= 32 * WIDE_LANES;
    }

    // The sixteen blocks in order, folded into one.
    __m128i x = _mm256_castsi256_si128(y[0]);
    x = _mm_xor_si128(fold_block(x, fold_128), _mm256_extracti128_si256(y[0], 1));
    for (int k = 1; k < WIDE_LANES; k++) {
        x = _mm_xor_si128(fold_block(x, fold_128), _mm256_castsi256_si128(y[k]));
        x = _mm_xor_si128(fold_block(x, fold_128), _mm256_extracti128_si256(y[k], 1));
    }
    return finish_folding(x, data, length);
}

// Whether this processor has carry-less multiplication, and the 256-bit
// form of it; asked once.
static int folding_support = -1;
static int wide_support = -1;

int crc32_wide_available() {
    if (wide_support < 0)
        wide_support = crc32_folding_available() && __builtin_cpu_supports("avx2") &&
                       __builtin_cpu_supports("vpclmulqdq");
    return wide_support;
}

int crc32_folding_available() {
    if (folding_support < 0) {
        __builtin_cpu_init();
        folding_support = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }
    return folding_support;
}

#else

int crc32_folding_available() { return 0; }
int crc32_wide_available() { return 0; }

#endif

// Below these lengths folding does not pay for its set-up.
constexpr size_t FOLDING_MIN_LENGTH = 64;
constexpr size_t WIDE_MIN_LENGTH = 256;

uint32_t crc32_update_sliced(uint32_t crc, const unsigned char *data, size_t length) {
    if (data == nullptr)
        return 0;
    return ~raw_crc_sliced(~crc, data, length);
}

uint32_t crc32_update_folded(uint32_t crc, const unsigned char *data, size_t length) {
    if (data == nullptr)
        return 0;
#ifdef ORTEX_CRC_FOLDING
    if (length >= FOLDING_MIN_LENGTH && crc32_folding_available())
        return ~raw_crc_folded(~crc, data, length);
#endif
    return ~raw_crc_sliced(~crc, data, length);
}

uint32_t crc32_update_wide(uint32_t crc, const unsigned char *data, size_t length) {
    if (data == nullptr)
        return 0;
#ifdef ORTEX_CRC_FOLDING
    if (length >= WIDE_MIN_LENGTH && crc32_wide_available())
        return ~raw_crc_folded_wide(~crc, data, length);
#endif
    return crc32_update_folded(crc, data, length);
}

// crc32_update: CRC-32 of data appended to a stream whose CRC so far is crc
// (0 for a new stream).  Null data gives 0; a length of 0 gives crc.  Builds
// run.crc_table when it is missing, for the decryption's sake; the value is
// computed from the static tables even if that allocation fails.
uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length) {
    if (data == nullptr)
        return 0;
    if (run.crc_table == nullptr)
        make_crc_table();
    return crc32_update_wide(crc, data, length);
}
