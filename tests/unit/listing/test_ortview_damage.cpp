// Ortview on damaged archives: every truncation of a rich archive and
// single-byte changes at every position run through the verbose report
// (-v) and the long format (-l) in the program's own process.  Each run
// must end with a result code of the program's table, hand over all of its
// gathered text and put the message hook back; the sanitizer build (make
// asan) runs the same sweep with every access checked.
//
// By default each position gets four changes (0x00, 0xFF and two flipped
// bits); ORTEX_FULL_SWEEP=1 in the environment tries all 255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_fixture.h"
#include "listing/listing.h"
#include "listing/ortview_rich_archive.h"

namespace {

size_t shown_bytes = 0;
int counting_message(RunState *, unsigned char *, size_t length, unsigned) {
    // A message never exceeds the shared buffer.
    EXPECT_LE(length, static_cast<size_t>(WINDOW_SIZE));
    shown_bytes += length;
    return 0;
}

class OrtviewDamageTest : public archive_test::ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        memory_fd_ = memfd_create("ortview_damage", 0);
        ASSERT_GE(memory_fd_, 0);
        run.message_hook = counting_message;
        run.opt.ortview_mode = 1;
        run.process_all_files = 1;
        run.opt.show_header = 1;
        run.opt.test_mode = 1;
    }
    void TearDown() override {
        close(memory_fd_);
        ArchiveTest::TearDown();
    }

    // One archive as the driver processes it in Ortview mode; returns the
    // result.
    int list(const std::string &bytes, int format) {
        EXPECT_EQ(ftruncate(memory_fd_, 0), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(pwrite(memory_fd_, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
        }
        run.archive_fd = dup(memory_fd_);
        work.read_offset = 0;
        run.archive_size = static_cast<off64>(bytes.size());
        run.archive_name = "damaged.zip";
        work.buffer_start_offset = 0;
        work.input_ptr = work.input_buffer;
        work.input_count = 0;
        run.opt.listing_format = format;
        int result = find_end_record(run.archive_size);
        if (result <= RC_WARN && check_end_record(&result))
            result = worse_result(result, ortview_list());
        if (run.archive_fd >= 0)
            close(run.archive_fd);
        run.archive_fd = -1;
        // All gathered text was handed over and the hook put back.
        EXPECT_EQ(run.listing_length, 0u);
        EXPECT_EQ(run.message_hook, counting_message);
        return result;
    }

    int memory_fd_ = -1;
};

bool known_result(int r) {
    static const int KNOWN[] = {RC_OK,  RC_WARN, RC_ERR, RC_BADERR, RC_MEM, RC_NOZIP, RC_FIND,
                                RC_EOF, RC_DIR};
    for (int k : KNOWN)
        if (r == k)
            return true;
    return false;
}

TEST_F(OrtviewDamageTest, TheRichArchiveListsWhole) {
    for (bool zip64 : {false, true}) {
        std::string archive = ortview_test::rich_archive(zip64);
        shown_bytes = 0;
        // The over-long last block is reported, which is no failure.
        EXPECT_EQ(list(archive, 10), RC_OK);
        EXPECT_GT(shown_bytes, 10000u);
        EXPECT_EQ(list(archive, 5), RC_OK);
    }
}

TEST_F(OrtviewDamageTest, EveryTruncationAndByteChange) {
    std::string archive = ortview_test::rich_archive();
    bool full = std::getenv("ORTEX_FULL_SWEEP") != nullptr;
    auto check = [&](const std::string &bytes, const char *what, size_t pos, int value) {
        for (int format : {10, 5}) {
            int r = list(bytes, format);

            if (!known_result(r))
                ADD_FAILURE() << what << " at " << pos << " value " << value << " format "
                              << format << ": result " << r;
        }
    };
    for (size_t length = 0; length < archive.size(); length++)
        check(archive.substr(0, length), "truncated", length, -1);
    for (size_t pos = 0; pos < archive.size(); pos++) {
        unsigned char original = static_cast<unsigned char>(archive[pos]);
        std::string changed = archive;
        if (full) {
            for (int value = 0; value < 256; value++) {
                if (value == original)
                    continue;
                changed[pos] = static_cast<char>(value);
                check(changed, "changed", pos, value);
            }
            continue;
        }
        for (int value : {0x00, 0xFF, original ^ 0x01, original ^ 0x80}) {
            if (value == original)
                continue;
            changed[pos] = static_cast<char>(value);
            check(changed, "changed", pos, value);
        }
    }
}

}  // namespace
