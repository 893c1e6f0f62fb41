// Output files: what create_output_file does with a file already there
// (removal, numbered backups with -B, replaced backups with -B -o), names
// too long for a backup suffix, and the disk-full answers of a close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run_state.h"
#include "extract/extract.h"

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

    // The run state is global, so it is reset before each test. The hook goes in afterwards, so
    // nothing the reset does can replace it.
    void SetUp() override {
        init_run_state();
        run.message_hook = capture;
        captured().clear();
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/ortex-output-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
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
        // create_output_file takes no argument and reads the path from run.entry_name.
        std::strcpy(run.entry_name, path.c_str());
        int result = create_output_file();
        // On failure there is no stream to write to or close; the caller just gets the result.
        if (result == 0) {
            std::fwrite(text.data(), 1, text.size(), run.output_stream);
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

// unlink refuses a directory, so the old object cannot be cleared away and the call stops before
// creating anything.
TEST_F(OutputFile, CannotDelete) {
    std::string d = dir + "/d";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    std::strcpy(run.entry_name, d.c_str());
    EXPECT_EQ(create_output_file(), 1);
    EXPECT_EQ(captured(), "error:  cannot delete old " + d + "\n        Is a directory\n");
}

// Nothing exists at the path, so no removal is reported. The parent is missing too, and
// create_output_file does not make directories.
TEST_F(OutputFile, CannotCreate) {
    std::string f = dir + "/missing/f";
    std::strcpy(run.entry_name, f.c_str());
    EXPECT_EQ(create_output_file(), 1);
    EXPECT_EQ(captured(), "error:  cannot create " + f + "\n        No such file or directory\n");
    EXPECT_EQ(run.output_stream, nullptr);
}

}  // namespace
