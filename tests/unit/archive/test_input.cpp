// Archive input buffer: exact reads, seeks, the byte fetch and the entry
// limit, checked against a file whose every byte tells its own offset.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "archive_fixture.h"

using namespace archive_test;

namespace {

// Byte at offset i of the pattern file.
unsigned char pattern_byte(size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xFF); }

std::string pattern_file(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>(pattern_byte(i));
    return s;
}

class InputTest : public ArchiveTest {
  protected:
    // Seeks to a logical offset and checks the next bytes against the file.
    void expect_bytes_at(off64 logical, unsigned n) {
        ASSERT_EQ(seek_archive(logical), RC_OK);
        unsigned char got[64];
        ASSERT_LE(n, sizeof got);
        ASSERT_EQ(read_input_exact(got, n), n);
        for (unsigned i = 0; i < n; i++)
            ASSERT_EQ(got[i], pattern_byte(static_cast<size_t>(logical + work.extra_bytes) + i)) << i;
    }
};

}  // namespace

TEST_F(InputTest, ExactReadAcrossBlockEndRefillsOnce) {
    open_archive(pattern_file(20000));
    ASSERT_EQ(seek_archive(8180), RC_OK);
    EXPECT_EQ(work.buffer_start_offset, 0);
    unsigned char got[30];
    EXPECT_EQ(read_input_exact(got, 30), 30u);
    for (unsigned i = 0; i < 30; i++)
        EXPECT_EQ(got[i], pattern_byte(8180 + i));
    EXPECT_EQ(work.buffer_start_offset, 8192);
    EXPECT_EQ(current_logical_offset(), 8210);
    EXPECT_EQ(work.input_count, 8192 - 18);
}

TEST_F(InputTest, ExactReadAtEndOfFileReturnsWhatIsThere) {
    open_archive(pattern_file(10000));
    ASSERT_EQ(seek_archive(9990), RC_OK);
    unsigned char got[30];
    EXPECT_EQ(read_input_exact(got, 30), 10u);
    EXPECT_EQ(got[9], pattern_byte(9999));
    EXPECT_EQ(read_input_exact(got, 30), 0u);
    EXPECT_EQ(read_input_exact(got, 0), 0u);
    EXPECT_TRUE(captured.err.empty());
}

TEST_F(InputTest, SeekInsideBufferedBlockOnlyMovesThePointer) {
    open_archive(pattern_file(20000));
    ASSERT_EQ(seek_archive(100), RC_OK);
    // Mark a buffered byte: a seek that re-read the block would lose it.
    work.input_buffer[5000] = 0xA5;
    ASSERT_EQ(seek_archive(5000), RC_OK);
    unsigned char b = 0;
    ASSERT_EQ(read_input_exact(&b, 1), 1u);
    EXPECT_EQ(b, 0xA5);
    // Backwards inside the block, after part of it was consumed.
    ASSERT_EQ(seek_archive(10), RC_OK);
    EXPECT_EQ(work.input_count, 8192 - 10);
    EXPECT_EQ(work.input_ptr, work.input_buffer + 10);
}

TEST_F(InputTest, SeekBackwardsAcrossBlockBoundaryRereadsTheBlock) {
    open_archive(pattern_file(30000));
    expect_bytes_at(17000, 40);
    EXPECT_EQ(work.buffer_start_offset, 16384);
    expect_bytes_at(8191, 2);  // straddles the first boundary
    EXPECT_EQ(work.buffer_start_offset, 8192);
    expect_bytes_at(3, 10);
    EXPECT_EQ(work.buffer_start_offset, 0);
    expect_bytes_at(29990, 10);  // the last bytes of the file
}

TEST_F(InputTest, SeekAddsExtraBytes) {
    open_archive(pattern_file(20000));
    work.extra_bytes = 100;
    ASSERT_EQ(seek_archive(0), RC_OK);
    EXPECT_EQ(work.buffer_start_offset, 0);
    EXPECT_EQ(work.input_ptr - work.input_buffer, 100);
    EXPECT_EQ(current_logical_offset(), 0);
    expect_bytes_at(8100, 20);
}

TEST_F(InputTest, SeekBeforeStartFailsAndLeavesTheBuffer) {
    open_archive(pattern_file(20000));
    ASSERT_EQ(seek_archive(9000), RC_OK);
    unsigned char *ptr = work.input_ptr;
    int count = work.input_count;
    work.extra_bytes = -5;
    EXPECT_EQ(seek_archive(3), RC_BADERR);
    EXPECT_EQ(captured.err,
              "error [test.zip]:  attempt to seek before beginning of zipfile\n"
              "  (please check that you have transferred or created the zipfile in the\n"
              "  appropriate BINARY mode and that you have compiled Ortex properly)\n");
    EXPECT_EQ(work.input_ptr, ptr);
    EXPECT_EQ(work.input_count, count);
    EXPECT_EQ(work.buffer_start_offset, 8192);
}

TEST_F(InputTest, SeekPastTheEnd) {
    open_archive(pattern_file(10000));
    // A block with no bytes at all.
    EXPECT_EQ(seek_archive(20000), RC_EOF);
    unsigned char b;
    EXPECT_EQ(read_input_exact(&b, 1), 0u);
    // Inside the last block but after its data: the read finds nothing.
    EXPECT_EQ(seek_archive(12000), RC_OK);
    EXPECT_EQ(read_input_exact(&b, 1), 0u);
    // A failed seek does not leave the old bytes posing as the new block.
    EXPECT_EQ(seek_archive(17000), RC_EOF);
    EXPECT_EQ(seek_archive(16400), RC_OK);
    EXPECT_EQ(read_input_exact(&b, 1), 0u);
    // Huge offsets wrap neither into the file nor into a crash.
    EXPECT_EQ(seek_archive(INT64_MAX), RC_EOF);
    work.extra_bytes = INT64_MAX;
    EXPECT_EQ(seek_archive(INT64_MAX), RC_BADERR);
}

// A seek past the data of the only block, a read that finds nothing there,
// then a seek back into the block: the view must end where the file ends,
// not where the failed read stood (the bytes between were never read).
TEST_F(InputTest, SeekBackAfterReadingPastTheEndTrustsOnlyTheBytesRead) {
    open_archive(pattern_file(300));
    expect_bytes_at(0, 4);
    ASSERT_EQ(seek_archive(3000), RC_OK);
    unsigned char b[4];
    EXPECT_EQ(read_input_exact(b, 4), 0u);
    ASSERT_EQ(seek_archive(100), RC_OK);
    EXPECT_EQ(work.input_count, 200);
    unsigned char rest[64];
    ASSERT_EQ(seek_archive(250), RC_OK);
    EXPECT_EQ(read_input_exact(rest, 64), 50u);
    EXPECT_EQ(rest[49], pattern_byte(299));
}

TEST_F(InputTest, ReadErrorIsReported) {
    open_archive(pattern_file(100));
    close(run.archive_fd);
    run.archive_fd = open("/", O_RDONLY | O_DIRECTORY);  // read() fails with EISDIR
    ASSERT_GE(run.archive_fd, 0);
    work.input_count = 0;
    unsigned char b[4];
    EXPECT_EQ(read_input_exact(b, 4), 0u);
    EXPECT_EQ(captured.err, "error:  zipfile read error\n");
}

TEST_F(InputTest, ReadErrorWhileFetchingDataEndsTheProcess) {
    open_archive(pattern_file(100));
    close(run.archive_fd);
    run.archive_fd = open("/", O_RDONLY | O_DIRECTORY);
    work.input_count = 0;
    work.compressed_left = 10;
    run.message_hook = print_message;
    EXPECT_EXIT(fetch_input_byte(), ::testing::ExitedWithCode(RC_BADERR), "zipfile read error");
}

// An entry of 10 bytes whose data start 20 bytes before the end of the
// buffered block.
TEST_F(InputTest, LimitHidesBytesAfterTheEntryAndReleaseGivesThemBack) {
    open_archive(pattern_file(20000));
    const off64 start = 8192 - 20;
    ASSERT_EQ(seek_archive(start), RC_OK);
    work.compressed_left = 10;
    limit_input_to_entry();
    EXPECT_EQ(work.input_count, 10);
    EXPECT_EQ(work.leftover_count, 10);
    EXPECT_EQ(work.compressed_left, 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(fetch_input_byte(), pattern_byte(static_cast<size_t>(start) + static_cast<size_t>(i)));
    release_input_limit();
    EXPECT_EQ(work.compressed_left, 6);
    EXPECT_EQ(work.input_count, 16);
    EXPECT_EQ(work.leftover_count, 0);
    EXPECT_EQ(current_logical_offset(), start + 4);
}

TEST_F(InputTest, FetchPastTheEntryEndDrivesTheCountNegative) {
    open_archive(pattern_file(20000));
    ASSERT_EQ(seek_archive(100), RC_OK);
    work.compressed_left = 3;
    limit_input_to_entry();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(fetch_input_byte(), pattern_byte(100 + static_cast<size_t>(i)));
    EXPECT_EQ(fetch_input_byte(), -1);
    EXPECT_EQ(work.compressed_left, -1);
    EXPECT_EQ(fetch_input_byte(), -1);
    EXPECT_EQ(work.compressed_left, -2);
    release_input_limit();
    EXPECT_EQ(work.compressed_left, 0);
    EXPECT_EQ(current_logical_offset(), 103);
    EXPECT_EQ(work.input_count, 8192 - 103);
}

// An entry whose data run through two refills and end inside the third
// block: every byte arrives in order and the rest of the last block is
// given back on release.
TEST_F(InputTest, EntrySpanningBlocksIsFetchedWhole) {
    open_archive(pattern_file(30000));
    const off64 start = 5000;
    const off64 size = 14000;  // ends at 19000, in the block at 16384
    ASSERT_EQ(seek_archive(start), RC_OK);
    work.compressed_left = size;
    limit_input_to_entry();
    EXPECT_EQ(work.leftover_count, 0);
    for (off64 i = 0; i < size; i++)
        ASSERT_EQ(fetch_input_byte(), pattern_byte(static_cast<size_t>(start + i))) << i;
    EXPECT_EQ(fetch_input_byte(), -1);
    release_input_limit();
    EXPECT_EQ(work.buffer_start_offset, 16384);
    EXPECT_EQ(current_logical_offset(), start + size);
    EXPECT_EQ(work.input_count, 30000 - 19000 - (30000 - 24576));
    unsigned char b;
    ASSERT_EQ(read_input_exact(&b, 1), 1u);
    EXPECT_EQ(b, pattern_byte(19000));
}

TEST_F(InputTest, EntryRunningIntoTheEndOfFile) {
    open_archive(pattern_file(9000));
    ASSERT_EQ(seek_archive(8990), RC_OK);
    work.compressed_left = 50;  // claims more than the file holds
    limit_input_to_entry();
    int got = 0;
    while (fetch_input_byte() >= 0)
        got++;
    EXPECT_EQ(got, 10);
    release_input_limit();
    EXPECT_GE(work.input_count, 0);
}

TEST_F(InputTest, MemoryModeNeverRefills) {
    open_archive(pattern_file(100));
    work.input_count = 0;
    work.compressed_left = 50;
    work.output_to_memory = 1;
    EXPECT_EQ(fetch_input_byte(), -1);
    EXPECT_EQ(work.compressed_left, 50);
}
