// Unix times from extra fields: which block decides, central and local
// forms, negative times, and the times and owners restored on extraction.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "zip_builder.h"

using namespace archive_test;
using namespace zipbuild;

namespace {

// Assembles extra fields byte by byte and checks the times and owner ids read from them.
// scan_unix_extra gets its bytes as arguments; entry_file_times works on shared state, which
// set_local_extra and set_central_extra fill in place of the header readers, and falls back to the
// DOS stamp when no block serves. For central NTFS times the order is set_central_extra,
// note_central_ntfs_times, set_local_extra, because both setters use the same buffer. The DOS
// stamp also decides whether a modification time before 1970 is accepted.
const uint32_t DOS_STAMP = 0x5A214C00;     // an ordinary stamp
// The upper half, 0x0021, is year 0 counted from 1980, month 1, day 1. The format cannot express
// anything earlier, so a file from before 1970 may carry this stamp. Negative modification times
// are accepted with it and refused with DOS_STAMP.
const uint32_t DOS_MINIMUM = 0x00210000;   // 1980-01-01 00:00:00
// Put into the time fields before a scan, so that a field left alone can be told from one set to
// 0. No case may use this value as a real time.
const int32_t NONE = 0x7EEEEEEE;           // "left as it was"

// Extended timestamp block with its flags byte and the given times.
std::string ut(unsigned flags, std::initializer_list<uint32_t> times) {
    // The times given need not match the flags, which lets a block claim more than it holds:
    // ut(0x03, {1000}) announces two times but has 5 data bytes, the flags and one time.
    std::string data;
    put8(data, flags);
    for (uint32_t t : times)
        put32(data, t);
    return extra_block(0x5455, data);
}
// Old Unix (0x5855) or PKWARE Unix (0x000D) block: access, modification.
std::string old_unix(uint32_t atime, uint32_t mtime, unsigned id = 0x5855, const std::string &more = "") {
    // The access time comes first, the reverse of the order in ut: old_unix(2000, 1000) means
    // modification 1000 and access 2000. The optional rest holds the 16-bit owner ids.
    return extra_block(id, le32(atime) + le32(mtime) + more);
}

struct TimeCase {
    const char *what;
    std::string extra;
    int is_central;
    uint32_t dos;
    // Expected return value: bit 0x01 stands for the modification time, 0x02 for access, 0x04 for
    // creation. A local block loses the bits of times that are missing or refused. A central block
    // with flags 0x07 and one time still returns 0x07, so there the access bit does not prove that
    // an access time was read.
    unsigned flags;
    int32_t mtime, atime, ctime;
};

}  // namespace

TEST(ScanUnixExtra, Table) {
    // When an extended timestamp follows an old Unix block, the modification time goes from 1000
    // to 5000 and the flags end as 0x01, while the access time still holds the 2000 of the first
    // block. A caller must therefore go by the flags, not by the fields. A negative access time
    // counts only after an accepted negative modification time: 0xFFFFFF00 and 0xFFFFFFF0 give
    // -256 and -16 at the earliest stamp, but with a modification time of 1000 the access time is
    // dropped.
    const TimeCase cases[] = {
        {"central block: only the modification time is read", ut(0x07, {1000}), 1, DOS_STAMP,
         0x07, 1000, NONE, NONE},
        {"local block with all three times", ut(0x07, {1000, 2000, 3000}), 0, DOS_STAMP, 0x07,
         1000, 2000, 3000},
        {"local block, flags 3, 9 data bytes", ut(0x03, {1000, 2000}), 0, DOS_STAMP, 0x03, 1000,
         2000, NONE},
        {"local block, flags 3, only 5 data bytes", ut(0x03, {1000}), 0, DOS_STAMP, 0x01, 1000,
         NONE, NONE},
        {"local block, flags 7, access time only", ut(0x07, {1000, 2000}), 0, DOS_STAMP, 0x03,
         1000, 2000, NONE},
        {"access time without modification time", ut(0x02, {2000}), 0, DOS_STAMP, 0x02, NONE, 2000,
         NONE},
        {"flags claim a time the block lacks", ut(0x01, {}), 1, DOS_STAMP, 0x00, NONE, NONE, NONE},
        {"empty extended timestamp gives nothing", extra_block(0x5455, ""), 0, DOS_STAMP, 0, NONE,
         NONE, NONE},
        {"high flag bits are passed on", ut(0xF1, {1000}), 1, DOS_STAMP, 0xF1, 1000, NONE, NONE},
        {"negative mtime with an ordinary DOS stamp is dropped", ut(0x01, {0x80000000u}), 1,
         DOS_STAMP, 0, NONE, NONE, NONE},
        {"negative mtime with the earliest DOS stamp is kept", ut(0x01, {0x80000000u}), 1,
         DOS_MINIMUM, 0x01, INT32_MIN, NONE, NONE},
        {"negative atime needs a negative mtime", ut(0x03, {1000, 0xFFFFFFF0u}), 0, DOS_MINIMUM,
         0x01, 1000, NONE, NONE},
        {"negative atime after an allowed negative mtime", ut(0x03, {0xFFFFFF00u, 0xFFFFFFF0u}), 0,
         DOS_MINIMUM, 0x03, -256, -16, NONE},
        {"old Unix block", old_unix(2000, 1000), 1, DOS_STAMP, 0x03, 1000, 2000, NONE},
        {"PKWARE Unix block", old_unix(2000, 1000, 0x000D), 0, DOS_STAMP, 0x03, 1000, 2000, NONE},
        {"old Unix block with a negative access time", old_unix(0x80000000u, 1000), 0, DOS_STAMP,
         0x01, 1000, NONE, NONE},
        {"old Unix block with an unusable negative mtime", old_unix(2000, 0x80000000u), 0,
         DOS_STAMP, 0, NONE, NONE, NONE},
        {"old Unix block with both negative at the earliest stamp",
         old_unix(0x80000000u, 0x80000001u), 0, DOS_MINIMUM, 0x03, INT32_MIN + 1, INT32_MIN, NONE},
        {"old Unix block too short", extra_block(0x5855, le32(1)), 0, DOS_STAMP, 0, NONE, NONE,
         NONE},
        {"old Unix then extended timestamp: the latter wins", old_unix(2000, 1000) + ut(0x01, {5000}),
         1, DOS_STAMP, 0x01, 5000, 2000, NONE},
        {"extended timestamp then old Unix: the latter is ignored",
         ut(0x01, {5000}) + old_unix(2000, 1000), 1, DOS_STAMP, 0x01, 5000, NONE, NONE},
        {"a 0x7875 block first hides the old Unix block",
         extra_block(0x7875, "\1\4\350\3\0\0\4\350\3\0\0") + old_unix(2000, 1000), 0, DOS_STAMP, 0,
         NONE, NONE, NONE},
        {"a 0x7855 block first hides the old Unix block",
         extra_block(0x7855, "") + old_unix(2000, 1000), 1, DOS_STAMP, 0, NONE, NONE, NONE},
        {"unknown blocks are passed over", extra_block(0x000a, "ntfs") + ut(0x01, {7}), 1,
         DOS_STAMP, 0x01, 7, NONE, NONE},
        {"first block longer than the field", extra_block(0x5455, "\1\1\0\0\0").substr(0, 7), 1,
         DOS_STAMP, 0, NONE, NONE, NONE},
        {"a broken second block keeps what the first gave",
         ut(0x01, {7}) + extra_block(0x9999, "xx").substr(0, 5), 1, DOS_STAMP, 0x01, 7, NONE, NONE},
        {"field shorter than a block header", "\x55\x54\1", 1, DOS_STAMP, 0, NONE, NONE, NONE},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.what);
        UnixTimes t = {NONE, NONE, NONE, 0, 0};
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.extra.data());
        unsigned flags = scan_unix_extra(bytes, static_cast<unsigned>(c.extra.size()), c.is_central,
                                         c.dos, &t);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(t.mtime, c.mtime);
        EXPECT_EQ(t.atime, c.atime);
        EXPECT_EQ(t.ctime, c.ctime);
    }
}

namespace {

class EntryFileTimesTest : public ArchiveTest {
  protected:
    // Puts a local extra field in place as the local header reading does.
    void set_local_extra(const std::string &extra, uint32_t dos = DOS_STAMP) {
        // The buffer belongs to work and comes from malloc, so the old one is released before it
        // is replaced. The one byte added below keeps the request above zero for an empty field,
        // since malloc(0) may return null.
        std::free(work.extra_field);
        work.extra_field = static_cast<unsigned char *>(std::malloc(extra.size() + 1));
        std::memcpy(work.extra_field, extra.data(), extra.size());
        work.extra_field_size = static_cast<unsigned>(extra.size());
        // The length claimed by the header is kept apart from the size of the buffer. They agree
        // here, as after a complete read; one test sets them apart on purpose.
        work.local_header.extra_length = static_cast<uint16_t>(extra.size());
        work.local_header.dos_datetime = dos;
    }
    // Puts a central extra field in place as the central reader does.
    void set_central_extra(const std::string &extra) {
        // This also resets the length and stamp of the local header, so a case with its own local
        // stamp must call set_local_extra afterwards.
        set_local_extra(extra);
        run.central_header.extra_length = static_cast<uint16_t>(extra.size());
        run.central_header.dos_datetime = DOS_STAMP;
    }
};

}  // namespace

TEST_F(EntryFileTimesTest, ExtraFieldTimesWinOverTheDosStamp) {
    set_local_extra(ut(0x03, {1000, 2000}));
    UnixTimes t;
    uint32_t ids[2] = {0, 0};
    // The return value tells whether owner ids are to be restored, not whether times were found.
    // This field has no owner block, so it is false although both times are used.
    EXPECT_FALSE(entry_file_times(&t, ids));
    EXPECT_EQ(t.mtime, 1000);
    EXPECT_EQ(t.atime, 2000);
}

TEST_F(EntryFileTimesTest, WithoutUsableTimesTheDosStampIsUsed) {
    // Three ways to end up without a modification time: no blocks, a negative time beside an
    // ordinary stamp, and a lone negative access time. In all three the access time is then a copy
    // of the modification time.
    for (const std::string &extra : {std::string(), ut(0x01, {0x80000000u}), ut(0x02, {0xFFFFFF00u})}) {
        set_local_extra(extra);
        UnixTimes t;
        uint32_t ids[2];
        entry_file_times(&t, ids);
        EXPECT_EQ(t.mtime, dos_to_unix_time(DOS_STAMP));
        EXPECT_EQ(t.atime, t.mtime);
    }
    // No extra field at all.
    std::free(work.extra_field);
    // Without this the pointer would still refer to the released buffer. The header length still
    // says 9 from the last loop turn (4 + 1 + 4), so entry_file_times has to notice the absent
    // buffer itself.
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    UnixTimes t;
    uint32_t ids[2];
    entry_file_times(&t, ids);
    EXPECT_EQ(t.mtime, dos_to_unix_time(DOS_STAMP));
}

TEST_F(EntryFileTimesTest, HeaderLongerThanTheBufferIsNotTrusted) {
    set_local_extra(ut(0x03, {1000, 2000}));
    work.local_header.extra_length = 60000;  // the buffer holds 13 bytes
    UnixTimes t;
    uint32_t ids[2];
    entry_file_times(&t, ids);
    // The size of the buffer limits the reading, whatever the header claims. A result of 1000
    // shows that the field is still used up to its real end and not thrown away.
    EXPECT_EQ(t.mtime, 1000);
}

// Owner ids: 0x7875 (any size) is preferred to 0x7855 (16 bits), which is
// preferred to the ids after the old Unix block's times.  They are
// reported for restoring only with -X.
TEST_F(EntryFileTimesTest, OwnerIds) {
    // Version 1, then each id with its own size byte in front. Neither id fits in 16 bits, so a
    // reader that cut them down would show at once.
    std::string ux_new = extra_block(0x7875, std::string("\1\4", 2) + le32(100000) + "\4" + le32(200000));
    // The ids are little-endian: 0x2a is 42, and the bytes 10 27 are 0x2710, or 10000.
    std::string ux_new_short_ids = extra_block(0x7875, std::string("\1\1\x2a\2\x10\x27", 6));
    std::string ux_ids = extra_block(0x7855, le16(501) + le16(20));
    std::string old_with_ids = old_unix(1, 2, 0x5855, le16(7) + le16(8));
    // Ids are taken as a pair or not at all. A uid of 2^40 in 8 bytes exceeds 32 bits and is
    // refused, not truncated. Where the gid claims 4 bytes and one is left, the uid already read
    // is given up too.
    struct Case {
        const char *what;
        std::string extra;
        bool found;
        uint32_t uid, gid;
    } cases[] = {
        {"0x7875 with 4-byte ids", ux_new, true, 100000, 200000},
        {"0x7875 with 1- and 2-byte ids", ux_new_short_ids, true, 42, 10000},
        {"0x7855", ux_ids, true, 501, 20},
        {"old Unix block with ids", old_with_ids, true, 7, 8},
        {"old Unix block without ids", old_unix(1, 2), false, 0, 0},
        {"0x7855 beats the old block", old_with_ids + ux_ids, true, 501, 20},
        {"0x7875 beats 0x7855 in either order", ux_new + ux_ids, true, 100000, 200000},
        {"0x7875 after 0x7855", ux_ids + ux_new, true, 100000, 200000},
        {"0x7875 of version 2 is not read", extra_block(0x7875, std::string("\2\1\1\1\1", 5)), false, 0, 0},
        {"0x7875 with an id too large", extra_block(0x7875, std::string("\1\x08", 2) + le64(1ull << 40) + "\1\1"),
         false, 0, 0},
        {"0x7875 whose gid runs past the block", extra_block(0x7875, std::string("\1\1\1\4\1", 5)), false, 0, 0},
        {"central 0x7855 has no data", extra_block(0x7855, ""), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int restore : {0, 1}) {
            run.opt.restore_owner = restore;
            set_local_extra(c.extra);
            UnixTimes t;
            uint32_t ids[2] = {0, 0};
            // True needs both the option and a usable block. The ids are filled in even when the
            // option is off, so a caller must decide by the return value and not by the ids.
            EXPECT_EQ(entry_file_times(&t, ids), restore && c.found);
            if (c.found) {
                EXPECT_EQ(ids[0], c.uid);
                EXPECT_EQ(ids[1], c.gid);
            }
        }
    }
}

namespace {

// FILETIME (100 ns steps since 1601) of a Unix time and nanoseconds.
uint64_t filetime(int64_t seconds, long nanoseconds = 0) {
    // The constant is the number of steps from 1601 to 1970, and a second has 10,000,000 steps.
    // Nanoseconds lose their last two digits, so cases use multiples of 100: 900 becomes 9 steps.
    // The sum is signed until the cast, so seconds before 1970 work: filetime(-1, 250000000) lies
    // 7,500,000 steps below the constant.
    return static_cast<uint64_t>(116444736000000000 + seconds * 10000000 + nanoseconds / 100);
}
// NTFS block: reserved bytes, then attributes (tag, size, data); the times
// attribute (tag 1) holds modification, access and creation FILETIMEs.
std::string ntfs_times(uint64_t modified, uint64_t accessed, uint64_t created = 0) {
    // The size 24 covers the three 8-byte times. With tag and size the attribute takes 28 bytes.
    return le16(1) + le16(24) + le64(modified) + le64(accessed) + le64(created);
}
// 4 reserved bytes and a times attribute of 28 make 32 data bytes, 36 with the block header.
// Cutting such a block to 30 bytes therefore ends it inside the attribute.
std::string ntfs(const std::string &attributes) { return extra_block(0x000A, le32(0) + attributes); }

}  // namespace

// The NTFS block's times, to the nanosecond, where no extended timestamp
// gives a modification time; the old Unix blocks come after it.  A local
// block comes before the central one's times kept with the entry.
TEST_F(EntryFileTimesTest, NtfsTimes) {
    const int64_t M = 1600000000, A = 1500000000;
    const int64_t DOS = dos_to_unix_time(DOS_STAMP);
    const std::string both = ntfs(ntfs_times(filetime(M, 123456700), filetime(A, 900)));
    // Times are not mixed between sources. With ut(0x01, {1000}) before the NTFS block the access
    // time is 1000, not A, and an NTFS block without a modification time is passed over even
    // though it has an access time.
    struct Case {
        const char *what;
        std::string extra;
        uint32_t dos;
        // Needs 64 bits: the FILETIME of all ones, less the steps up to 1970, is
        // 18330299337709551615, which gives 1833029933770 seconds and 9,551,615 steps, or
        // 955161500 ns. Such a value is above 2^63, so it has to be handled as unsigned.
        int64_t mtime;
        // Counts upwards from the whole second below, also before 1970: a time of -0.75 s is
        // expected as -1 with 250000000 ns.
        long mtime_ns;
        int64_t atime;
        long atime_ns;
        // Two zeros mean no central block. A single zero means that this time is absent, so
        // {filetime(M), 0} gives M as the access time too.
        uint64_t central[2] = {0, 0};
    } cases[] = {
        {"modification and access time", both, DOS_STAMP, M, 123456700, A, 900},
        {"an extended timestamp after it wins", both + ut(0x03, {1000, 2000}), DOS_STAMP, 1000, 0, 2000, 0},
        {"an extended timestamp before it wins", ut(0x01, {1000}) + both, DOS_STAMP, 1000, 0, 1000, 0},
        {"an extended timestamp without a modification time does not",
         ut(0x02, {2000}) + both, DOS_STAMP, M, 123456700, A, 900},
        {"it wins over an old Unix block", old_unix(2000, 1000) + both, DOS_STAMP, M, 123456700, A, 900},
        {"it wins over a Unix block 0x000D after it", both + old_unix(2000, 1000, 0x000D), DOS_STAMP, M,
         123456700, A, 900},
        {"no access time: the modification time", ntfs(ntfs_times(filetime(M, 5500), 0)), DOS_STAMP, M, 5500, M,
         5500},
        {"no modification time: the DOS stamp", ntfs(ntfs_times(0, filetime(A))), DOS_STAMP, DOS, 0, DOS, 0},
        {"another attribute first", ntfs(le16(7) + le16(2) + "xy" + ntfs_times(filetime(M), filetime(A))),
         DOS_STAMP, M, 0, A, 0},
        {"a times attribute shorter than 24 bytes is not read",
         ntfs(le16(1) + le16(16) + le64(filetime(M)) + le64(filetime(A))), DOS_STAMP, DOS, 0, DOS, 0},
        {"an attribute running past the block", ntfs(ntfs_times(filetime(M), filetime(A))).substr(0, 30),
         DOS_STAMP, DOS, 0, DOS, 0},
        {"a block without room for its reserved bytes", extra_block(0x000A, "ab"), DOS_STAMP, DOS, 0, DOS, 0},
        {"before 1970 with an ordinary DOS stamp: the DOS stamp",
         ntfs(ntfs_times(filetime(-86400), filetime(A))), DOS_STAMP, DOS, 0, DOS, 0},
        {"before 1970 with the earliest DOS stamp, rounded down",
         ntfs(ntfs_times(filetime(-1, 250000000), filetime(-86400))), DOS_MINIMUM, -1, 250000000, -86400, 0},
        {"an access time before 1970 alone is not used",
         ntfs(ntfs_times(filetime(M), filetime(-5))), DOS_STAMP, M, 0, M, 0},
        {"the latest FILETIME", ntfs(ntfs_times(~0ull, filetime(A))), DOS_STAMP, 1833029933770, 955161500, A, 0},
        {"only the central block", "", DOS_STAMP, M, 500, A, 0, {filetime(M, 500), filetime(A)}},
        {"the central block after an old Unix block", old_unix(2000, 1000), DOS_STAMP, M, 0, M, 0,
         {filetime(M), 0}},
        {"a local block before the central one", both, DOS_STAMP, M, 123456700, A, 900, {filetime(5), 0}},
        {"a local extended timestamp before the central block", ut(0x01, {1000}), DOS_STAMP, 1000, 0, 1000, 0,
         {filetime(M), 0}},
        {"the central block before 1970 with an ordinary DOS stamp", "", DOS_STAMP, DOS, 0, DOS, 0,
         {filetime(-10), 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Admission keeps the central block's times, then the local header
        // brings its own extra field.
        set_central_extra(c.central[0] != 0 || c.central[1] != 0 ? ntfs(ntfs_times(c.central[0], c.central[1]))
                                                                 : std::string());
        // Has to run while the buffer still holds the central field, because the next call frees
        // and replaces it.
        note_central_ntfs_times();
        set_local_extra(c.extra, c.dos);
        UnixTimes t;
        uint32_t ids[2];
        entry_file_times(&t, ids);
        EXPECT_EQ(static_cast<int64_t>(t.mtime), c.mtime);
        EXPECT_EQ(t.mtime_ns, c.mtime_ns);
        EXPECT_EQ(static_cast<int64_t>(t.atime), c.atime);
        EXPECT_EQ(t.atime_ns, c.atime_ns);
    }
}

// The central NTFS times kept at admission: none where an extended
// timestamp of the central field gives the modification time.
TEST_F(EntryFileTimesTest, CentralNtfsTimesKept) {
    const std::string block = ntfs(ntfs_times(filetime(1600000000, 700), filetime(1500000000)));
    struct Case {
        const char *what;
        std::string extra;
        // Kept as raw FILETIMEs, not yet converted to Unix times. Zero means that nothing was
        // kept.
        uint64_t mtime, atime;
    } cases[] = {
        {"the block alone", block, filetime(1600000000, 700), filetime(1500000000)},
        {"after another block", extra_block(0x9999, "ab") + block, filetime(1600000000, 700),
         filetime(1500000000)},
        {"an extended timestamp takes precedence", ut(0x01, {1000}) + block, 0, 0},
        {"an extended timestamp without a modification time does not", ut(0x00, {}) + block,
         filetime(1600000000, 700), filetime(1500000000)},
        {"no block", ut(0x01, {1000}), 0, 0},
        {"a block cut short by the field's end", block.substr(0, block.size() - 1), 0, 0},
    };
    // The first entry and a later one show that the row is chosen by the place of current_entry in
    // run.entries. With entry 0 alone, a row number stuck at 0 would pass.
    for (int entry : {0, 7}) {
        work.current_entry = &run.entries[entry];
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            set_central_extra(c.extra);
            // Cases that expect zeros come after cases that kept times for the same entry, so this
            // call has to clear the row when it finds nothing to keep. Otherwise the earlier times
            // would survive.
            note_central_ntfs_times();
            uint64_t kept[2] = {0, 0};
            // A null table is read as zeros, so cases that keep nothing pass whether or not the
            // table has been allocated.
            if (run.central_ntfs_times != nullptr) {
                kept[0] = run.central_ntfs_times[entry][0];
                kept[1] = run.central_ntfs_times[entry][1];
            }
            EXPECT_EQ(kept[0], c.mtime);
            EXPECT_EQ(kept[1], c.atime);
        }
    }
}
