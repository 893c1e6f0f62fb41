// Archives that lie or end early: every truncation of a small archive,
// a central directory cut short, and every byte of an archive changed.
// None may crash, hang or read outside a buffer (the sanitizer build runs
// these too); each must end with a result the callers understand.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

// Three entries using every field the reader interprets, a Zip64 end
// record and an archive comment.
Archive rich_archive() {
    Member plain;
    plain.name = "dir/plain.txt";
    plain.comment = "entry comment\x13\r\n";
    plain.central_extra = extra_block(0x5455, std::string("\3\1\0\0\0", 5));
    Member zip64;
    zip64.name = "big.bin";
    zip64.escape_sizes = zip64.escape_offset = zip64.escape_disk = true;
    zip64.central_extra = extra_block(1, le64(5) + le64(5) + le64(0) + le32(0));
    Member unicode;
    unicode.name = "caf\x82";
    std::string path;
    put8(path, 1);
    put32(path, crc_of(unicode.name));
    unicode.central_extra = extra_block(0x7075, path + "caf\xc3\xa9");
    Layout layout;
    layout.zip64 = true;
    layout.archive_comment = "archive comment\x1b";
    return build_zip({plain, zip64, unicode}, layout);
}

class HostileArchiveTest : public ArchiveTest {
  protected:
    // The whole reading path of a listing: end record, checks, every
    // entry with its comment shown.  Returns the worst result and counts
    // the entries read.
    int read_whole_archive(const std::string &bytes, int *entries) {
        *entries = 0;
        restart();
        run.opt.ortview_mode = ortview_;
        run.opt.listing_format = ortview_ ? 10 : -1;
        run.extracting = !ortview_;
        open_archive(bytes);
        bool go_on = false;
        int r = open_directory(&go_on, ortview_ ? run.archive_size : -1);
        if (!go_on)
            return r;
        for (int i = 0; i < 100; i++) {
            if (read_input_exact(run.signature, 4) != 4 ||
                std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0)
                return r;
            int e = read_central_header();
            if (e == RC_OK)
                e = read_entry_string(run.central_header.name_length, STRING_NAME);
            if (e <= RC_WARN)
                e = worse_result(e, read_entry_string(run.central_header.extra_length, STRING_EXTRA));
            if (e <= RC_WARN) {
                UnixTimes t;
                scan_unix_extra(work.extra_field, work.extra_field_size, 1, run.central_header.dos_datetime, &t);
                e = worse_result(e, read_entry_string(run.central_header.comment_length,
                                                      STRING_DISPLAY_CONVERTED));
            }
            r = worse_result(r, e);
            if (e > RC_WARN)
                return r;
            ++*entries;
        }
        ADD_FAILURE() << "more entries than the archive holds";
        return r;
    }
    int ortview_ = 0;
};

}  // namespace

TEST_F(HostileArchiveTest, EveryTruncation) {
    Archive a = rich_archive();
    int entries = 0;
    for (int ortview : {0, 1}) {
        ortview_ = ortview;
        ASSERT_EQ(read_whole_archive(a.bytes, &entries), RC_OK);
        EXPECT_EQ(entries, 3);
        for (size_t n = 0; n < a.bytes.size(); n++) {
            SCOPED_TRACE(n);
            int r = read_whole_archive(a.bytes.substr(0, n), &entries);
            // Without its whole end record a file is no archive; with the
            // comment cut, the record is there but the comment is not.
            if (n < a.end_offset + 22)
                EXPECT_TRUE(r == RC_ERR || r == RC_EOF) << r;
            else
                EXPECT_EQ(r, RC_WARN);
        }
    }
}

TEST_F(HostileArchiveTest, CentralDirectoryCutShort) {
    Archive a = rich_archive();
    const size_t end_records = a.bytes.size() - static_cast<size_t>(a.cd_offset + a.cd_size);
    int entries = 0;
    for (size_t cut = 1; cut <= a.cd_size + a.cd_offset; cut++) {
        SCOPED_TRACE(cut);
        // Bytes removed just before the Zip64 end record: every offset
        // after the cut now lies.
        size_t at = static_cast<size_t>(a.cd_offset + a.cd_size) - cut;
        std::string bytes = a.bytes.substr(0, at) + a.bytes.substr(a.bytes.size() - end_records);
        int r = read_whole_archive(bytes, &entries);
        EXPECT_GE(r, RC_WARN);
        EXPECT_LE(entries, 3);
    }
}

TEST_F(HostileArchiveTest, EveryByteChanged) {
    Archive a = rich_archive();
    int entries = 0;
    for (int ortview : {0, 1}) {
        ortview_ = ortview;
        for (size_t i = 0; i < a.bytes.size(); i++) {
            for (unsigned value : {0x00u, 0xFFu, 0x80u}) {
                SCOPED_TRACE(testing::Message() << "byte " << i << " = " << value);
                std::string bytes = a.bytes;
                bytes[i] = static_cast<char>(value);
                read_whole_archive(bytes, &entries);
                EXPECT_LE(entries, 3);
            }
        }
    }
}
