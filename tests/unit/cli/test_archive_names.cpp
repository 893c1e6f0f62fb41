// Archive-name expansion: wild characters, directory scans, the hidden-file
// rule and the fallback to the pattern itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "core/run_state.h"

namespace {

// Checks has_wild_characters against a table, then runs next_archive_name over real files in
// scratch directories under /tmp. The iterator takes its pattern from the global run and keeps its
// scan state there, so the tests call init_run_state first and go through expand, which calls it
// until it gives null. Names come back with the directory part of the pattern, so the expected
// values are built from the scratch path.
struct WildCase {
    const char *pattern;
    bool wild;
};
// A backslash takes the character after it out of play. In \\* the first backslash uses up the
// second, so the star stays wild; in \*.zip the star itself is used up. A backslash at the very
// end has nothing to escape and must not count as wild.
const WildCase wild_cases[] = {
    {"plain.zip", false}, {"*.zip", true},      {"a?.zip", true},   {"[ab].zip", true},
    {"\\*.zip", false},   {"\\*\\?\\[", false}, {"\\\\*", true},    {"dir/x*", true},
    {"trailing\\", false}, {"", false},         {"a\\b*", true},
};

TEST(HasWildCharacters, Table) {
    for (const WildCase &c : wild_cases)
        EXPECT_EQ(has_wild_characters(c.pattern), c.wild) << c.pattern;
}

// A scratch directory with the given files, removed afterwards.
class ScratchDir {
  public:
    // Entries are made in list order, so a directory must be listed before anything inside it. A
    // trailing slash asks for a directory; other names become empty files, since the scan is
    // tested on names alone.
    explicit ScratchDir(const std::vector<std::string> &files) {
        char templ[] = "/tmp/ortex-names-XXXXXX";
        path_ = mkdtemp(templ);
        for (const std::string &f : files) {
            std::string full = path_ + "/" + f;
            if (!f.empty() && f.back() == '/') {
                mkdir(full.c_str(), 0755);
            } else {
                int fd = open(full.c_str(), O_CREAT | O_WRONLY, 0644);
                close(fd);
            }
            made_.push_back(full);
        }
    }
    ~ScratchDir() {
        // Backwards, so that contents go before their directory; rmdir below needs the scratch
        // directory to be empty.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            remove(it->c_str());
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::vector<std::string> made_;
};

// All names the iterator gives for pattern, sorted (directory order is the
// file system's), and a check that the iterator ends and resets.
std::vector<std::string> expand(const std::string &pattern) {
    std::vector<std::string> names;
    // Held by pointer, not copied: the pattern string must live until the loop ends, which the
    // caller's argument does.
    run.archive_pattern = pattern.c_str();
    while (char *name = next_archive_name()) {
        names.push_back(name);
        // Stops an iterator that never gives null, so the comparison fails instead of the test
        // hanging.
        if (names.size() > 100)
            break;
    }
    EXPECT_EQ(run.wild_started, 0);
    EXPECT_EQ(run.wild_dir, nullptr);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NextArchiveName, PlainNameOnce) {
    init_run_state();
    EXPECT_EQ(expand("no/such/archive.zip"), std::vector<std::string>{"no/such/archive.zip"});
}

TEST(NextArchiveName, MatchesInDirectoryWithItsPrefix) {
    init_run_state();
    ScratchDir dir({"a.zip", "b.zip", "c.txt", "sub/", ".hidden.zip"});
    std::string d = dir.path();
    EXPECT_EQ(expand(d + "/*.zip"), (std::vector<std::string>{d + "/a.zip", d + "/b.zip"}));
    EXPECT_EQ(expand(d + "/?.txt"), std::vector<std::string>{d + "/c.txt"});
    // A directory is a name like any other here; the driver sorts it out.
    EXPECT_EQ(expand(d + "/s*"), std::vector<std::string>{d + "/sub"});
}

TEST(NextArchiveName, HiddenNamesOnlyForADotPattern) {
    init_run_state();
    ScratchDir dir({".x.zip", "y.zip"});
    std::string d = dir.path();
    // The star could match ".x" as text, so the hidden-file rule alone keeps .x.zip out.
    EXPECT_EQ(expand(d + "/*zip"), std::vector<std::string>{d + "/y.zip"});
    // The dot that counts is the one after the last slash, not one at the start of the whole
    // pattern.
    EXPECT_EQ(expand(d + "/.*.zip"), std::vector<std::string>{d + "/.x.zip"});
}

TEST(NextArchiveName, NoMatchGivesThePatternItself) {
    init_run_state();
    ScratchDir dir({"a.txt"});
    std::string pattern = dir.path() + "/*.zip";
    // Two ways to the fallback: here the directory exists but nothing in it fits, below it does
    // not exist.
    EXPECT_EQ(expand(pattern), std::vector<std::string>{pattern});
    EXPECT_EQ(expand("/no/such/dir/*.zip"), std::vector<std::string>{"/no/such/dir/*.zip"});
}

TEST(NextArchiveName, CurrentDirectoryWithoutPrefix) {
    init_run_state();
    ScratchDir dir({"one.zip", "two.zip"});
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::string> names = expand("*.zip");
    // The working directory belongs to the whole process, so it is put back before the names are
    // compared.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"one.zip", "two.zip"}));
}

TEST(NextArchiveName, WildStopAtDirLetsNoStarCrossASlash) {
    init_run_state();
    ScratchDir dir({"a.zip"});
    run.opt.wild_stop_at_dir = 1;
    std::string d = dir.path();
    EXPECT_EQ(expand(d + "/*.zip"), std::vector<std::string>{d + "/a.zip"});
}

TEST(NextArchiveName, LongestNameKeepsRoomForTheSuffix) {
    init_run_state();
    std::string pattern(16224, 'n');
    std::vector<std::string> names = expand(pattern);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], pattern);  // never cut to a shorter, different name
    // For 16224 characters this asks for at least 16229 bytes.
    EXPECT_GE(sizeof run.match_name, pattern.size() + 5);
}

}  // namespace
