// End of central directory: where the search finds the record, the Zip64
// records, and every check made before the first central header.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

// Builds small archives in memory, changes chosen bytes in their closing records, and compares
// what the reader makes of them: result codes, the offsets and counts left in run and work, and
// the exact text printed. A test calls either find_end_record, followed where needed by
// check_end_record, or open_directory, which covers the search and the checks in one call. When
// go_on is true, read_next_entry can then walk the central headers until it returns -1. State and
// captured text last from one loop turn to the next, so loops clear captured, or call restart()
// where the options change too.
class EndRecordTest : public ArchiveTest {};

// One member whose data make the end record start at end_offset.
Archive archive_with_end_at(size_t end_offset, const std::string &comment = "") {
    Member m;
    m.name = "f";
    // Everything but the member's data: a 30-byte local header and a 46-byte central header, each
    // followed by the one-byte name, 78 bytes in all. For end_offset 200 the data are therefore
    // 122 bytes. The offset must be at least 78, or the unsigned subtraction wraps to a huge size.
    size_t overhead = 30 + 1 + 46 + 1;
    m.data.assign(end_offset - overhead, 'x');
    Layout layout;
    layout.archive_comment = comment;
    Archive a = build_zip({m}, layout);
    // The sum holds while the builder stores the data as they are and adds no extra field. If that
    // changed, this check would report it, where otherwise the position cases would silently test
    // the wrong offsets.
    EXPECT_EQ(a.end_offset, end_offset);
    return a;
}

// Compared as a whole, so spaces and line breaks count. Quiet mode prints the archive's name on a
// line before this text, so those tests add the prefix themselves.
const char NOT_FOUND[] =
    "  End-of-central-directory signature not found.  Either this file is not\n"
    "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
    "  latter case the central directory and zipfile comment will be found on\n"
    "  the last disk(s) of this archive.\n";

}  // namespace

// Positions relative to the 8,192-byte blocks that the search reads.
struct PositionCase {
    const char *what;
    size_t end_offset;
    // The length field of the record has 16 bits, so 65,535 is the longest comment there can be.
    size_t comment_length;
};
// The file ends at end_offset + 22 + comment_length, which decides how the blocks fall. 8192 - 22
// gives a file of exactly 8,192 bytes. 8188 gives 8,210 bytes, leaving 18 past the boundary, too
// few to hold a record. 8190 puts two signature bytes on each side of the boundary. 34000 with the
// longest comment puts the record 65,557 bytes before the end.
static const PositionCase position_cases[] = {
    {"small file, one read", 200, 0},
    {"whole file is one block", 8192 - 22, 0},
    {"in the partial last block", 9000, 0},
    {"last block of 18 bytes is skipped", 8192 - 4, 0},
    {"signature spans a block boundary", 8190, 0},
    {"signature ends at a block boundary", 8188, 0},
    {"first byte of a block", 16384, 0},
    {"several blocks before the end", 5000, 40000},
    {"comment of 65,535 bytes", 34000, 65535},
};

TEST_F(EndRecordTest, FoundWhereverItLies) {
    for (const PositionCase &c : position_cases) {
        SCOPED_TRACE(c.what);
        captured = Captured();
        Archive a = archive_with_end_at(c.end_offset, std::string(c.comment_length, 'c'));
        open_archive(a.bytes);
        run.opt.quiet = 1;  // no comment display
        ASSERT_EQ(find_end_record(extractor_search()), RC_OK);
        EXPECT_EQ(run.real_end_offset, static_cast<off64>(c.end_offset));
        EXPECT_EQ(run.end_record.cd_offset, a.cd_offset);
        EXPECT_EQ(run.end_record.cd_size, a.cd_size);
        EXPECT_EQ(run.end_record.cd_total_entries, 1u);
        EXPECT_EQ(run.end_record.archive_comment_length, c.comment_length);
        EXPECT_EQ(run.end_record.end_span_end, static_cast<off64>(c.end_offset + 22 + c.comment_length));
        // The directory's recorded offset plus its recorded size. It equals real_end_offset here
        // because nothing lies between the directory and the end record. Later tests make the two
        // differ, and that difference is what gets reported as extra or missing bytes.
        EXPECT_EQ(run.expected_end_offset, static_cast<off64>(a.cd_offset + a.cd_size));
        bool go_on = false;
        int r = RC_OK;
        go_on = check_end_record(&r);
        EXPECT_TRUE(go_on);
        EXPECT_EQ(r, RC_OK);
        EXPECT_EQ(read_next_entry(), RC_OK);
        EXPECT_STREQ(work.entry_name, "f");
        EXPECT_EQ(read_next_entry(), -1);
        EXPECT_EQ(captured.all, "");
    }
}

TEST_F(EndRecordTest, SignatureInsideTheCommentNearerTheEndWins) {
    // The signature and 18 zero bytes make 22, a complete record, so the search has no reason to
    // pass over it.
    std::string fake = "PK\5\6" + std::string(18, '\0');
    Archive a = build_zip({Member()}, Layout{"", "text " + fake + " more", false, ""});
    open_archive(a.bytes);
    run.opt.quiet = 1;
    ASSERT_EQ(find_end_record(extractor_search()), RC_OK);
    // The comment begins 22 bytes after the true record and "text " takes 5 more, so the fake lies
    // at end_offset + 27. The search works backwards from the end of the file and stops at the
    // first complete record it meets.
    EXPECT_EQ(run.real_end_offset, static_cast<off64>(a.end_offset + 22 + 5));
}

TEST_F(EndRecordTest, ExtractorSearchIsBoundedOrtviewSearchesTheWholeFile) {
    // A record 70,000 bytes before the end of a 200,000-byte file.
    Archive a = archive_with_end_at(130000);
    // The archive proper ends at 130,022, so 69,978 filler bytes follow it. Even the longest
    // comment would put a record no more than 65,557 bytes before the end, so at 70,000 this one
    // lies farther back than any comment could explain.
    std::string bytes = a.bytes + std::string(200000 - a.bytes.size(), 'z');
    open_archive(bytes);
    EXPECT_EQ(find_end_record(extractor_search()), RC_ERR);
    EXPECT_EQ(captured.err, NOT_FOUND);

    captured = Captured();
    run.opt.ortview_mode = 1;
    run.opt.listing_format = 2;
    // The archive still open is searched again, now with its full size as the distance to cover,
    // which lifts the limit. Bytes after the record that its comment length does not account for
    // do not make the search fail.
    EXPECT_EQ(find_end_record(run.archive_size), RC_OK);
    EXPECT_EQ(run.real_end_offset, 130000);
}

TEST_F(EndRecordTest, NotFoundNamesTheArchiveWhenQuietOrOrtview) {
    open_archive(std::string(5000, 'n'));
    run.opt.quiet = 1;
    EXPECT_EQ(find_end_record(extractor_search()), RC_ERR);
    EXPECT_EQ(captured.err, std::string("[test.zip]\n") + NOT_FOUND);
}

TEST_F(EndRecordTest, RecordCutShortIsUnreadable) {
    Archive a = build_zip({Member()});
    // The signature and 10 more bytes remain: the search must see a
    // complete record to accept it, a cut one is the end of the file.
    for (size_t keep : {4u, 14u, 21u}) {
        SCOPED_TRACE(keep);
        captured = Captured();
        // The filler completes the 22 bytes, with 'q' standing in the lost fields, so the search
        // accepts the record. Nonsense in those fields does not make the search itself fail.
        open_archive(a.bytes.substr(0, a.end_offset + keep) + std::string(30000, 'q'));
        ASSERT_EQ(find_end_record(run.archive_size), RC_OK);  // the bytes later hold no signature
        close_archive();
        open_archive(a.bytes.substr(0, a.end_offset + keep));
        // The file now ends inside the record. With 21 bytes kept, the one missing byte must be
        // enough to refuse it. Either failure code passes, since what counts is that no record is
        // accepted.
        int r = find_end_record(run.archive_size);
        EXPECT_TRUE(r == RC_ERR || r == RC_EOF) << r;
    }
}

TEST_F(EndRecordTest, EmptyArchive) {
    // An end record on its own, with no entries, is a complete zip file, so the search finds it at
    // offset 0 and leaves the emptiness to check_end_record.
    std::string empty = end_record(EndFields());
    struct Case {
        int ortview;
        int format;
        const char *out;
        const char *err;
    } cases[] = {
        {0, -1, "", "warning [test.zip]:  zipfile is empty\n"},
        {1, 2, "Empty zipfile.\n", ""},
        {1, 10, "\n  Empty zipfile.\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        restart();
        run.opt.ortview_mode = c.ortview;
        run.opt.listing_format = c.format;
        open_archive(empty);
        int r = find_end_record(run.archive_size);
        ASSERT_EQ(r, RC_OK);
        EXPECT_EQ(run.real_end_offset, 0);
        // Drops whatever the search printed, so that the comparisons below see the text of
        // check_end_record alone.
        captured = Captured();
        // A false result means that the archive has been closed as well, as the descriptor of -1
        // shows, so the caller must not go on to read entries. The extractor reports on the error
        // stream and ortview on the output, yet both give RC_WARN.
        EXPECT_FALSE(check_end_record(&r));
        EXPECT_EQ(r, RC_WARN);
        EXPECT_EQ(run.archive_fd, -1);
        EXPECT_EQ(captured.out, c.out);
        EXPECT_EQ(captured.err, c.err);
    }
}

TEST_F(EndRecordTest, PrependedBytesAreCompensated) {
    struct Case {
        size_t prefix;
        const char *warning;
    } cases[] = {
        {1000, "warning [test.zip]:  1000 extra bytes at beginning or within zipfile\n"
               "  (attempting to process anyway)\n"},
        {1, "warning [test.zip]:  1 extra byte at beginning or within zipfile\n"
            "  (attempting to process anyway)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        captured = Captured();
        Member m1, m2;
        m2.name = "second";
        // The prefix goes before the first local header, while the recorded offsets stay as if the
        // archive began at 0. With 1000 bytes the recorded end of the directory is 1000 below the
        // real one, and that difference becomes work.extra_bytes.
        Archive a = build_zip({m1, m2}, Layout{std::string(c.prefix, 'S'), "", false, ""});
        open_archive(a.bytes);
        bool go_on;
        EXPECT_EQ(open_directory(&go_on), RC_WARN);
        ASSERT_TRUE(go_on);
        EXPECT_EQ(work.extra_bytes, static_cast<off64>(c.prefix));
        EXPECT_EQ(captured.err, c.warning);
        EXPECT_EQ(read_next_entry(), RC_OK);
        EXPECT_EQ(read_next_entry(), RC_OK);
        EXPECT_STREQ(work.entry_name, "second");
        // The recorded local offset, plus the compensation, finds the header.
        ASSERT_EQ(seek_archive(static_cast<off64>(run.central_header.local_header_offset)), RC_OK);
        unsigned char sig[4];
        ASSERT_EQ(read_input_exact(sig, 4), 4u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(sig), 4), "PK\3\4");
    }
}

TEST_F(EndRecordTest, NullCentralDirectoryOffset) {
    Archive a = build_zip({Member()}, Layout{std::string(100, 'S'), "", false, ""});
    // Offset field of the end record (16 bytes in) set to 0.
    a.bytes.replace(a.end_offset + 16, 4, le32(0));
    open_archive(a.bytes);
    bool go_on;
    // An error code does not mean that processing stops: the result gives the severity, and go_on
    // alone tells whether entries can be read.
    EXPECT_EQ(open_directory(&go_on), RC_ERR);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(captured.err,
              "error [test.zip]:  NULL central directory offset\n  (attempting to process anyway)\n");
    EXPECT_EQ(run.end_record.cd_offset, 100 + a.cd_offset);  // where the directory really starts
    // The repaired cd_offset is a true file position that already includes the 100 prepended
    // bytes. A compensation of 100 on top would count them twice and miss the directory.
    EXPECT_EQ(work.extra_bytes, 0);
    EXPECT_EQ(read_next_entry(), RC_OK);
    EXPECT_STREQ(work.entry_name, "a.txt");
}

TEST_F(EndRecordTest, DirectorySizeTooLargeIsCompensated) {
    Archive a = build_zip({Member(), Member()});
    // The size field lies 12 bytes into the record. The recorded end of the directory is now 10
    // past the real one, a difference of -10, which would put the directory 10 bytes too early. It
    // is found at its recorded offset instead, so the compensation falls back to 0.
    a.bytes.replace(a.end_offset + 12, 4, le32(static_cast<uint32_t>(a.cd_size + 10)));
    open_archive(a.bytes);
    bool go_on;
    EXPECT_EQ(open_directory(&go_on), RC_ERR);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(captured.err,
              "error [test.zip]:  missing 10 bytes in zipfile\n  (attempting to process anyway)\n"
              "error [test.zip]:  reported length of central directory is\n"
              "  10 bytes too long (Atari STZip zipfile?  Tarvik ZIPSPLIT 1.1\n"
              "  zipfile?).  Compensating...\n");
    EXPECT_EQ(work.extra_bytes, 0);
    EXPECT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(read_next_entry(), -1);
}

TEST_F(EndRecordTest, DirectoryNotFoundAnywhere) {
    Archive a = build_zip({Member()});
    // Moving the start back by 3 and lengthening the directory by 3 keeps their sum, so no bytes
    // seem extra or missing. The directory is then looked for 3 bytes early, where no central
    // signature stands, and there is no other offset to try.
    a.bytes.replace(a.end_offset + 16, 4, le32(static_cast<uint32_t>(a.cd_offset - 3)));
    a.bytes.replace(a.end_offset + 12, 4, le32(static_cast<uint32_t>(a.cd_size + 3)));
    open_archive(a.bytes);
    bool go_on;
    EXPECT_EQ(open_directory(&go_on), RC_BADERR);
    EXPECT_FALSE(go_on);
    EXPECT_EQ(run.archive_fd, -1);
    EXPECT_EQ(captured.err,
              "error [test.zip]:  start of central directory not found;\n  zipfile corrupt.\n"
              "  (please check that you have transferred or created the zipfile in the\n"
              "  appropriate BINARY mode and that you have compiled Ortex properly)\n");
}

TEST_F(EndRecordTest, DirectoryClaimedBeforeTheFileStart) {
    Archive a = build_zip({Member()});
    // A directory size larger than the file puts the compensated offset
    // before the first byte.
    a.bytes.replace(a.end_offset + 12, 4, le32(0x7FFFFFF0u));
    open_archive(a.bytes);
    bool go_on;
    EXPECT_EQ(open_directory(&go_on), RC_BADERR);
    EXPECT_FALSE(go_on);
    // The number printed is 0x7FFFFFF0, or 2147483632, less the true directory size. Its last
    // digits depend on the member, so the test compares the leading ones.
    EXPECT_NE(captured.err.find("missing 2147483"), std::string::npos);
    EXPECT_NE(captured.err.find("attempt to seek before beginning of zipfile"), std::string::npos);
}

TEST_F(EndRecordTest, MultiDiskClaims) {
    // Ortview compares the two disk numbers: with this_disk above cd_disk it stops, below it warns
    // of a contradiction and goes on, and equal numbers pass in silence. The extractor warns even
    // for 1 and 1, and goes on.
    struct Case {
        const char *what;
        int ortview;
        unsigned this_disk, cd_disk;
        bool go_on;
        int result;
        const char *err;
    } cases[] = {
        {"extractor, last disk", 0, 1, 1, true, RC_WARN,
         "warning [test.zip]:  zipfile claims to be last disk of a multi-part archive;\n"
         "  attempting to process anyway, assuming all parts have been concatenated\n"
         "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
         "  doesn't exist yet (coming soon).\n"},
        {"ortview, directory on an earlier disk", 1, 2, 0, false, RC_FIND,
         "\n   [test.zip]:\n"
         "     Zipfile is disk 2 of a multi-disk archive, and this is not the disk on\n"
         "     which the central zipfile directory begins (disk 0).\n"},
        {"ortview, contradiction", 1, 0, 1, true, RC_WARN,
         "\nwarning [test.zip]:  end-of-central-directory record claims this\n"
         "  is disk 0 but that the central directory starts on disk 1; this is a\n"
         "  contradiction.  Attempting to process anyway.\n"},
        {"ortview, same disk", 1, 1, 1, true, RC_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        run.opt.ortview_mode = c.ortview;
        run.opt.listing_format = 2;
        Archive a = build_zip({Member()});
        // The two disk numbers are neighbouring 16-bit fields at offsets 4 and 6, so one
        // replacement of 4 bytes sets both.
        a.bytes.replace(a.end_offset + 4, 4, le16(c.this_disk) + le16(c.cd_disk));
        open_archive(a.bytes);
        bool go_on;
        EXPECT_EQ(open_directory(&go_on), c.result);
        EXPECT_EQ(go_on, c.go_on);
        EXPECT_EQ(captured.err, c.err);
    }
}

TEST_F(EndRecordTest, Zip64EndRecordCompletesTheEscapedFields) {
    Member m1, m2;
    m2.name = "b";
    Archive a = build_zip({m1, m2}, Layout{"", "", true, ""});
    open_archive(a.bytes);
    bool go_on;
    EXPECT_EQ(open_directory(&go_on), RC_OK);
    ASSERT_TRUE(go_on);
    const EndRecord &e = run.end_record;
    EXPECT_EQ(e.has_zip64_end_record, 1);
    EXPECT_EQ(e.zip64_required, 1);
    EXPECT_EQ(e.cd_total_entries, 2u);
    EXPECT_EQ(e.cd_entries_this_disk, 2u);
    EXPECT_EQ(e.cd_size, a.cd_size);
    EXPECT_EQ(e.cd_offset, a.cd_offset);
    // The directory is followed by the 56-byte Zip64 record, the 20-byte locator and the end
    // record, so z is end_offset - 76. real_end_offset has to move there, or those 76 bytes would
    // look like extra bytes in the file.
    off64 z = static_cast<off64>(a.cd_offset + a.cd_size);
    EXPECT_EQ(run.real_end_offset, z);
    EXPECT_EQ(e.zip64_span_start, z);
    EXPECT_EQ(e.zip64_span_end, z + 56);
    // The locator counts with the end record, so this span begins 20 bytes before the record's own
    // signature.
    EXPECT_EQ(e.end_span_start, static_cast<off64>(a.end_offset) - 20);
    EXPECT_EQ(e.end_span_end, static_cast<off64>(a.end_offset) + 22);
    EXPECT_EQ(work.extra_bytes, 0);
    EXPECT_EQ(captured.all, "");
    EXPECT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(read_next_entry(), -1);
}

TEST_F(EndRecordTest, Zip64RecordThatDisagreesIsIgnored) {
    Archive a = build_zip({Member()}, Layout{"", "", true, ""});
    // A plain count in the end record that differs from the Zip64 one.
    a.bytes.replace(a.end_offset + 10, 2, le16(7));
    open_archive(a.bytes);
    run.opt.quiet = 1;
    ASSERT_EQ(find_end_record(extractor_search()), RC_OK);
    // With counts of 7 and 1 in conflict, the Zip64 record is dropped as a whole. The escaped
    // offset keeps its 0xFFFFFFFF and real_end_offset stays at the plain record, while the search
    // still succeeds without a message.
    EXPECT_EQ(run.end_record.has_zip64_end_record, 0);
    EXPECT_EQ(run.end_record.cd_total_entries, 7u);
    EXPECT_EQ(run.end_record.cd_offset, 0xFFFFFFFFu);
    EXPECT_EQ(run.real_end_offset, static_cast<off64>(a.end_offset));
    EXPECT_EQ(captured.all, "");
}

// The locator holds a signature, a disk number, the 8-byte offset of the Zip64 record and, in the
// last 4 of its 20 bytes, the number of disks. Refusing it is no error: the search succeeds with
// the plain record.
TEST_F(EndRecordTest, Zip64LocatorOfAnotherDiskIsNotFollowed) {
    Archive a = build_zip({Member()}, Layout{"", "", true, ""});
    // Total disks 3 in the locator: the end record (disk 0) is not the last.
    a.bytes.replace(a.end_offset - 4, 4, le32(3));
    open_archive(a.bytes);
    run.opt.quiet = 1;
    ASSERT_EQ(find_end_record(extractor_search()), RC_OK);
    EXPECT_EQ(run.end_record.has_zip64_end_record, 0);
}

TEST_F(EndRecordTest, Zip64RecordFoundBeforeTheLocatorAfterPrependedBytes) {
    Archive a = build_zip({Member()}, Layout{std::string(300, 'S'), "", true, ""});
    open_archive(a.bytes);
    bool go_on;
    EXPECT_EQ(open_directory(&go_on), RC_WARN);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(captured.err,
              "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
              "  (attempting to process anyway)\n"
              "warning [test.zip]:  300 extra bytes at beginning or within zipfile\n"
              "  (attempting to process anyway)\n");
    EXPECT_EQ(run.end_record.has_zip64_end_record, 1);
    // The offset in the locator is 300 too low, so the first look fails. The second look is
    // directly before the locator, 20 + 56 = 76 bytes before the end record, and finds it there.
    EXPECT_EQ(run.real_end_offset, static_cast<off64>(a.end_offset) - 76);
    EXPECT_EQ(read_next_entry(), RC_OK);
}

TEST_F(EndRecordTest, Zip64StructuresThatCannotBeReadAreFatal) {
    const std::string fatal =
        "fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
        "  This zipfile is corrupt.\n";
    // Counted back from the end record, 12 reaches the record offset in the locator, here set to 1
    // MiB and so beyond the whole file, and 76 reaches the signature of the Zip64 record. Unlike a
    // Zip64 record that disagrees, which is ignored, these make the search fail.
    struct Case {
        const char *what;
        size_t field_from_end;  // offset of the changed bytes before the end record
        std::string bytes;
    } cases[] = {
        {"record offset past the locator", 12, le64(1u << 20)},
        {"no record at the offset nor before the locator", 76, "XXXX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        captured = Captured();
        Archive a = build_zip({Member()}, Layout{"", "", true, ""});
        a.bytes.replace(a.end_offset - c.field_from_end, c.bytes.size(), c.bytes);
        open_archive(a.bytes);
        run.opt.quiet = 1;
        EXPECT_EQ(find_end_record(extractor_search()), RC_ERR);
        EXPECT_EQ(captured.err, "[test.zip]\n" + fatal);
    }
}

// A record and its locator with nothing before them: the locator is read
// from offset 0 and the record offset in it points nowhere useful.
TEST_F(EndRecordTest, Zip64LocatorAtTheVeryStart) {
    // 20 bytes of locator and 22 of end record make a 42-byte file. The record offset of 0 leads
    // back to the locator itself, which has another signature, and a 56-byte record has no room
    // before it.
    std::string bytes = zip64_locator(0, 0, 1) + end_record(EndFields());
    open_archive(bytes);
    run.opt.quiet = 1;
    EXPECT_EQ(find_end_record(run.archive_size), RC_ERR);
}
