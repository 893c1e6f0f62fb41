// Output files: what create_output_file does with a file already there
// (removal, numbered backups with -B, replaced backups with -B -o), names
// too long for a backup suffix, and the disk-full answers of a close; the
// declared size as the bound of what flush_output takes, with the 4 GiB
// steps of sizes that may have wrapped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codecs/codecs.h"
#include "core/run_state.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "util/util.h"

namespace {

// A function-local static, so the hook and the tests share one text for the whole run; SetUp
// empties it before each test.
std::string &captured() {
    static std::string text;
    return text;
}

// Message hook that collects the program's output. It appends by length, so the text needs no
// terminating zero.
int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    captured().append(reinterpret_cast<const char *>(text), length);
    return 0;
}

class OutputFile : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        init_run_state();
        run.message_hook = capture;
        captured().clear();
        char pattern[] = "/tmp/ortex-output-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::free(run.crc_table);  // made by the first CRC taken
        run.crc_table = nullptr;
        release_backup_numbers();
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static void write_file(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read_file(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string &path) {
        struct stat info;
        // lstat does not follow links, so a dangling link counts as existing.
        return lstat(path.c_str(), &info) == 0;
    }

    // Creates the output at path and writes text through the stream.
    int create(const std::string &path, const std::string &text) {
        std::strcpy(work.entry_name, path.c_str());
        int result = create_output_file();
        if (result == 0) {
            std::fwrite(text.data(), 1, text.size(), work.output_stream);
            EXPECT_EQ(close_output_stream(), 0);
        }
        return result;
    }
};

TEST_F(OutputFile, ReplacesWithoutBackup) {
    std::string f = dir + "/f";
    write_file(f, "old");
    ASSERT_EQ(create(f, "new"), 0);
    EXPECT_EQ(read_file(f), "new");
    EXPECT_FALSE(exists(f + "~"));
}

// The old name is removed before the new file is made. Opening it for writing would follow the
// link and overwrite "keep".
TEST_F(OutputFile, ReplacesALinkNotItsTarget) {
    std::string target = dir + "/target";
    std::string f = dir + "/f";
    write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), f.c_str()), 0);
    ASSERT_EQ(create(f, "new"), 0);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(read_file(f), "new");
}

// The first backup gets a bare "~" and later ones count up from 1, so the oldest content is in f~
// and the newest backup has the highest number.
TEST_F(OutputFile, NumberedBackups) {
    run.opt.backup_on_overwrite = 1;
    std::string f = dir + "/f";
    write_file(f, "one");
    ASSERT_EQ(create(f, "two"), 0);
    ASSERT_EQ(create(f, "three"), 0);
    ASSERT_EQ(create(f, "four"), 0);
    EXPECT_EQ(read_file(f), "four");
    EXPECT_EQ(read_file(f + "~"), "one");
    EXPECT_EQ(read_file(f + "~1"), "two");
    EXPECT_EQ(read_file(f + "~2"), "three");
    EXPECT_EQ(captured(), "");
}

// The numbering the run remembers per name gives the names a search from
// 1 gives: gaps left before the run are filled, backups that exist are
// passed over, and two names interleaved keep their own numbers.
TEST_F(OutputFile, NumberedBackupsTakeTheFirstFreeNumberPerName) {
    run.opt.backup_on_overwrite = 1;
    std::string f = dir + "/f";
    std::string g = dir + "/g";
    write_file(f, "f0");
    write_file(f + "~", "older");
    write_file(f + "~1", "older 1");
    write_file(f + "~3", "older 3");
    write_file(g, "g0");
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(create(f, "f" + std::to_string(i)), 0);
        ASSERT_EQ(create(g, "g" + std::to_string(i)), 0);
    }
    EXPECT_EQ(read_file(f + "~"), "older");
    EXPECT_EQ(read_file(f + "~1"), "older 1");
    EXPECT_EQ(read_file(f + "~2"), "f0");
    EXPECT_EQ(read_file(f + "~3"), "older 3");
    EXPECT_EQ(read_file(f + "~4"), "f1");
    EXPECT_EQ(read_file(f + "~5"), "f2");
    EXPECT_EQ(read_file(f), "f3");
    EXPECT_EQ(read_file(g + "~"), "g0");
    EXPECT_EQ(read_file(g + "~1"), "g1");
    EXPECT_EQ(read_file(g + "~2"), "g2");
    EXPECT_EQ(read_file(g), "g3");
    EXPECT_FALSE(exists(g + "~3"));
}

TEST_F(OutputFile, BackupReplacedWhenOverwritingAll) {
    run.opt.backup_on_overwrite = 1;
    // Mode 1 means overwrite all. The single backup f~ is then reused: "older backup" gives way to
    // "one", and "one" to "two".
    run.overwrite_mode = 1;
    std::string f = dir + "/f";
    write_file(f, "one");
    write_file(f + "~", "older backup");
    ASSERT_EQ(create(f, "two"), 0);
    EXPECT_EQ(read_file(f + "~"), "one");
    EXPECT_FALSE(exists(f + "~1"));
    ASSERT_EQ(create(f, "three"), 0);
    EXPECT_EQ(read_file(f + "~"), "two");
    EXPECT_EQ(read_file(f), "three");
}

// A directory below dir whose path, with "/" and a file name, gives a path
// of exactly length characters; returns that file path.
std::string path_of_length(const std::string &dir, size_t length) {
    std::string path = dir;
    // Each step adds 151 characters and stops with 50 to 200 left, so the file name has 49 to 199,
    // within the usual limit of 255. For a dir of 24 characters and length 4092, 26 steps reach
    // 3950 and leave "/" plus 141.
    while (length - path.size() > 200) {
        path += "/" + std::string(150, 'd');
        mkdir(path.c_str(), 0700);
    }
    return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_F(OutputFile, LongNamesGetShorterBackupSuffixes) {
    run.opt.backup_on_overwrite = 1;
    // 4092 characters leave room for "~" and two digits.
    std::string f = path_of_length(dir, 4092);
    // The first round finds no file to back up, so three rounds leave two backups.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(create(f, "v" + std::to_string(i)), 0);
    EXPECT_EQ(read_file(f + "~"), "v0");
    EXPECT_EQ(read_file(f + "~1"), "v1");
    EXPECT_EQ(read_file(f), "v2");

    // 4095 characters: the backup name is cut to 4094 and gets "~".
    std::string g = path_of_length(dir, 4095);
    write_file(g, "first");
    ASSERT_EQ(create(g, "second"), 0);
    // The last character is replaced instead of one being added, so the backup path also has 4095
    // characters.
    std::string cut = g.substr(0, 4094) + "~";
    EXPECT_EQ(read_file(cut), "first");
    EXPECT_EQ(read_file(g), "second");
}

TEST_F(OutputFile, CannotDelete) {
    std::string d = dir + "/d";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    std::strcpy(work.entry_name, d.c_str());
    EXPECT_EQ(create_output_file(), 1);
    EXPECT_EQ(captured(), "error:  cannot delete old " + d + "\n        Is a directory\n");
}

TEST_F(OutputFile, CannotCreate) {
    std::string f = dir + "/missing/f";
    std::strcpy(work.entry_name, f.c_str());
    EXPECT_EQ(create_output_file(), 1);
    EXPECT_EQ(captured(), "error:  cannot create " + f + "\n        No such file or directory\n");
    EXPECT_EQ(work.output_stream, nullptr);
}

// Blocks handed to flush_output against an entry's bound: what each call
// returns, how many bytes were taken (the CRC covers them and no more),
// and where the bound stands afterwards.
struct BoundRow {
    const char *name;
    uint64_t declared;
    bool may_wrap;
    std::vector<size_t> blocks;
    std::vector<int> results;
    size_t taken;
    uint64_t room_after;
    uint32_t wraps;
    bool unfinished;
};

constexpr uint64_t STEP = uint64_t{1} << 32;

TEST_F(OutputFile, DeclaredSizeBoundsWhatIsTaken) {
    const int PAST = OUTPUT_PAST_DECLARED_SIZE;
    const BoundRow rows[] = {
        {"blocks that fill the size exactly", 120, false, {60, 60}, {0, 0}, 120, 0, 0, false},
        {"a block that passes the size is cut", 100, false, {60, 60}, {0, PAST}, 100, 0, 0, false},
        {"a byte after the size is refused", 100, false, {100, 1}, {0, PAST}, 100, 0, 0, false},
        {"no room at all", 0, false, {5}, {PAST}, 0, 0, 0, false},
        {"a whole window past a small size", 10, false, {65536}, {PAST}, 10, 0, 0, false},
        {"a size that may have wrapped runs on", 100, true, {60, 60}, {0, 0}, 120,
         100 + STEP - 120, 1, true},
        {"one that stays within its size never wraps", 100, true, {60, 40}, {0, 0}, 100, 0, 0,
         false},
        {"a size of 0 that may have wrapped steps at once", 0, true, {65536}, {0}, 65536, STEP - 65536, 1,
         true},
    };
    std::vector<unsigned char> data(65536);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    for (const BoundRow &row : rows) {
        SCOPED_TRACE(row.name);
        work.running_crc = 0;
        run.opt.test_mode = 1;
        work.output_wraps = 99;  // bound_output starts every entry afresh
        bound_output(row.declared, row.may_wrap);
        uint32_t expected_crc = 0;
        size_t left = row.taken;
        for (size_t i = 0; i < row.blocks.size(); i++) {
            EXPECT_EQ(flush_output(data.data(), row.blocks[i], 0), row.results[i]) << "block " << i;
            size_t part = row.blocks[i] < left ? row.blocks[i] : left;
            expected_crc = crc32_update(expected_crc, data.data(), part);
            left -= part;
        }
        EXPECT_EQ(work.running_crc, expected_crc);
        EXPECT_EQ(work.output_room, row.room_after);
        EXPECT_EQ(work.output_wraps, row.wraps);
        EXPECT_EQ(wrapped_output_unfinished(), row.unfinished);
    }
}

// Written to a file, the cut block leaves exactly the declared bytes.
TEST_F(OutputFile, DeclaredSizeCutsTheWrittenFile) {
    std::string f = dir + "/cut";
    std::strcpy(work.entry_name, f.c_str());
    ASSERT_EQ(create_output_file(), 0);
    EntryInfo entry = {};
    work.current_entry = &entry;
    bound_output(5, false);
    unsigned char text[] = "0123456789";
    EXPECT_EQ(flush_output(text, 3, 0), 0);
    EXPECT_EQ(flush_output(text + 3, 7, 0), OUTPUT_PAST_DECLARED_SIZE);
    EXPECT_EQ(flush_output(text, 1, 0), OUTPUT_PAST_DECLARED_SIZE);
    EXPECT_EQ(close_output_stream(), 0);
    EXPECT_EQ(read_file(f), "01234");
}

}  // namespace
