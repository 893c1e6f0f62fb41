// The archive comment as each mode shows it, and Ortview's archive line and
// end of central directory report.
#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "archive/zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

// These tests check what find_end_record() prints while it reads the end record: the archive
// comment, the one-line header and the verbose report. Each one sets the mode in run.opt, opens an
// archive made in memory through open_archive(), and compares the return code and the text
// gathered in captured. Options must be set before find_end_record(), because the printing happens
// inside that call. A test that runs several cases calls restart() ahead of each, so options and
// output start afresh.
class EndReportTest : public ArchiveTest {};

const char BEGIN[] = "======================== zipfile comment begins ==========================\n";
const char END[] = "========================= zipfile comment ends ===========================\n";

}  // namespace

// In the extractor, quiet or timestamp_archive hides the comment and comment_only brings it back.
// Ortview's short format shows it only with comment_only, and its verbose format always reports on
// it, even to say there is none. The length in the verbose text is the stored one: "hi\r\n" counts
// as 4 bytes although it prints as "hi\n", with the carriage return dropped and no second newline
// added.
TEST_F(EndReportTest, WhenTheArchiveCommentIsShown) {
    struct Case {
        const char *what;
        int ortview, format, comment_only, quiet, timestamp;
        const char *comment;
        std::string out;
    } cases[] = {
        {"extractor default", 0, -1, 0, 0, 0, "hello", "hello\n"},
        {"extractor -q", 0, -1, 0, 1, 0, "hello", ""},
        {"extractor -qz", 0, -1, 1, 1, 0, "hello", "hello\n"},
        {"extractor -T", 0, -1, 0, 0, 1, "hello", ""},
        {"extractor -z -T", 0, -1, 1, 0, 1, "hello", "hello\n"},
        {"extractor, no comment", 0, -1, 1, 0, 0, "", ""},
        {"Ortview short format", 1, 2, 0, 0, 0, "hello", ""},
        {"Ortview short format -z", 1, 2, 1, 0, 0, "hello", "hello\n"},
        {"Ortview verbose", 1, 10, 0, 0, 0, "hello",
         std::string("The zipfile comment is 5 bytes long and contains the following text:\n") +
             BEGIN + "hello\n" + END},
        {"Ortview verbose, comment ending its line", 1, 10, 0, 0, 0, "hi\r\n",
         std::string("The zipfile comment is 4 bytes long and contains the following text:\n") +
             BEGIN + "hi\n" + END},
        {"Ortview verbose, no comment", 1, 10, 1, 0, 0, "", "There is no zipfile comment.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        run.opt.ortview_mode = c.ortview;
        run.opt.listing_format = c.format;
        run.opt.comment_only = c.comment_only;
        run.opt.quiet = c.quiet;
        run.opt.timestamp_archive = c.timestamp;
        Layout layout;
        layout.archive_comment = c.comment;
        open_archive(build_zip({Member()}, layout).bytes);
        EXPECT_EQ(find_end_record(run.archive_size), RC_OK);
        // Formats above 9 are verbose, and more text follows the comment block, so only the
        // leading part is compared with the expected text. The 34 characters after it are the
        // report's title with the newline on either side.
        if (c.ortview && c.format > 9) {
            // The end record report follows the comment block.
            std::string report = captured.out.substr(0, c.out.size());
            EXPECT_EQ(report, c.out);
            EXPECT_EQ(captured.out.substr(c.out.size(), 34), "\nEnd-of-central-directory record:\n");
        } else {
            EXPECT_EQ(captured.out, c.out);
        }
        EXPECT_EQ(captured.err, "");
    }
}

TEST_F(EndReportTest, TruncatedComment) {
    struct Case {
        int ortview, format;
        std::string out, err;
    } cases[] = {
        {0, -1, "hel", "\ncaution:  zipfile comment truncated\n"},
        {1, 2, "hel", "\ncaution:  zipfile comment truncated\n"},
        {1, 10,
         std::string("The zipfile comment is 9 bytes long and contains the following text:\n") + BEGIN +
             "hel" + END + "\n  The zipfile comment is truncated.\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        restart();
        run.opt.ortview_mode = c.ortview;
        run.opt.listing_format = c.format;
        // Without this the short format would print no comment at all, and its row could not show
        // the cut text.
        run.opt.comment_only = 1;
        EndFields e;
        e.comment = "hel";
        e.comment_length = 9;  // six bytes more than the file holds
        open_archive(end_record(e));
        EXPECT_EQ(find_end_record(run.archive_size), RC_WARN);
        // Only the start is compared, since the verbose report goes on after the comment. The
        // warning moves with the mode: verbose puts it in the normal output and leaves the error
        // stream empty, the other two send it to the error stream.
        EXPECT_EQ(captured.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(captured.err, c.err);
    }
}

TEST_F(EndReportTest, OrtviewHeaderLine) {
    run.opt.ortview_mode = 1;
    run.opt.listing_format = 2;
    run.opt.show_header = 1;
    Member a, b, c;
    // The first member keeps the builder's default name, so the other two need their own to stay
    // distinct.
    b.name = "b";
    c.name = "c";
    Archive z = build_zip({a, b, c});
    open_archive(z.bytes);
    ASSERT_EQ(find_end_record(run.archive_size), RC_OK);
    EXPECT_EQ(captured.out, "Zip file size: " + std::to_string(z.bytes.size()) +
                                " bytes, number of entries: 3\n");
    // Without -h: nothing.
    captured = Captured();
    // The archive stays open and is searched a second time, so the end record must be found again
    // whatever position the first search left. Clearing captured before it keeps the first header
    // line out of the comparison.
    run.opt.show_header = 0;
    ASSERT_EQ(find_end_record(run.archive_size), RC_OK);
    EXPECT_EQ(captured.out, "");
}

TEST_F(EndReportTest, OrtviewVerboseReport) {
    run.opt.ortview_mode = 1;
    run.opt.listing_format = 10;
    Archive z = build_zip({Member()});
    open_archive(z.bytes);
    ASSERT_EQ(find_end_record(run.archive_size), RC_OK);
    // The two offsets agree because nothing precedes the archive: the directory starts at 40 and
    // is 51 bytes long, so the end record is expected at 40 + 51 = 91, where it really is. Each
    // value is passed twice, once for the decimal and once for the hexadecimal column.
    char expected[2048];
    snprintf(expected, sizeof expected,
             "There is no zipfile comment.\n"
             "\nEnd-of-central-directory record:\n"
             "-------------------------------\n\n"
             "  Zip archive file size:               %11zu (%016zXh)\n"
             "  Actual end-cent-dir record offset:   %11zu (%016zXh)\n"
             "  Expected end-cent-dir record offset: %11zu (%016zXh)\n"
             "  (based on the length of the central directory and its expected offset)\n\n"
             "  This zipfile constitutes the sole disk of a single-part archive; its\n"
             "  central directory contains 1 entry.\n"
             "  The central directory is 51 (0000000000000033h) bytes long,\n"
             "  and its (expected) offset in bytes from the beginning of the zipfile\n"
             "  is 40 (0000000000000028h).\n\n",
             z.bytes.size(), z.bytes.size(), size_t(91), size_t(91), size_t(91), size_t(91));
    EXPECT_EQ(captured.out, expected);
}

TEST_F(EndReportTest, OrtviewVerboseReportOfAMultiPartArchive) {
    run.opt.ortview_mode = 1;
    run.opt.listing_format = 10;
    Member a, b;
    b.name = "b";
    // The patch below starts after the 4-byte signature and covers three 16-bit fields. The total
    // entry count behind them stays 2, which gives "1 of" and "out of a total of 2".
    Archive z = build_zip({a, b});
    // This disk 1, directory on disk 1, one of two entries here.
    z.bytes.replace(z.end_offset + 4, 6, le16(1) + le16(1) + le16(1));
    open_archive(z.bytes);
    ASSERT_EQ(find_end_record(run.archive_size), RC_OK);
    std::string out = captured.out;
    size_t at = out.find("  This zipfile constitutes disk");
    // Stops here if the sentence is missing, as substr() would throw on npos.
    ASSERT_NE(at, std::string::npos);
    // Disk numbers are stored from zero, so the stored 1 prints as 2. The second member has a
    // one-byte name: its directory header takes 46 + 1 = 47 bytes, which makes 51 + 47 = 98, and
    // its local part moves the directory from 40 to 76.
    EXPECT_EQ(out.substr(at),
              "  This zipfile constitutes disk 2 of a multi-part archive.  The central\n"
              "  directory starts on disk 2 at an offset within that archive part\n"
              "  of 76 (000000000000004Ch) bytes.  The entire\n"
              "  central directory is 98 (0000000000000062h) bytes long.\n"
              "  1 of the archive entries is contained within this zipfile volume,\n"
              "  out of a total of 2 entries.\n\n");
}
