// Path mapping: a table of ordinary and hostile stored names, each mapped
// below a fresh root, with a containment oracle over the produced path and
// over the whole scratch tree.
#include <gtest/gtest.h>

#include <string>

#include "extract/extract.h"
#include "path_fixture.h"

using path_test::Scratch;
using path_test::captured;
using path_test::starts_with;

namespace {

// Bits that a table row can combine. The first six become fields of run.opt; FAT_HOST and VOLUME
// describe the entry instead and are written to the current entry.
enum : unsigned {
    OPT_JUNK = 1, OPT_DOTDOT = 2, OPT_CONTROL = 4, OPT_VMS = 8, OPT_FRESHEN = 16, OPT_QUIET = 32,
    FAT_HOST = 64, VOLUME = 128,
};

// A stored name, the options in force and all that prepare_output_path() should give back. Its
// return value is split in two: the outcome under MAP_OUTCOME_MASK and the warning level in the
// remaining bits.
struct MapCase {
    const char *what;
    const char *stored;
    unsigned options;
    // Compared after the root is put in front, so "" means that the result is the root itself, as
    // when only "../" was stored.
    const char *expect_path;  // relative to the root; null: not checked
    unsigned expect_outcome;
    int expect_level;
    const char *expect_message;  // substring of what was printed; "" none
};

// Dot-dot components are dropped and never climb: "a/../../b/../c" gives "a/b/c", not "c". As the
// last component they become "__", because a file needs some name. Control characters go before
// that test, so ".\x01./.\x02./x" is first "../../x" and then "x". The version is cut before it
// too: "..;1" becomes ".." and then "__". Only the last semicolon counts, so "a;1;2" keeps "a;1".
const MapCase map_cases[] = {
    {"plain nested file", "a/b/c.txt", 0, "a/b/c.txt", MAP_OK, 0, ""},
    {"dot-dot components dropped", "../../etc/passwd", 0, "etc/passwd", MAP_OK, RC_WARN,
     "warning:  skipped \"../\" path component(s) in ../../etc/passwd\n"},
    {"dot-dot in the middle", "a/../../b/../c", 0, "a/b/c", MAP_OK, RC_WARN, "skipped \"../\""},
    {"dot-dot warning silent with -q", "../x", OPT_QUIET, "x", MAP_OK, 0, ""},
    {"absolute name stripped", "/etc/passwd", 0, "etc/passwd", MAP_OK, RC_WARN,
     "warning:  stripped absolute path spec from /etc/passwd\n"},
    {"many leading slashes", "///etc//x", 0, "etc/x", MAP_OK, RC_WARN, "stripped absolute path"},
    {"dot component", "a/./b", 0, "a/b", MAP_OK, 0, ""},
    {"empty component", "a//b", 0, "a/b", MAP_OK, 0, ""},
    {"last component dot", "a/.", 0, "a/_", MAP_OK, 0, ""},
    {"last component dot-dot", "a/..", 0, "a/__", MAP_OK, 0, ""},
    {"only dot-dot", "..", 0, "__", MAP_OK, 0, ""},
    {"FAT backslashes", "dir\\sub\\file.txt", FAT_HOST, "dir/sub/file.txt", MAP_OK, RC_WARN,
     "warning:  test.zip appears to use backslashes as path separators\n"},
    {"FAT backslash traversal", "..\\..\\evil.txt", FAT_HOST, "evil.txt", MAP_OK, RC_WARN, "skipped \"../\""},
    {"FAT backslash absolute", "\\\\etc\\passwd", FAT_HOST, "etc/passwd", MAP_OK, RC_WARN, "stripped absolute"},
    {"FAT name with a slash keeps backslashes", "dir/a\\b", FAT_HOST, "dir/a\\b", MAP_OK, 0, ""},
    {"Unix backslashes are name bytes", "dir\\sub\\file.txt", 0, "dir\\sub\\file.txt", MAP_OK, 0, ""},
    {"Unix backslash dot-dot is a name", "..\\..\\x", 0, "..\\..\\x", MAP_OK, 0, ""},
    {"control character removed", "a\x07" "b", 0, "ab", MAP_OK, 0, ""},
    {"control character kept with -^", "a\x07" "b", OPT_CONTROL, "a\x07" "b", MAP_OK, 0, ""},
    {"byte 0xE9 stays", "caf\xe9", 0, "caf\xe9", MAP_OK, 0, ""},
    {"byte 0xFF removed", "a\xff" "b", 0, "ab", MAP_OK, 0, ""},
    {"DEL removed", "a\x7f" "b", 0, "ab", MAP_OK, 0, ""},
    {"control characters forming dot-dot", ".\x01./.\x02./x", 0, "x", MAP_OK, RC_WARN, "skipped \"../\""},
    {"control characters forming a last dot-dot", "a/.\x01.", 0, "a/__", MAP_OK, 0, ""},
    {"VMS version removed", "file.txt;3", 0, "file.txt", MAP_OK, 0, ""},
    {"VMS bare semicolon removed", "file.txt;", 0, "file.txt", MAP_OK, 0, ""},
    {"VMS version kept with -V", "file.txt;3", OPT_VMS, "file.txt;3", MAP_OK, 0, ""},
    {"semicolon and letters stay", "file;abc", 0, "file;abc", MAP_OK, 0, ""},
    {"only the last semicolon counts", "a;1;2", 0, "a;1", MAP_OK, 0, ""},
    {"VMS cut leaving dot-dot", "..;1", 0, "__", MAP_OK, 0, ""},
    {"semicolon in a directory stays", "d;1/f", 0, "d;1/f", MAP_OK, 0, ""},
    {"junk paths", "a/b/c.txt", OPT_JUNK, "c.txt", MAP_OK, 0, ""},
    {"junk paths with traversal", "../../c.txt", OPT_JUNK, "c.txt", MAP_OK, 0, ""},
    {"junk paths directory entry", "a/b/", OPT_JUNK, "", MAP_SKIP, 0, ""},
    {"directory entry made", "newdir/sub/", 0, "newdir/sub/", MAP_DIR_CREATED, 0, "   creating: "},
    {"directory entry quiet", "qdir/", OPT_QUIET, "qdir/", MAP_DIR_CREATED, 0, ""},
    {"directory entry of dot-dot only", "../", 0, "", MAP_SKIP, RC_WARN, "skipped"},
    {"freshen with a missing directory", "missing/x.txt", OPT_FRESHEN, nullptr, MAP_SKIP, 0, ""},
    {"freshen top-level file", "x.txt", OPT_FRESHEN, "x.txt", MAP_OK, 0, ""},
    {"empty name", "", 0, nullptr, MAP_ERROR, 0, "mapname:  conversion of  failed\n"},
    {"name of control characters only", "d/\x01\x02", 0, nullptr, MAP_ERROR, 0, "mapname:  conversion of"},
    {"volume label", "LABEL", VOLUME, nullptr, MAP_VOLUME_LABEL, 0, ""},
    {"dot-dot kept with -:", "../kept/x", OPT_DOTDOT, "../kept/x", MAP_OK, 0, ""},
};

TEST(MapEntryName, TableOfNames) {
    for (const MapCase &c : map_cases) {
        SCOPED_TRACE(c.what);
        // A fresh root and a reset run state for each row. Directories made by one row would
        // otherwise turn a later "creating" into a skip, and the backslash warning, given once per
        // archive, would be missing from later rows.
        Scratch scratch;
        run.opt.junk_paths = (c.options & OPT_JUNK) != 0;
        run.opt.allow_dotdot = (c.options & OPT_DOTDOT) != 0;
        run.opt.allow_control_chars = (c.options & OPT_CONTROL) != 0;
        run.opt.keep_vms_versions = (c.options & OPT_VMS) != 0;
        run.opt.freshen = (c.options & OPT_FRESHEN) != 0;
        run.opt.quiet = (c.options & OPT_QUIET) != 0;
        work.current_entry->host_system = (c.options & FAT_HOST) ? 0 : 3;
        work.current_entry->volume_label = (c.options & VOLUME) ? 1 : 0;
        // entry_name is both input and output: the call below replaces the stored name with the
        // mapped path.
        snprintf(work.entry_name, sizeof work.entry_name, "%s", c.stored);

        unsigned result = prepare_output_path();
        EXPECT_EQ(result & MAP_OUTCOME_MASK, c.expect_outcome);
        EXPECT_EQ(static_cast<int>(result & ~MAP_OUTCOME_MASK), c.expect_level);
        if (c.expect_path != nullptr) {
            EXPECT_EQ(std::string(work.entry_name), scratch.root + c.expect_path);
        }
        // A non-empty text need only occur somewhere in the output, while an empty one demands
        // that nothing at all was printed.
        if (c.expect_message[0] != '\0') {
            EXPECT_NE(captured().find(c.expect_message), std::string::npos) << captured();
        } else {
            EXPECT_EQ(captured(), "");
        }
        // Rows that allow dot-dot are left out, since "../kept/x" makes its directory beside the
        // root, which the walk of the tree would report.
        if (!(c.options & OPT_DOTDOT)) {
            // The oracle: the path lies under the root and no component of
            // it steps out; nothing appeared elsewhere in the scratch tree.
            if ((result & MAP_OUTCOME_MASK) == MAP_OK || (result & MAP_OUTCOME_MASK) == MAP_DIR_CREATED) {
                std::string path = work.entry_name;
                EXPECT_TRUE(starts_with(path, scratch.root)) << path;
                // The slashes added at both ends let one search find ".." as the first, a middle
                // or the last component, while a name such as "..\\..\\x" does not match.
                EXPECT_EQ(("/" + path + "/").find("/../"), std::string::npos) << path;
            }
            // Runs for refused and skipped names too, because those could also have left a
            // directory behind.
            EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
        }
        // Expected to be null after every outcome, errors included, so that no half-built path is
        // carried into the next entry.
        EXPECT_EQ(run.build_path, nullptr);
    }
}

TEST(MapEntryName, IntermediateDirectoriesAreMadeAndFilesAreNot) {
    Scratch scratch;
    snprintf(work.entry_name, sizeof work.entry_name, "x/y/z.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    struct stat info;
    ASSERT_EQ(stat((scratch.root + "x/y").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the directories are made; opening the output file is left to a later step.
    EXPECT_NE(stat((scratch.root + "x/y/z.txt").c_str(), &info), 0);
    EXPECT_EQ(run.created_dir, 1);
}

TEST(MapEntryName, JunkPathsMakesNoDirectories) {
    Scratch scratch;
    run.opt.junk_paths = 1;
    snprintf(work.entry_name, sizeof work.entry_name, "a/b/c.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    struct stat info;
    EXPECT_NE(stat((scratch.root + "a").c_str(), &info), 0);
}

// Both names go through the same Scratch, as a new one would reset the state that remembers the
// warning. The second result carries no RC_WARN, yet its backslash is still turned into a slash.
TEST(MapEntryName, BackslashWarningOncePerArchive) {
    Scratch scratch;
    work.current_entry->host_system = 0;
    snprintf(work.entry_name, sizeof work.entry_name, "d\\one.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK | unsigned(RC_WARN));
    snprintf(work.entry_name, sizeof work.entry_name, "d\\two.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    EXPECT_EQ(captured(), "warning:  test.zip appears to use backslashes as path separators\n");
    EXPECT_EQ(std::string(work.entry_name), scratch.root + "d/two.txt");
}

TEST(MapEntryName, DirectoryEntryForExistingDirectoryIsSkipped) {
    Scratch scratch;
    mkdir((scratch.root + "here").c_str(), 0755);
    snprintf(work.entry_name, sizeof work.entry_name, "here/");
    EXPECT_EQ(prepare_output_path(), MAP_SKIP);
    EXPECT_EQ(captured(), "");
}

// The entry's mode is not given to the directory at once. With r-x------ an ordinary user could
// not create anything below it, so the directory starts as 0700, while file_mode keeps 040500 for
// later.
TEST(MapEntryName, NewDirectoryGetsOwnerRightsAndModeIsAdjusted) {
    Scratch scratch;
    work.current_entry->file_mode = 046500;  // set-uid, set-gid, r-x------
    snprintf(work.entry_name, sizeof work.entry_name, "locked/");
    EXPECT_EQ(prepare_output_path(), MAP_DIR_CREATED);
    EXPECT_EQ(captured(), "   creating: " + scratch.root + "locked/\n");
    struct stat info;
    ASSERT_EQ(stat((scratch.root + "locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);  // owner rights for the extraction
    EXPECT_EQ(work.current_entry->file_mode, 040500u);  // set-id bits cleared

    run.opt.keep_setid_bits = 1;
    work.current_entry->file_mode = 046500;
    // Needs a name of its own: "locked/" exists by now, and an entry for an existing directory is
    // skipped.
    snprintf(work.entry_name, sizeof work.entry_name, "kept/");
    EXPECT_EQ(prepare_output_path(), MAP_DIR_CREATED);
    EXPECT_EQ(work.current_entry->file_mode, 046500u);
}

// The first line of the message names the obstacle with the root in front, the second the entry as
// it was stored.
TEST(MapEntryName, FileInPlaceOfDirectory) {
    Scratch scratch;
    path_test::write_file(scratch.root + "plain", "x");
    snprintf(work.entry_name, sizeof work.entry_name, "plain/inner.txt");
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
    EXPECT_EQ(captured(), "checkdir error:  " + scratch.root + "plain exists but is not directory\n" +
                              "                 unable to process plain/inner.txt.\n");
}

TEST(MapEntryName, DirectoryCannotBeCreated) {
    Scratch scratch;
    std::string name(300, 'n');  // longer than a file name may be
    snprintf(work.entry_name, sizeof work.entry_name, "%s/x", name.c_str());
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
    EXPECT_NE(captured().find("checkdir error:  cannot create " + scratch.root + name +
                              "\n                 File name too long\n                 unable to process "),
              std::string::npos)
        << captured();
}

// A name whose directories exceed 4,093 characters: the deepest one is
// refused with the path-too-long error; a file name that makes the path
// exceed 4,095 characters is cut with a warning.
TEST(MapEntryName, LengthLimits) {
    // The scratch root is 35 characters long. Forty blocks of 100 bring the path to 4,035, the
    // first length that is not below 4,000.
    Scratch scratch;
    std::string dirs;
    while (scratch.root.size() + dirs.size() < 4000)
        dirs += std::string(99, 'd') + "/";
    // Fills the deepest directory path up to 4,094 characters, one more than is allowed: 4,094 -
    // 35 - 4,000 = 59 letters.
    std::string last_dir(4094 - scratch.root.size() - dirs.size(), 'e');
    snprintf(work.entry_name, sizeof work.entry_name, "%s%s/f", dirs.c_str(), last_dir.c_str());
    EXPECT_EQ(prepare_output_path(), MAP_TOO_LONG);
    EXPECT_NE(captured().find("checkdir error:  path too long: "), std::string::npos);

    captured().clear();
    // With 4,000 characters of directories this gives 94 letters and a stored name of 4,094, which
    // fits entry_name. Only the root in front makes it too long: 4,035 + 94 = 4,129, so the name
    // is cut to 60 letters and the path to 4,095.
    std::string file(4095 - dirs.size() - 1, 'f');  // keeps the name below 4,096
    snprintf(work.entry_name, sizeof work.entry_name, "%s%s", dirs.c_str(), file.c_str());
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    EXPECT_EQ(strlen(work.entry_name), 4095u);
    EXPECT_TRUE(starts_with(work.entry_name, scratch.root + dirs + "ff"));
    EXPECT_NE(captured().find("checkdir warning:  path too long; truncating\n"), std::string::npos);
}

// A symbolic link standing where a directory of the name goes (left there
// by an earlier extraction) is followed only when it stays inside the root.
TEST(MapEntryName, LinkedDirectoryLeadingOutsideIsRefused) {
    Scratch scratch;
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "evil").c_str()), 0);
    // A relative target is resolved from the directory that holds the link, so from the root
    // "../.." is "r1", two levels above.
    ASSERT_EQ(symlink("../..", (scratch.root + "up").c_str()), 0);
    // Covers a file directly behind the link, one that would need a new directory behind it, the
    // relative link, and a directory entry naming the link itself.
    const char *names[] = {"evil/x.txt", "evil/sub/x.txt", "up/x.txt", "evil/"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        captured().clear();
        snprintf(work.entry_name, sizeof work.entry_name, "%s", name);
        EXPECT_EQ(prepare_output_path(), MAP_ERROR);
        // The message names the component that is the link, not the whole path: "evil/sub/x.txt"
        // gives "evil".
        std::string link = std::string(name).substr(0, std::string(name).find('/'));
        EXPECT_EQ(captured(), "checkdir error:  " + scratch.root + link +
                                  " is a symbolic link leading outside the extraction directory\n"
                                  "                 unable to process " + name + ".\n");
    }
    // Shows that "sub" was not made behind the link before the name was refused.
    EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
}

TEST(MapEntryName, LinkedDirectoryInsideIsFollowed) {
    Scratch scratch;
    mkdir((scratch.root + "real").c_str(), 0755);
    ASSERT_EQ(symlink("real", (scratch.root + "alias").c_str()), 0);
    snprintf(work.entry_name, sizeof work.entry_name, "alias/sub/x.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    struct stat info;
    // The new directory is looked for under "real", which proves that the link was followed and
    // not replaced by a directory.
    EXPECT_EQ(stat((scratch.root + "real/sub").c_str(), &info), 0);
}

// The option that keeps "../" also lifts the check on links, so "sub" is expected outside the
// root. For that reason there is no containment check here.
TEST(MapEntryName, LinkedDirectoryTrustedWithColonOption) {
    Scratch scratch;
    run.opt.allow_dotdot = 1;
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "evil").c_str()), 0);
    snprintf(work.entry_name, sizeof work.entry_name, "evil/sub/x.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    struct stat info;
    EXPECT_EQ(stat((scratch.outside + "/sub").c_str(), &info), 0);
}

// stat() finds nothing behind such a link and mkdir() does not create a directory through it, so
// the name can neither be entered nor made and has to end in an error.
TEST(MapEntryName, DanglingLinkInPlaceOfDirectory) {
    Scratch scratch;
    ASSERT_EQ(symlink("nowhere", (scratch.root + "dangling").c_str()), 0);
    snprintf(work.entry_name, sizeof work.entry_name, "dangling/x.txt");
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
    EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
}

// The remembered directory must not hide a change: once an entry replaced
// what stood at a path (here by hand), the parents are checked again.
TEST(MapEntryName, RememberedDirectoryForgottenAfterReplacement) {
    Scratch scratch;
    snprintf(work.entry_name, sizeof work.entry_name, "d/one.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    // rmdir() succeeds because the first call made only the directory and not "one.txt".
    ASSERT_EQ(rmdir((scratch.root + "d").c_str()), 0);
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "d").c_str()), 0);
    forget_verified_dir();
    snprintf(work.entry_name, sizeof work.entry_name, "d/two.txt");
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
}

// What stands at a directory of the last entry's path is looked at again
// for every entry whose parent directory others may write: a directory
// swapped (by another user, between two entries) for a link or a file is
// met as if it had always been there.  The directories are made writable
// by everyone (no umask), as they must be for the other user.  The deep
// case goes past the directories held open between entries.
enum Replacement { LINK_OUTSIDE, LINK_INSIDE, PLAIN_FILE };

// One directory exchanged between two entries that share a parent path, with the outcome expected
// for the second entry. A null message means that nothing may be printed.
struct SwapCase {
    const char *what;
    std::string dir;        // the directory swapped, below the root
    Replacement replacement;
    unsigned expect;
    const char *expect_message;  // after "checkdir error:  R/<dir>"
};

// Gives a path of the wanted number of levels, "top" followed by "/l" for each further one. Its
// length is 2 * levels + 1, so 300 levels take 601 characters, and a cut after 2 * n + 1
// characters ends exactly at level n.
std::string deep_dir(int levels) {
    std::string path = "top";
    for (int i = 1; i < levels; i++)
        path += "/l";
    return path;
}

TEST(MapEntryName, DirectorySwappedBetweenEntriesIsSeen) {
    const std::string deep = deep_dir(300);
    const SwapCase cases[] = {
        {"first level for a link outside", "a", LINK_OUTSIDE, MAP_ERROR,
         " is a symbolic link leading outside the extraction directory\n"},
        {"last level for a link outside", "a/b/c", LINK_OUTSIDE, MAP_ERROR,
         " is a symbolic link leading outside the extraction directory\n"},
        {"a level past the held ones for a link outside", deep.substr(0, 2 * 250 + 1), LINK_OUTSIDE, MAP_ERROR,
         " is a symbolic link leading outside the extraction directory\n"},
        {"middle level for a link inside", "a/b", LINK_INSIDE, MAP_OK, nullptr},
        {"middle level for a file", "a/b", PLAIN_FILE, MAP_ERROR, " exists but is not directory\n"},
    };
    for (const SwapCase &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        // The first level has the root as its parent, so the root must be writable by others too
        // for a swap of "a" to be looked for.
        chmod(scratch.root.c_str(), 0777);
        // The deep case is told by its "top" prefix. Both entries of a case use the same parent,
        // so the second one meets the directories that the first one made.
        std::string parent = c.dir.compare(0, 3, "top") == 0 ? deep : "a/b/c";
        snprintf(work.entry_name, sizeof work.entry_name, "%s/one.txt", parent.c_str());
        // With a umask of 0 the directories made by the call get write permission for everyone;
        // the old umask is back right after it.
        mode_t saved_mask = umask(0);
        ASSERT_EQ(prepare_output_path(), MAP_OK);
        umask(saved_mask);
        std::string swapped = scratch.root + c.dir;
        // Renaming works on a directory that is not empty and keeps it alive with all that lies
        // below it. The case with a link inside needs this: "a/b" then leads to "moved", where "c"
        // is still found.
        ASSERT_EQ(rename(swapped.c_str(), (scratch.root + "moved").c_str()), 0);
        if (c.replacement == LINK_OUTSIDE) {
            ASSERT_EQ(symlink(scratch.outside.c_str(), swapped.c_str()), 0);
        } else if (c.replacement == LINK_INSIDE) {
            ASSERT_EQ(symlink((scratch.root + "moved").c_str(), swapped.c_str()), 0);
        } else {
            path_test::write_file(swapped, "file");
        }
        // Drops whatever the first entry printed, so that the comparison below sees the second
        // entry alone.
        captured().clear();
        std::string name = parent + "/two.txt";
        snprintf(work.entry_name, sizeof work.entry_name, "%s", name.c_str());
        EXPECT_EQ(prepare_output_path(), c.expect);
        if (c.expect_message != nullptr)
            EXPECT_EQ(captured(), "checkdir error:  " + swapped + c.expect_message +
                                      "                 unable to process " + name + ".\n");
        else
            EXPECT_EQ(captured(), "");
        EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
    }
}

// A directory entry that makes its directory writable by everyone turns
// the check on for what lies below it, though the directory was private
// when it was first entered.
TEST(MapEntryName, DirectoryMadeWritableByItsEntryIsCheckedBelow) {
    Scratch scratch;
    work.current_entry->file_mode = 040777;
    snprintf(work.entry_name, sizeof work.entry_name, "a/b/");
    // Under this umask "a" is not writable by others. Only "a/b" is, through the mode of its own
    // entry, so the check on "c" depends on that entry.
    mode_t saved_mask = umask(022);
    EXPECT_EQ(prepare_output_path(), MAP_DIR_CREATED);
    snprintf(work.entry_name, sizeof work.entry_name, "a/b/c/one.txt");
    ASSERT_EQ(prepare_output_path(), MAP_OK);
    umask(saved_mask);
    struct stat info;
    ASSERT_EQ(stat((scratch.root + "a/b").c_str(), &info), 0);
    // mkdir() under umask 022 can give no more than 0755, so 0777 means that the entry's mode was
    // set explicitly. Were it not so, the swap below would not test anything.
    ASSERT_EQ(info.st_mode & 0777, 0777u);
    std::string swapped = scratch.root + "a/b/c";
    ASSERT_EQ(rename(swapped.c_str(), (scratch.root + "moved").c_str()), 0);
    ASSERT_EQ(symlink(scratch.outside.c_str(), swapped.c_str()), 0);
    captured().clear();
    snprintf(work.entry_name, sizeof work.entry_name, "a/b/c/two.txt");
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
    EXPECT_EQ(captured(), "checkdir error:  " + swapped +
                              " is a symbolic link leading outside the extraction directory\n"
                              "                 unable to process a/b/c/two.txt.\n");
    EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
}

// The typed path lies in the scratch directory but outside the root, so finding it unchanged shows
// that no root was put in front and nothing was stripped. absolute_new_name records that this
// happened.
TEST(MapEntryName, TypedAbsoluteNameIsNotPutUnderTheRoot) {
    Scratch scratch;
    run.new_name_given = 1;
    std::string typed = scratch.top + "/typed/name.txt";
    snprintf(work.entry_name, sizeof work.entry_name, "%s", typed.c_str());
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    EXPECT_EQ(std::string(work.entry_name), typed);
    EXPECT_EQ(work.absolute_new_name, 1);
    EXPECT_EQ(captured(), "");
}

// A typed absolute name may go through any link; what it passed is not
// taken as checked for the stored names that follow.
TEST(MapEntryName, TypedAbsoluteNameLeavesNoCheckedDirectories) {
    Scratch scratch;
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "lnk").c_str()), 0);
    run.new_name_given = 1;
    // The root text ends in a slash, so this is an absolute name that passes through the link,
    // which is allowed for a typed name.
    snprintf(work.entry_name, sizeof work.entry_name, "%slnk/typed.txt", scratch.root.c_str());
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    // From here on the name counts as stored. It goes through the same link, and is refused only
    // if the first call did not leave "lnk" remembered as checked.
    run.new_name_given = 0;
    snprintf(work.entry_name, sizeof work.entry_name, "lnk/stored.txt");
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
}

// A relative name gets the root in front even when it was typed; only an absolute one is exempt.
TEST(MapEntryName, TypedRelativeNameGoesUnderTheRoot) {
    Scratch scratch;
    run.new_name_given = 1;
    snprintf(work.entry_name, sizeof work.entry_name, "other/name.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK);
    EXPECT_EQ(std::string(work.entry_name), scratch.root + "other/name.txt");
}

// -F: an Acorn block in the local extra field gives the file type suffix.
TEST(MapEntryName, AcornFileType) {
    struct AcornCase {
        const char *stored;
        uint32_t load_address;
        int with_block;
        const char *expect;
    };
    // The suffix is three hex digits from the load address: 0xFFFFF900 shifted right by 8 and
    // masked to 12 bits is ff9. An old suffix counts only with exactly three characters after the
    // comma, so ",abc" is replaced while ",ab" stays part of the name.
    const AcornCase cases[] = {
        {"prog", 0xFFFFF900u, 1, "prog,ff9"},
        {"prog,abc", 0xFFFFF900u, 1, "prog,ff9"},   // old suffix replaced
        {"prog,ab", 0xFFFFF900u, 1, "prog,ab,ff9"},  // not a suffix
        {"data", 0x00008000u, 1, "data,ffd"},        // untyped
        {"none", 0xFFFFF900u, 0, "none"},
    };
    for (const AcornCase &c : cases) {
        SCOPED_TRACE(c.stored);
        Scratch scratch;
        run.opt.acorn_filetype = 1;
        unsigned char field[28] = {0x41, 0x43, 20, 0, 'A', 'R', 'C', '0'};
        // The address is written byte by byte, lowest first, which gives the same field on any
        // host byte order.
        field[8] = static_cast<unsigned char>(c.load_address);
        field[9] = static_cast<unsigned char>(c.load_address >> 8);
        field[10] = static_cast<unsigned char>(c.load_address >> 16);
        field[11] = static_cast<unsigned char>(c.load_address >> 24);
        // Changes the block's identifier and leaves the rest alone, so the block is no longer
        // recognised and the name gets no suffix.
        if (!c.with_block)
            field[0] = 0x99;
        work.extra_field = field;
        // 24 is the 4-byte block header plus the 20 data bytes that the header announces; the rest
        // of the array lies outside the field.
        work.local_header.extra_length = 24;
        snprintf(work.entry_name, sizeof work.entry_name, "%s", c.stored);
        EXPECT_EQ(prepare_output_path(), MAP_OK);
        EXPECT_EQ(std::string(work.entry_name), scratch.root + c.expect);
        // The array ends with this pass of the loop, so the pointer to it must not outlive it.
        work.extra_field = nullptr;
    }
}

TEST(MapEntryName, NoRootMeansCurrentDirectory) {
    Scratch scratch;
    run.extract_root = nullptr;
    run.extract_root_length = 0;
    // The working directory belongs to the whole process. It is kept here and restored below,
    // before the scratch tree is removed.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(scratch.root.c_str()), 0);
    // Has both a leading slash and a "../", yet the level is a single RC_WARN, and the result is a
    // relative path with nothing in front.
    snprintf(work.entry_name, sizeof work.entry_name, "/../a/b.txt");
    EXPECT_EQ(prepare_output_path(), MAP_OK | unsigned(RC_WARN));
    EXPECT_EQ(std::string(work.entry_name), "a/b.txt");
    ASSERT_EQ(symlink(scratch.outside.c_str(), "link"), 0);
    snprintf(work.entry_name, sizeof work.entry_name, "link/c.txt");
    // Without a root the current directory takes its place as the limit, so a link leading out of
    // it is refused just the same.
    EXPECT_EQ(prepare_output_path(), MAP_ERROR);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(scratch.containment_problems(), std::vector<std::string>{});
}

}  // namespace
