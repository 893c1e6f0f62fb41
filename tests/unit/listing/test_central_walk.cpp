// Shared pieces of the central-directory passes: selection by names, the
// directory test, and the entry-count check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/run_state.h"
#include "listing/listing.h"

namespace {

// Exercises the listing helpers one at a time: each test writes straight into the global run and
// work state, calls the helper and compares the result with the expected one. Tests call
// init_run_state first, or once per case, to start from fresh settings. The two message tests
// install capture as the hook and clear this string before each case, because capture only
// appends.
std::string captured;
int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    captured.append(reinterpret_cast<char *>(text), length);
    return 0;
}

// strncpy fills the rest of its range with zeros, so a short name leaves no tail of a longer
// earlier one. The last byte of entry_name is not written.
void set_name(const char *name) {
    std::strncpy(work.entry_name, name, sizeof work.entry_name - 1);
}

TEST(EntrySelection, IncludeAndExcludeLists) {
    init_run_state();
    char p1[] = "*.txt", p2[] = "keep/*", x1[] = "*secret*";
    char *includes[] = {p1, p2, nullptr};
    char *excludes[] = {x1, nullptr};
    run.process_all_files = 0;
    run.include_patterns = includes;
    run.exclude_patterns = excludes;
    struct {
        const char *name;
        bool selected;
    } cases[] = {{"a.txt", true},        {"a.bin", false},     {"keep/x.bin", true},
                 {"my-secret.txt", false}, {"keep/secret", false}, {"A.TXT", false}};
    for (auto &c : cases) {
        set_name(c.name);
        EXPECT_EQ(entry_is_selected(), c.selected) << c.name;
    }
    run.opt.match_nocase = 1;
    set_name("A.TXT");
    EXPECT_TRUE(entry_is_selected());
}

TEST(EntrySelection, OnlyExcludesUseTheDefaultInclude) {
    init_run_state();
    char x1[] = "*.o";
    char *excludes[] = {x1, nullptr};
    run.process_all_files = 0;
    run.exclude_patterns = excludes;
    set_name("main.c");
    EXPECT_TRUE(entry_is_selected());
    set_name("main.o");
    EXPECT_FALSE(entry_is_selected());
}

TEST(EntrySelection, AllFilesNeedNoPattern) {
    init_run_state();
    char none[] = "nothing";
    char *includes[] = {none, nullptr};
    run.include_patterns = includes;
    run.process_all_files = 1;
    set_name("anything");
    EXPECT_TRUE(entry_is_selected());
}

TEST(EntryIsDirectory, Table) {
    init_run_state();
    EntryInfo entry{};
    work.current_entry = &entry;
    // A trailing slash marks a directory for both hosts. A trailing backslash does so only for
    // host 0, and only when the name holds no slash.
    struct {
        const char *name;
        int host;
        bool directory;
    } cases[] = {{"dir/", 3, true},     {"file", 3, false},    {"", 3, false},
                 {"DIR\\", 0, true},    {"DIR\\", 3, false},   {"a/DIR\\", 0, false},
                 {"a\\b\\", 0, true},   {"a/b/", 0, true}};
    for (auto &c : cases) {
        entry.host_system = static_cast<uint8_t>(c.host);
        set_name(c.name);
        EXPECT_EQ(entry_is_directory(), c.directory) << c.name << " host " << c.host;
    }
    // entry is a local, so the global pointer must leave it before the test returns, or later
    // tests would find it dangling.
    work.current_entry = &run.entries[0];
}

TEST(EntryCount, SixteenAndThirtyTwoBitCounts) {
    // Without Zip64 only the low 16 bits must agree: 65537 leaves 1. With it the low 32 bits
    // count: 70000 against 4464 fails although 70000 - 65536 = 4464, while 0x100000001 leaves 1.
    struct {
        unsigned long headers_read;
        uint64_t total;
        int zip64;
        int result;
    } cases[] = {
        {3, 3, 0, RC_OK},          {2, 3, 0, RC_BADERR},      {65537, 1, 0, RC_OK},
        {65536, 0, 0, RC_OK},      {70000, 70000, 1, RC_OK},  {70000, 4464, 1, RC_BADERR},
        {0, 0, 0, RC_OK},          {0x100000001ul, 1, 1, RC_OK},
    };
    for (auto &c : cases) {
        init_run_state();
        run.message_hook = capture;
        captured.clear();
        run.end_record.cd_total_entries = c.total;
        run.end_record.has_zip64_end_record = c.zip64;
        // The argument is one more than the headers read: the row {2, 3} passes 3, and the message
        // must name file #3.
        EXPECT_EQ(check_entry_count(c.headers_read + 1), c.result) << c.headers_read;
        if (c.result == RC_BADERR) {
            EXPECT_NE(captured.find("(file #" + std::to_string(c.headers_read + 1) + ")"),
                      std::string::npos);
        } else {
            EXPECT_EQ(captured, "");
        }
    }
}

TEST(EndSignature, NoteUnlessEndRecordOrZip64Needed) {
    complete_signatures();
    // PK\6\6 passes only with has_zip64 set, while zip64_required silences the note even for JUNK.
    struct {
        const char *bytes;
        int has_zip64;
        int zip64_required;
        bool note;
    } cases[] = {{"PK\5\6", 0, 0, false}, {"PK\6\6", 1, 0, false}, {"PK\6\6", 0, 0, true},
                 {"JUNK", 0, 0, true},    {"JUNK", 1, 1, false}};
    for (auto &c : cases) {
        init_run_state();
        run.message_hook = capture;
        captured.clear();
        std::memcpy(run.signature, c.bytes, 4);
        run.end_record.has_zip64_end_record = c.has_zip64;
        run.end_record.zip64_required = c.zip64_required;
        int result = RC_OK;
        check_end_signature(&result);
        EXPECT_EQ(result, c.note ? RC_WARN : RC_OK) << c.bytes;
        EXPECT_EQ(!captured.empty(), c.note) << c.bytes;
    }
}

}  // namespace
