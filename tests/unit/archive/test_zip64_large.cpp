// A Zip64 archive with more than 65,535 entries and offsets beyond 4 GiB,
// made as a sparse file: only the central directory and the end records
// are written, at 5 GiB.  The directory is read entry by entry.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "archive_fixture.h"
#include "zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

const uint64_t GIB = 1ull << 30;
const uint64_t DIRECTORY_OFFSET = 5 * GIB;
const unsigned ENTRY_COUNT = 70000;

uint64_t local_offset_of(unsigned i) { return 4 * GIB + 1000ull * i; }

std::string name_of(unsigned i) { return "dir/file" + std::to_string(i); }

class Zip64LargeTest : public ArchiveTest {};

}  // namespace

TEST_F(Zip64LargeTest, SeventyThousandEntriesBeyondFourGiB) {
    std::string directory;
    directory.reserve(ENTRY_COUNT * 72);
    for (unsigned i = 0; i < ENTRY_COUNT; i++) {
        Member m;
        m.name = name_of(i);
        m.data = "";
        m.escape_offset = true;
        std::string zip64 = le64(local_offset_of(i));
        if (i == 12345) {
            // One entry of 6 GiB as well: both sizes escaped.
            m.escape_sizes = true;
            zip64 = le64(6 * GIB) + le64(6 * GIB + 1) + zip64;
        }
        m.central_extra = extra_block(1, zip64);
        directory += central_header(m, 0);
    }
    Zip64EndFields z;
    z.entries_this_disk = z.total_entries = ENTRY_COUNT;
    z.cd_size = directory.size();
    z.cd_offset = DIRECTORY_OFFSET;
    EndFields e;
    e.entries_this_disk = e.total_entries = 0xFFFF;
    e.cd_size = static_cast<uint32_t>(directory.size());  // fits: only the offset is escaped
    e.cd_offset = 0xFFFFFFFFu;
    uint64_t zip64_offset = DIRECTORY_OFFSET + directory.size();
    std::string tail = directory + zip64_end_record(z) + zip64_locator(0, zip64_offset, 1) + end_record(e);

    char name[] = "/tmp/ortex_zip64_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(DIRECTORY_OFFSET)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
    open_path(path_, static_cast<off64>(DIRECTORY_OFFSET + tail.size()));

    run.opt.quiet = 1;
    bool go_on = false;
    ASSERT_EQ(open_directory(&go_on), RC_OK);
    ASSERT_TRUE(go_on);
    const EndRecord &end = run.end_record;
    EXPECT_EQ(end.cd_total_entries, ENTRY_COUNT);
    EXPECT_EQ(end.cd_offset, DIRECTORY_OFFSET);
    EXPECT_EQ(end.zip64_required, 1);
    EXPECT_EQ(run.real_end_offset, static_cast<off64>(zip64_offset));
    EXPECT_EQ(work.extra_bytes, 0);

    unsigned count = 0;
    int r;
    while ((r = read_next_entry()) == RC_OK) {
        ASSERT_EQ(run.central_header.local_header_offset, local_offset_of(count)) << count;
        ASSERT_EQ(std::string(work.entry_name), name_of(count));
        if (count == 12345) {
            EXPECT_EQ(run.central_header.uncompressed_size, 6 * GIB);
            EXPECT_EQ(run.central_header.compressed_size, 6 * GIB + 1);
        }
        count++;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(count, ENTRY_COUNT);
    EXPECT_EQ(captured.all, "");
    // The reader's only growing buffer stayed at its smallest size.
    EXPECT_EQ(run.full_name_size, 4096u);
}
