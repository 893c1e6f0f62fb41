// CRC-32: every bulk path against the byte-at-a-time definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/run_state.h"
#include "util/crc32_paths.h"
#include "skip_notice.h"
#include "util/util.h"

namespace {

// The definition: one bit at a time, no tables.
uint32_t reference_crc(uint32_t crc, const unsigned char *data, size_t length) {
    crc = ~crc;
    for (size_t k = 0; k < length; k++) {
        crc ^= data[k];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::vector<unsigned char> pseudo_random_bytes(size_t length, uint64_t seed) {
    std::vector<unsigned char> bytes(length);
    for (size_t k = 0; k < length; k++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        bytes[k] = static_cast<unsigned char>(seed >> 56);
    }
    return bytes;
}

typedef uint32_t (*CrcFunction)(uint32_t, const unsigned char *, size_t);

struct CrcPath {
    const char *name;
    CrcFunction update;
};

const CrcPath crc_paths[] = {
    {"crc32_update", crc32_update},
    {"sliced", crc32_update_sliced},
    {"folded", crc32_update_folded},
    {"wide", crc32_update_wide},
};

// Each test starts from a fresh run state and releases the table that
// crc32_update builds on demand.
class Crc32 : public ::testing::Test {
  protected:
    void SetUp() override { init_run_state(); }
    void TearDown() override {
        std::free(run.crc_table);
        run.crc_table = nullptr;
    }
};

}  // namespace

TEST_F(Crc32, CheckValueAndEdgeCases) {
    const unsigned char *digits = reinterpret_cast<const unsigned char *>("123456789");
    for (const CrcPath &path : crc_paths) {
        EXPECT_EQ(path.update(0, digits, 9), 0xCBF43926u) << path.name;
        EXPECT_EQ(path.update(0, digits, 0), 0u) << path.name << ": no bytes";
        EXPECT_EQ(path.update(0x12345678u, digits, 0), 0x12345678u) << path.name << ": length 0";
        EXPECT_EQ(path.update(0x12345678u, nullptr, 10), 0u) << path.name << ": null data";
    }
}

TEST_F(Crc32, TableBuiltOnDemand) {
    ASSERT_EQ(run.crc_table, nullptr);
    const unsigned char a = 'a';
    EXPECT_EQ(crc32_update(0, &a, 1), 0xE8B7BE43u);
    ASSERT_NE(run.crc_table, nullptr);
    // The table of the byte loop: entry n is n after eight shift steps.
    EXPECT_EQ(run.crc_table[0], 0u);
    EXPECT_EQ(run.crc_table[1], 0x77073096u);
    EXPECT_EQ(run.crc_table[128], 0xEDB88320u);
    EXPECT_EQ(run.crc_table[255], 0x2D02EF8Du);
}

// Every length from 0 to 300 at every alignment within 16 bytes, from a
// fresh and from a running CRC.
TEST_F(Crc32, AllLengthsAndAlignments) {
    std::vector<unsigned char> bytes = pseudo_random_bytes(300 + 16, 1);
    for (const CrcPath &path : crc_paths) {
        for (size_t offset = 0; offset < 16; offset++) {
            for (size_t length = 0; length <= 300; length++) {
                const unsigned char *data = bytes.data() + offset;
                ASSERT_EQ(path.update(0, data, length), reference_crc(0, data, length))
                    << path.name << " offset " << offset << " length " << length;
                ASSERT_EQ(path.update(0xA5A5A5A5u, data, length),
                          reference_crc(0xA5A5A5A5u, data, length))
                    << path.name << " offset " << offset << " length " << length;
            }
        }
    }
}

// The lengths where the eight-block loop of the wide path starts, rounds
// and ends, and where its 16-byte tail and byte tail begin, at every
// alignment.
TEST_F(Crc32, WideLoopBoundaries) {
    std::vector<unsigned char> bytes = pseudo_random_bytes(1200 + 16, 5);
    const size_t lengths[] = {255, 256, 257, 271, 272, 383, 384, 385, 399,
                              511, 512, 513, 767, 768, 1023, 1024, 1025, 1151};
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t length : lengths) {
            const unsigned char *data = bytes.data() + offset;
            for (uint32_t start : {0u, 0xA5A5A5A5u})
                ASSERT_EQ(crc32_update_wide(start, data, length), reference_crc(start, data, length))
                    << "offset " << offset << " length " << length;
        }
    }
}

// Pieces of every size give the value of one update over the whole.
TEST_F(Crc32, ChainedUpdates) {
    std::vector<unsigned char> bytes = pseudo_random_bytes(5000, 2);
    uint32_t whole = reference_crc(0, bytes.data(), bytes.size());
    const size_t piece_sizes[] = {1, 3, 15, 16, 17, 63, 64, 65, 255, 1000, 4095};
    for (const CrcPath &path : crc_paths) {
        for (size_t piece : piece_sizes) {
            uint32_t crc = 0;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
                crc = path.update(crc, bytes.data() + at, n);
            }
            EXPECT_EQ(crc, whole) << path.name << " in pieces of " << piece;
        }
    }
}

// Long buffers exercise the four-lane loop for many rounds; special
// contents (all zero, all ones) catch constants that only look right on
// random data.
TEST_F(Crc32, LargeBuffers) {
    std::vector<unsigned char> random = pseudo_random_bytes((1u << 20) + 77, 3);
    std::vector<unsigned char> zeros(300000, 0);
    std::vector<unsigned char> ones(300001, 0xFF);
    const std::vector<unsigned char> *buffers[] = {&random, &zeros, &ones};
    const size_t skips[] = {0, 1, 7};
    for (const std::vector<unsigned char> *buffer : buffers) {
        for (size_t skip : skips) {
            const unsigned char *data = buffer->data() + skip;
            size_t length = buffer->size() - skip;
            uint32_t expect = reference_crc(0, data, length);
            for (const CrcPath &path : crc_paths)
                EXPECT_EQ(path.update(0, data, length), expect)
                    << path.name << " length " << length;
        }
    }
    // A known value: the CRC of one mebibyte of zero bytes.
    std::vector<unsigned char> mebibyte(1u << 20, 0);
    for (const CrcPath &path : crc_paths)
        EXPECT_EQ(path.update(0, mebibyte.data(), mebibyte.size()), 0xA738EA1Cu) << path.name;
}

// The bulk paths fall back to slicing where the processor lacks what they
// need, so each is held against the bit-at-a-time reference on its own,
// and a path this processor cannot run is named in a notice: the tests
// above then checked its fallback, not the path.
TEST_F(Crc32, EveryAvailablePathAgainstTheReference) {
    int folding = crc32_folding_available();
    int wide = crc32_wide_available();
    EXPECT_EQ(crc32_folding_available(), folding);
    EXPECT_EQ(crc32_wide_available(), wide);
    EXPECT_TRUE(!wide || folding);
    std::printf("CRC-32 paths run here: sliced%s%s\n", folding ? ", folded" : "",
                wide ? ", wide" : "");
    if (!folding)
        note_untested("CRC-32 folding path (no PCLMULQDQ on this processor)");
    if (!wide)
        note_untested("CRC-32 wide folding path (no VPCLMULQDQ/AVX2 on this processor)");
    // Lengths around each path's lane width and minimum, from several
    // starting values.
    std::vector<unsigned char> bytes = pseudo_random_bytes(8192 + 97, 4);
    const size_t lengths[] = {64, 65, 127, 128, 255, 256, 257, 511, 512, 1023, 4096, 8192 + 97};
    for (uint32_t start : {0u, 7u, 0xFFFFFFFFu}) {
        for (size_t length : lengths) {
            uint32_t expect = reference_crc(start, bytes.data(), length);
            EXPECT_EQ(crc32_update_sliced(start, bytes.data(), length), expect) << length;
            EXPECT_EQ(crc32_update_folded(start, bytes.data(), length), expect) << length;
            EXPECT_EQ(crc32_update_wide(start, bytes.data(), length), expect) << length;
        }
    }
}
