// Central directory entries: the fixed header, names (length limits,
// -L, volume labels), the Zip64 block, the Unicode name and comments.
#include <gtest/gtest.h>

#include <clocale>

#include "archive_fixture.h"
#include "zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

// Feeds archives built in memory through the central directory reader and checks what it leaves in
// the shared run and work state, in work.entry_name and in the captured messages. Most tests drive
// a table: one loop turns each case into a member, a single archive is opened, and a second loop
// reads the entries in the same order, so both loops must walk the table alike. Options are set
// just before the read they apply to. Reads are sequential: signature, fixed header, name, extra
// field, comment; skipping a non-empty part would leave the next read at the wrong place.
class CentralReaderTest : public ArchiveTest {
  protected:
    // Opens an archive of the given members positioned at the first
    // central header.
    void open_members(const std::vector<Member> &members) {
        open_archive(build_zip(members).bytes);
        // Set before the directory is opened, since opening it may itself print messages.
        run.opt.quiet = 1;
        bool go_on;
        // A warning is still good enough to go on; open_directory then tells through go_on whether
        // the entries may be read.
        ASSERT_LE(open_directory(&go_on), RC_WARN);
        ASSERT_TRUE(go_on);
        // Drops whatever opening the archive printed, so that the tests compare only messages from
        // reading entries.
        captured = Captured();
    }
    // Reads the next entry up to and including its extra field.
    int read_name_and_extra() {
        EXPECT_EQ(read_input_exact(run.signature, 4), 4u);
        EXPECT_EQ(read_central_header(), RC_OK);
        int r = read_entry_string(run.central_header.name_length, STRING_NAME);
        if (r > RC_WARN)
            return r;
        return worse_result(r, read_entry_string(run.central_header.extra_length, STRING_EXTRA));
    }
};

// Builds a Unicode Path block: one version byte, the CRC of the stored name, then the UTF-8 name
// without a terminator, so a 9-byte name gives 14 data bytes. The block length is the only thing
// that ends the name. Callers pass the CRC of another string, or another version, to get a block
// the reader must refuse.
std::string unicode_path_block(unsigned version, uint32_t crc, const std::string &name) {
    std::string data;
    put8(data, version);
    put32(data, crc);
    return extra_block(0x7075, data + name);
}

}  // namespace

// Gives every header field a value of its own, so that a swapped or misplaced field shows up. The
// archive here is the bare header, with no signature before it, because read_central_header
// expects its caller to have consumed the signature.
TEST_F(CentralReaderTest, FixedHeaderFields) {
    std::string h;
    put8(h, 63);               // version made by
    put8(h, 3);                // host
    put8(h, 45);               // version needed
    put8(h, 7);                // needed host byte
    // 0x0809 is 0x0800 + 0x0008 + 0x0001; the 0x0800 bit is what makes utf8_name 1 below.
    put16(h, 0x0809);          // flags: encrypted, descriptor, UTF-8
    put16(h, 8);               // method
    put32(h, 0x12345678);      // time low, date high
    put32(h, 0xCAFEBABE);      // CRC
    // One below the Zip64 escape value 0xFFFFFFFF, so it is an ordinary size and also checks that
    // the top bit is not taken as a sign.
    put32(h, 0xFFFFFFFE);      // compressed
    put32(h, 1000);            // uncompressed
    put16(h, 3);               // name length
    put16(h, 4);               // extra length
    put16(h, 5);               // comment length
    // This is the escape value for the disk number, but the fixed header is read alone here, so it
    // must come through unchanged.
    put16(h, 0xFFFF);          // disk
    put16(h, 0x0001);          // internal attributes
    put32(h, 0x81A40000);      // external attributes: Unix mode in the high half
    put32(h, 0x89ABCDEF);      // local header offset
    // The fields add up to 42 bytes: the 46-byte central header less its 4-byte signature.
    open_archive(h);
    // Both flags are set beforehand to show which one the header reader resets: symlink must come
    // back 0, while is_text must survive.
    work.current_entry->symlink = 1;
    work.current_entry->is_text = 1;
    ASSERT_EQ(read_central_header(), RC_OK);
    const CentralHeader &ch = run.central_header;
    EXPECT_EQ(ch.version_made_by, 63);
    EXPECT_EQ(ch.host_made_by, 3);
    EXPECT_EQ(ch.version_needed, 45);
    EXPECT_EQ(ch.host_needed, 7);
    EXPECT_EQ(ch.general_flags, 0x0809);
    EXPECT_EQ(ch.method, 8);
    EXPECT_EQ(ch.dos_datetime, 0x12345678u);
    EXPECT_EQ(ch.crc32, 0xCAFEBABEu);
    EXPECT_EQ(ch.compressed_size, 0xFFFFFFFEu);
    EXPECT_EQ(ch.uncompressed_size, 1000u);
    EXPECT_EQ(ch.name_length, 3);
    EXPECT_EQ(ch.extra_length, 4);
    EXPECT_EQ(ch.comment_length, 5);
    EXPECT_EQ(ch.disk_number_start, 0xFFFFu);
    EXPECT_EQ(ch.internal_attributes, 1);
    EXPECT_EQ(ch.external_attributes, 0x81A40000u);
    EXPECT_EQ(ch.local_header_offset, 0x89ABCDEFu);
    const EntryInfo &e = *work.current_entry;
    EXPECT_EQ(e.host_version, 63);
    EXPECT_EQ(e.host_system, 3);
    EXPECT_EQ(e.symlink, 0u);
    EXPECT_EQ(e.is_text, 1u);  // not the reader's
    EXPECT_EQ(e.unix_attributes, 1u);
    EXPECT_EQ(e.utf8_name, 1u);
    EXPECT_EQ(e.volume_label, 0u);
    // The header is one byte short the second time.
    close_archive();
    // 41 of the 42 bytes: the last byte of the local header offset is gone, and a partial header
    // must be reported as the end of the file.
    open_archive(h.substr(0, 41));
    EXPECT_EQ(read_central_header(), RC_EOF);
}

// Host number, -L level and attributes against the name as used.
struct NameCase {
    const char *what;
    unsigned host;
    // 0 keeps names as stored, 1 (-L) lower-cases those from certain hosts only, 2 (-LL)
    // lower-cases names from every host.
    int lowercase_level;
    // Either 0 or 0x08, the DOS volume label bit.
    uint32_t external_attributes;
    const char *stored;
    const char *expected;
    // Differs from host only when the stored number is above 31: 200 is recorded as 31.
    unsigned expected_host;
};
// In the label rows the dot goes only when it is the ninth character: VOLUMENA.ME becomes
// VOLUMENAME, while ABCDEFG.H, with its dot in eighth place, stays. Labels also escape
// lower-casing, as the FAT row at level 1 and the NTFS row at level 2 show. On host 3 the same bit
// is ignored, so the name is lower-cased and keeps its dot.
static const NameCase name_cases[] = {
    {"Unix name keeps its case with -L", 3, 1, 0, "ReadMe.TXT", "ReadMe.TXT", 3},
    {"FAT name is lower-cased with -L", 0, 1, 0, "README.TXT", "readme.txt", 0},
    {"VMS name is lower-cased with -L", 2, 1, 0, "A.B", "a.b", 2},
    {"Tandem name is lower-cased with -L", 17, 1, 0, "X", "x", 17},
    {"NTFS name keeps its case with -L", 11, 1, 0, "X", "X", 11},
    {"every name is lower-cased with -LL", 3, 2, 0, "ReadMe", "readme", 3},
    {"without -L nothing changes", 0, 0, 0, "README", "README", 0},
    {"host above 31 is unknown", 200, 2, 0, "AB", "ab", 31},
    {"FAT volume label joins its 8.3 parts", 0, 1, 0x08, "VOLUMENA.ME", "VOLUMENAME", 0},
    {"NTFS volume label, no dot at the ninth place", 11, 2, 0x08, "MY.LABEL", "MY.LABEL", 11},
    {"the label attribute means nothing on Unix", 3, 2, 0x08, "VOLUMENA.ME", "volumena.me", 3},
    {"a label with its dot elsewhere keeps it", 0, 0, 0x08, "ABCDEFG.H", "ABCDEFG.H", 0},
};

TEST_F(CentralReaderTest, NameCaseAndVolumeLabels) {
    std::vector<Member> members;
    for (const NameCase &c : name_cases) {
        Member m;
        m.host = c.host;
        m.name = c.stored;
        m.external_attributes = c.external_attributes;
        members.push_back(m);
    }
    open_members(members);
    for (const NameCase &c : name_cases) {
        SCOPED_TRACE(c.what);
        // The archive was opened once for all rows; the level can still change per row because it
        // takes effect when the name is read.
        run.opt.lowercase_names = c.lowercase_level;
        ASSERT_EQ(read_next_entry(), RC_OK);
        EXPECT_STREQ(work.entry_name, c.expected);
        EXPECT_EQ(work.current_entry->host_system, c.expected_host);
        // The attribute alone is not enough: the flag is expected only together with host 0 or 11.
        EXPECT_EQ(work.current_entry->volume_label, c.external_attributes == 0x08 &&
                                                       (c.host == 0 || c.host == 11));
    }
    // Never cleared inside the loop, so this covers all rows: none of them may print anything.
    EXPECT_EQ(captured.all, "");
}

// Two copies of the name are kept: work.entry_name is cut at 4095 bytes, while run.full_name holds
// every byte.
TEST_F(CentralReaderTest, LongNamesAreCutAt4095Bytes) {
    struct Case {
        size_t length;
        // 4095 is the longest name that fits, 4096 the first that is cut, and 65535 the most a
        // 16-bit length can state. The 10-byte name comes last on purpose, to be read into a
        // buffer that has already grown.
        bool warned;
    } cases[] = {{4095, false}, {4096, true}, {65535, true}, {10, false}};
    std::vector<Member> members;
    for (const Case &c : cases) {
        Member m;
        m.name.assign(c.length, 'n');
        // Marks the last byte, so that finding it in full_name proves the tail was not lost.
        m.name[c.length - 1] = 'Z';
        members.push_back(m);
    }
    open_members(members);
    size_t largest = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        captured = Captured();
        EXPECT_EQ(read_next_entry(), c.warned ? RC_WARN : RC_OK);
        EXPECT_EQ(captured.err, c.warned ? "warning:  filename too long--truncating.\n" : "");
        EXPECT_EQ(strlen(work.entry_name), c.length < 4095 ? c.length : 4095);
        EXPECT_EQ(strlen(run.full_name), c.length);
        EXPECT_EQ(run.full_name[c.length - 1], 'Z');
        // full_name never shrinks.
        largest = std::max(largest, std::max<size_t>(c.length, 4095) + 1);
        // The buffer has room for at least 4095 bytes and a terminator. Over the four cases the
        // size goes 4096, 4097, 65536 and stays at 65536 for the 10-byte name.
        EXPECT_EQ(run.full_name_size, largest);
    }
}

TEST_F(CentralReaderTest, ZeroLengthLeavesEverythingAsItWas) {
    open_members({Member()});
    // A marker that any write to the name buffer would destroy.
    std::strcpy(work.entry_name, "before");
    // The values 4 and 99 stand for unknown modes; with length zero they must behave like the
    // known ones.
    for (int mode : std::initializer_list<int>{STRING_SKIP, STRING_DISPLAY, STRING_NAME, STRING_EXTRA, STRING_DISPLAY_CONVERTED,
                     STRING_LOCAL_NAME, 4, 99}) {
        off64 at = current_logical_offset();
        EXPECT_EQ(read_entry_string(0, mode), RC_OK);
        EXPECT_EQ(current_logical_offset(), at);
    }
    EXPECT_STREQ(work.entry_name, "before");
    // A zero-length extra field must not even allocate a buffer.
    EXPECT_EQ(work.extra_field, nullptr);
    // An unknown mode reads nothing even with a length.
    off64 at = current_logical_offset();
    // Unlike STRING_SKIP below, which moves on by the 10 bytes, an unknown mode succeeds without
    // consuming its length.
    EXPECT_EQ(read_entry_string(10, 4), RC_OK);
    EXPECT_EQ(current_logical_offset(), at);
    EXPECT_EQ(read_entry_string(10, STRING_SKIP), RC_OK);
    EXPECT_EQ(current_logical_offset(), at + 10);
}

// Zip64 extended information: which fields are read depends on which
// header values are escaped.
TEST_F(CentralReaderTest, Zip64BlockReplacesOnlyEscapedFields) {
    Member all;
    all.escape_sizes = all.escape_offset = all.escape_disk = true;
    // The reader has to step over the unrelated 0x1234 block first. The Zip64 values come in a
    // fixed order: uncompressed size, compressed size, offset, then a 4-byte disk number, 28 bytes
    // in all.
    all.central_extra = extra_block(0x1234, "pad") +
                        extra_block(1, le64(0x100000000ull) + le64(0x200000000ull) +
                                           le64(0x300000000ull) + le32(7));
    Member offset_only;
    offset_only.name = "o";
    offset_only.escape_offset = true;
    // Values are packed, not at fixed places: with only the offset escaped, the first 8 bytes of
    // the block are the offset and not the uncompressed size.
    offset_only.central_extra = extra_block(1, le64(0x123456789ull));
    Member short_block;
    short_block.name = "s";
    short_block.escape_sizes = true;
    short_block.central_extra = extra_block(1, le64(5));  // the compressed size is missing
    Member plain;
    plain.name = "p";
    plain.central_extra = extra_block(1, le64(99));  // nothing escaped: nothing read
    open_members({all, offset_only, short_block, plain});

    ASSERT_EQ(read_next_entry(), RC_OK);
    // A reference to the shared header, which each read overwrites; the checks below therefore
    // always see the entry read last.
    const CentralHeader &ch = run.central_header;
    EXPECT_EQ(ch.uncompressed_size, 0x100000000ull);
    EXPECT_EQ(ch.compressed_size, 0x200000000ull);
    // The count of bytes left must follow the size from the block, not the escaped 32-bit value.
    EXPECT_EQ(work.compressed_left, static_cast<off64>(0x200000000ull));
    EXPECT_EQ(ch.local_header_offset, 0x300000000ull);
    EXPECT_EQ(ch.disk_number_start, 7u);
    EXPECT_EQ(work.current_entry->zip64_extra, 1u);
    EXPECT_EQ(work.extra_field_size, ch.extra_length);

    ASSERT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(ch.local_header_offset, 0x123456789ull);
    EXPECT_EQ(ch.compressed_size, 5u);

    EXPECT_EQ(read_next_entry(), RC_WARN);
    // captured is not cleared between entries, so the exact match also shows that the first two
    // printed no error text.
    EXPECT_EQ(captured.err, "warning:  extra field (type: 0x0001) corrupt.  Continuing...\n");
    EXPECT_EQ(ch.uncompressed_size, 5u);
    // The block runs out after the first value: the uncompressed size has already been replaced by
    // 5, the compressed size keeps its escape value, and zip64_extra stays 0.
    EXPECT_EQ(ch.compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(work.current_entry->zip64_extra, 0u);

    ASSERT_EQ(read_next_entry(), RC_OK);
    EXPECT_EQ(ch.uncompressed_size, 5u);
    // The flag tells that a well-formed block was met, not that a value was taken from it: 99 is
    // ignored, yet the flag is 1.
    EXPECT_EQ(work.current_entry->zip64_extra, 1u);
}

TEST_F(CentralReaderTest, MalformedExtraBlocksNeverReadOutsideTheField) {
    struct Case {
        const char *what;
        // The first field claims 8 data bytes but holds 6. The Unicode block has 4 data bytes, one
        // fewer than its version and CRC take.
        std::string extra;
    } cases[] = {
        {"block longer than the field", extra_block(1, le64(1)).substr(0, 10)},
        {"three stray bytes", "\1\0\xFF"},
        {"unicode block of 4 data bytes", extra_block(0x7075, std::string("\1\0\0\0", 4))},
        {"zip64 block with no data at the end", extra_block(0x9999, "") + extra_block(1, "")},
    };
    std::vector<Member> members;
    for (const Case &c : cases) {
        Member m;
        // Makes the reader look for both sizes in the Zip64 block, 16 bytes that none of these
        // fields can supply.
        m.escape_sizes = true;
        m.central_extra = c.extra;
        members.push_back(m);
    }
    open_members(members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int r = read_next_entry();
        // Whether a damaged block earns a warning is left open; a result worse than a warning is
        // not accepted.
        EXPECT_LE(r, RC_WARN);
        EXPECT_STREQ(work.entry_name, "a.txt");
    }
}

TEST_F(CentralReaderTest, UnicodePathBlock) {
    const std::string stored = "caf\x82.txt";  // CP437 e-acute
    const std::string utf8 = "caf\xc3\xa9.txt";
    struct Case {
        const char *what;
        std::string extra;
        unsigned flags;
        int unicode_level;
        // The rows with level 2 tell the two sources apart: a name taken as Unicode keeps its
        // capitals, one taken as plain stored bytes is lower-cased.
        int lowercase;
        std::string expected;
        std::string err;
    } cases[] = {
        {"valid block", unicode_path_block(1, crc_of(stored), utf8), 0, 0, 0, utf8, ""},
        {"wrong CRC", unicode_path_block(1, crc_of("other"), utf8), 0, 0, 0, stored,
         "\nwarning:  Unicode Path checksum invalid\n"},
        {"version 2", unicode_path_block(2, crc_of(stored), utf8), 0, 0, 0, stored,
         "\nwarning:  Unicode Path version > 1\n"},
        {"-UU ignores the block", unicode_path_block(1, crc_of(stored), utf8), 0, 2, 0, stored, ""},
        {"the later valid block wins",
         unicode_path_block(1, crc_of(stored), "first") + unicode_path_block(1, crc_of(stored), utf8),
         0, 0, 0, utf8, ""},
        {"no -L on a Unicode name", unicode_path_block(1, crc_of("ABC"), "DEF"), 0, 0, 2, "DEF", ""},
        {"empty Unicode name: the stored one is UTF-8 already", unicode_path_block(1, crc_of("ABC"), ""),
         0, 0, 2, "ABC", ""},
        {"bit 11: the stored name is UTF-8", "", 0x0800, 0, 2, "ABC", ""},
        {"bit 11 with other extra blocks", extra_block(0x000a, "ntfs"), 0x0800, 0, 2, "ABC", ""},
        {"bit 11 with -UU: stored name after the usual steps", "", 0x0800, 2, 2, "abc", ""},
        {"no Unicode information", "", 0, 0, 2, "abc", ""},
    };
    std::vector<Member> members;
    for (const Case &c : cases) {
        Member m;
        // The stored name is worked out from the expected one and must match the string whose CRC
        // the row uses: the accented rows store the CP437 form, the others store ABC.
        m.name = c.expected == utf8 || c.expected == stored ? stored : "ABC";
        m.central_extra = c.extra;
        m.flags = c.flags;
        members.push_back(m);
    }
    open_members(members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        captured = Captured();
        run.opt.unicode_level = c.unicode_level;
        run.opt.lowercase_names = c.lowercase;
        // A refused block costs only a message: even the wrong CRC and version 2 rows return RC_OK
        // and fall back to the stored name.
        EXPECT_EQ(read_next_entry(), RC_OK);
        EXPECT_EQ(std::string(work.entry_name), c.expected);
        EXPECT_EQ(captured.err, c.err);
        // The converted name is only a temporary of the read; none may be left over for the next
        // entry.
        EXPECT_EQ(run.unicode_name, nullptr);
    }
}

TEST_F(CentralReaderTest, LongUnicodeNameIsCut) {
    Member m;
    m.name = "short";
    // The limit of 4095 bytes applies to the Unicode name as well, although the stored name it
    // replaces is only 5 bytes long.
    m.central_extra = unicode_path_block(1, crc_of("short"), std::string(5000, 'u'));
    open_members({m});
    EXPECT_EQ(read_next_entry(), RC_WARN);
    EXPECT_EQ(captured.err, "warning:  Converted Unicode filename too long--truncating.\n");
    EXPECT_EQ(strlen(work.entry_name), 4095u);
}

TEST_F(CentralReaderTest, ExtraFieldCutByTheEndOfTheFile) {
    Member m;
    m.central_extra = extra_block(0x5455, std::string("\1\1\2\3\4", 5));
    Archive a = build_zip({m});
    // The file ends 3 bytes into the extra field.
    size_t extra_start = a.cd_offset + 46 + m.name.size();
    // The cut also removes the end record, so open_directory cannot be used and the test positions
    // the archive itself.
    open_archive(a.bytes.substr(0, extra_start + 3));
    work.extra_bytes = 0;
    // The added 4 steps over the signature, which read_central_header does not expect.
    ASSERT_EQ(seek_archive(static_cast<off64>(a.cd_offset) + 4), RC_OK);
    ASSERT_EQ(read_central_header(), RC_OK);
    ASSERT_EQ(read_entry_string(run.central_header.name_length, STRING_NAME), RC_OK);
    // A field that is only partly there still gives RC_OK; RC_EOF is kept for the case where not
    // one byte is left.
    EXPECT_EQ(read_entry_string(run.central_header.extra_length, STRING_EXTRA), RC_OK);
    ASSERT_NE(work.extra_field, nullptr);
    // The size is the stated one, 4 bytes of block header and 5 of data, not the 3 bytes found.
    // Zero-filling the rest keeps later parsing away from uninitialised memory.
    EXPECT_EQ(work.extra_field_size, 9u);
    EXPECT_EQ(work.extra_field[2], 5);
    EXPECT_EQ(work.extra_field[3], 0);  // zero-filled after the bytes read
    EXPECT_EQ(work.extra_field[8], 0);
    // Nothing at all left: the end of the archive.
    EXPECT_EQ(read_entry_string(4, STRING_EXTRA), RC_EOF);
    EXPECT_EQ(read_entry_string(4, STRING_NAME), RC_EOF);
}

// Comments: carriage returns go, ESC shows, Ctrl-S pauses while extracting.
TEST_F(CentralReaderTest, CommentDisplay) {
    struct Case {
        const char *what;
        std::string comment;
        int extracting;
        std::string shown;
        int pauses;
    } cases[] = {
        {"pause mark with CR LF", "abc\x13\r\ndef", 1, "abc\n<pause>def\n", 1},
        {"no pause when listing", "abc\x13\r\ndef", 0, "abc\ndef\n", 0},
        {"escape", "a\x1b[2Jb\n", 0, "a^[[2Jb\n", 0},
        {"carriage returns only", "l1\r\nl2\r", 0, "l1\nl2\n", 0},
        {"text ends at a NUL", std::string("ab\0cd", 5), 0, "ab\n", 0},
    };
    std::vector<Member> members;
    for (const Case &c : cases) {
        Member m;
        m.comment = c.comment;
        members.push_back(m);
    }
    open_members(members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The parts are read by hand because read_next_entry skips the comment instead of showing
        // it.
        ASSERT_EQ(read_input_exact(run.signature, 4), 4u);
        ASSERT_EQ(read_central_header(), RC_OK);
        ASSERT_EQ(read_entry_string(run.central_header.name_length, STRING_NAME), RC_OK);
        ASSERT_EQ(read_entry_string(run.central_header.extra_length, STRING_EXTRA), RC_OK);
        captured = Captured();
        run.extracting = c.extracting;
        EXPECT_EQ(read_entry_string(run.central_header.comment_length, STRING_DISPLAY), RC_OK);
        // Compared with the combined text, since only that records where the pause fell.
        EXPECT_EQ(captured.all, c.shown);
        EXPECT_EQ(captured.pauses, c.pauses);
        if (c.pauses > 0) {
            EXPECT_EQ(captured.pause_prompt, "--- Press `Q' to quit, or any other key to continue ---");
        }
    }
}

TEST_F(CentralReaderTest, LongCommentIsShownWhole) {
    // Longer than one message buffer, with escapes near the flush point.
    std::string comment;
    std::string expected;
    // An escape comes every 97th step, 1345 bytes apart. A step adds at most 14 bytes, so the loop
    // stops at 65009, within the 65535 a 16-bit comment length allows, and ends on a full line, so
    // no extra newline is expected.
    for (int i = 0; comment.size() < 65000; i++) {
        comment += (i % 97 == 0) ? "\x1b" : "line of text\r\n";
        expected += (i % 97 == 0) ? "^[" : "line of text\n";
    }
    Member m;
    m.comment = comment;
    open_members({m});
    ASSERT_EQ(read_input_exact(run.signature, 4), 4u);
    ASSERT_EQ(read_central_header(), RC_OK);
    ASSERT_EQ(read_entry_string(run.central_header.name_length, STRING_NAME), RC_OK);
    // Follows the name directly, as this member has no extra field.
    ASSERT_EQ(read_entry_string(run.central_header.comment_length, STRING_DISPLAY), RC_OK);
    EXPECT_EQ(captured.out, expected);
}

TEST_F(CentralReaderTest, CommentPastTheEndOfTheFile) {
    Member m;
    m.comment = "hello there";
    Archive a = build_zip({m});
    // The member has no extra field, so its comment starts right after the name.
    size_t comment_start = a.cd_offset + 46 + m.name.size();
    open_archive(a.bytes.substr(0, comment_start + 5));
    ASSERT_EQ(seek_archive(static_cast<off64>(comment_start)), RC_OK);
    // All 11 bytes are asked for and 5 are there: they are shown, without the closing newline of a
    // complete comment, and the result is RC_EOF. A cut extra field, by contrast, is accepted.
    EXPECT_EQ(read_entry_string(11, STRING_DISPLAY), RC_EOF);
    EXPECT_EQ(captured.out, "hello");
}

// Unicode names that must go through the locale's encoding.
TEST_F(CentralReaderTest, UnicodeNameInAnAsciiLocale) {
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    struct Case {
        const char *what;
        std::string unicode;
        unsigned flags;
        // Set for every row, since the fixture starts with native_is_utf8 at 1, which would keep
        // names as UTF-8 without escaping.
        int native_utf8, escape_all;
        int result;
        // Escapes are #U and four hex digits, or #L and six for characters beyond 0xFFFF: the
        // bytes c3 a9 are U+00E9 and give #U00e9. When the UTF-8 is bad, the stored name stays in
        // use although the result is RC_ERR.
        std::string expected;
        std::string err;
    } cases[] = {
        {"escaped where the locale has no form", "caf\xc3\xa9", 0, 0, 0, RC_OK, "caf#U00e9", ""},
        {"-U escapes even in a UTF-8 locale", "caf\xc3\xa9", 0, 1, 1, RC_OK, "caf#U00e9", ""},
        {"four-byte character", "\xf0\x9f\x98\x80", 0, 0, 0, RC_OK, "#L01f600", ""},
        {"not UTF-8", "caf\xc3" "A", 0, 0, 0, RC_ERR, "stored", "error: Unicode filename corrupt.\n"},
        {"bit 11 name that is not UTF-8", "", 0x0800, 0, 0, RC_ERR, "caf\xe9",
         "error: Unicode filename corrupt.\n"},
    };
    std::vector<Member> members;
    for (const Case &c : cases) {
        Member m;
        // A row with flags puts the bad bytes in the stored name itself and has no block; the
        // others carry the name in a block whose CRC is valid, so that the conversion is really
        // reached.
        if (c.flags) {
            m.name = "caf\xe9";
            m.flags = c.flags;
        } else {
            m.name = "stored";
            m.central_extra = unicode_path_block(1, crc_of(m.name), c.unicode);
        }
        members.push_back(m);
    }
    open_members(members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        captured = Captured();
        run.native_is_utf8 = c.native_utf8;
        run.escape_all_unicode = c.escape_all;
        EXPECT_EQ(read_next_entry(), c.result);
        EXPECT_EQ(std::string(work.entry_name), c.expected);
        EXPECT_EQ(captured.err, c.err);
    }
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    setlocale(LC_CTYPE, saved.c_str());
}
