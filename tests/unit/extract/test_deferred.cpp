// Deferred work at the end of an archive: symbolic links made from their
// placeholder files, and directory attributes applied deepest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "extract/extract.h"
#include "path_fixture.h"

using path_test::Scratch;
using path_test::captured;

namespace {

// Appends one record to the deferred-link queue. Struct, target and path share a single
// allocation, so one free() releases all three. Adding at the tail keeps the order of the calls,
// which the tests compare with the order of the printed lines.
void queue_link(const std::string &path, const char *target) {
    size_t target_length = strlen(target);
    // The 2 extra bytes are the two terminators: target "t" with a path of 40 characters needs 1 +
    // 40 + 2 = 43 bytes behind the struct.
    DeferredLink *link = static_cast<DeferredLink *>(malloc(sizeof(DeferredLink) + target_length + path.size() + 2));
    ASSERT_NE(link, nullptr);
    // Clears only the struct, which leaves next null as the end of the list; the text behind it is
    // filled in below.
    memset(link, 0, sizeof *link);
    link->target_length = static_cast<uint32_t>(target_length);
    link->attr_size = 4;
    link->target = reinterpret_cast<char *>(link + 1);
    memcpy(link->target, target, target_length + 1);
    link->path = link->target + target_length + 1;
    memcpy(link->path, path.c_str(), path.size() + 1);
    // A null tail means an empty queue, so the record becomes the head as well. Head and tail must
    // therefore be reset together.
    if (run.deferred_links_tail)
        run.deferred_links_tail->next = link;
    else
        run.deferred_links_head = link;
    run.deferred_links_tail = link;
}

// Pushes a record at the front of the directory list, so the list runs from the last recorded
// directory to the first. The path sits behind the struct in the same allocation, and the count is
// raised along with the list because both are expected to be back at zero after the attributes are
// applied.
void record_dir(const std::string &path, uint32_t mode, time_t mtime) {
    DirEntry *dir = static_cast<DirEntry *>(malloc(sizeof(DirEntry) + path.size() + 1));
    ASSERT_NE(dir, nullptr);
    memset(dir, 0, sizeof *dir);
    dir->path = reinterpret_cast<char *>(dir + 1);
    memcpy(dir->path, path.c_str(), path.size() + 1);
    dir->mode = mode;
    dir->atime = dir->mtime = mtime;
    dir->next = run.dir_list_head;
    run.dir_list_head = dir;
    run.dir_list_count++;
}

// Gives the marker text on any readlink() failure, so a plain file and a missing path look the
// same to the caller. readlink() adds no terminator, hence the string is built from the returned
// length.
std::string read_link(const std::string &path) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("(not a link)") : std::string(buffer, static_cast<size_t>(n));
}

// The target is taken as it stands: "../two" resolves to a place above the root, and the link is
// still expected, because making a link writes nothing at its target.
TEST(FinishDeferredLinks, ValidPlaceholdersBecomeLinksInOrder) {
    Scratch scratch;
    path_test::write_file(scratch.root + "one", "target/one");
    path_test::write_file(scratch.root + "two", "../two");
    queue_link(scratch.root + "one", "target/one");
    queue_link(scratch.root + "two", "../two");
    finish_deferred_links();
    EXPECT_EQ(read_link(scratch.root + "one"), "target/one");
    EXPECT_EQ(read_link(scratch.root + "two"), "../two");
    EXPECT_EQ(captured(), "finishing deferred symbolic links:\n"
                          "  " + scratch.root + "one -> target/one\n"
                          "  " + scratch.root + "two -> ../two\n");
    // queue_link() tells an empty queue by the tail, so a tail left behind would hang the next
    // link on an old record.
    EXPECT_EQ(run.deferred_links_head, nullptr);
    EXPECT_EQ(run.deferred_links_tail, nullptr);
}

TEST(FinishDeferredLinks, QuietMakesLinksSilently) {
    Scratch scratch;
    run.opt.quiet = 1;
    path_test::write_file(scratch.root + "l", "t");
    queue_link(scratch.root + "l", "t");
    finish_deferred_links();
    EXPECT_EQ(read_link(scratch.root + "l"), "t");
    EXPECT_EQ(captured(), "");
}

// The placeholder must hold exactly the queued target. "tarXet" has the right length of 6, so
// comparing lengths would not be enough, and "target!" begins with the target, so comparing a
// prefix would not be either.
TEST(FinishDeferredLinks, ChangedPlaceholdersStay) {
    struct Changed {
        const char *what;
        const char *content;  // null: the placeholder is gone
    };
    const Changed cases[] = {
        {"other content", "tarXet"},
        {"longer", "target!"},
        {"shorter", "targe"},
        {"removed", nullptr},
    };
    for (const Changed &c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so each case starts with a fresh tree, an empty message buffer and
        // an empty queue.
        Scratch scratch;
        std::string path = scratch.root + "l";
        if (c.content)
            path_test::write_file(path, c.content);
        queue_link(path, "target");
        finish_deferred_links();
        // For the removed placeholder this shows that no link was made in the empty place.
        EXPECT_EQ(read_link(path), "(not a link)");
        EXPECT_EQ(captured(), "finishing deferred symbolic links:\n"
                              "warning:  deferred symlink (" + path + ") failed:\n"
                              "          invalid placeholder file\n");
    }
}

// A placeholder replaced by a link (to a file holding the same text) is no
// placeholder: it is not read through and not replaced.
TEST(FinishDeferredLinks, PlaceholderThatIsALinkIsNotFollowed) {
    // The file behind the link holds the very text that a valid placeholder would, so only the
    // type of "l" itself can lead to the refusal.
    Scratch scratch;
    path_test::write_file(scratch.outside + "/file", "target");
    ASSERT_EQ(symlink((scratch.outside + "/file").c_str(), (scratch.root + "l").c_str()), 0);
    queue_link(scratch.root + "l", "target");
    finish_deferred_links();
    EXPECT_EQ(read_link(scratch.root + "l"), scratch.outside + "/file");
    EXPECT_NE(captured().find("invalid placeholder file"), std::string::npos);
}

// A placeholder whose directory has become a link out of the root (an
// archive can turn its own directory into a link with -B) is left alone.
TEST(FinishDeferredLinks, PlaceholderBehindALinkOutsideIsLeftAlone) {
    // The content matches the target here too; what has to stop the work is the way to the file,
    // through "d" and out of the root.
    Scratch scratch;
    path_test::write_file(scratch.outside + "/l", "target");
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "d").c_str()), 0);
    queue_link(scratch.root + "d/l", "target");
    finish_deferred_links();
    EXPECT_EQ(read_link(scratch.outside + "/l"), "(not a link)");
    EXPECT_EQ(captured(), "finishing deferred symbolic links:\n"
                          "warning:  deferred symlink (" + scratch.root + "d/l) failed:\n"
                          "          it leads outside the extraction directory\n");
}

// The expected order is the reverse of a plain byte comparison, not a count of levels: "c/" and
// "ab/" come before "a/b/c/". It still puts a directory before its parent, since a longer path
// that begins with a shorter one compares greater.
TEST(CompareDirPaths, SortsDeepestFirst) {
    const char *paths[] = {"a/", "a/b/", "c/", "a/b/c/", "ab/"};
    DirEntry records[5];
    DirEntry *sorted[5];
    // The other fields stay uninitialised, so the comparison may read the path only.
    for (int i = 0; i < 5; i++) {
        records[i].path = const_cast<char *>(paths[i]);
        sorted[i] = &records[i];
    }
    // The array holds pointers, so compare_dir_paths receives the addresses of two DirEntry
    // pointers, not of two records.
    qsort(sorted, 5, sizeof sorted[0], compare_dir_paths);
    std::string order;
    for (DirEntry *d : sorted)
        order += std::string(d->path) + " ";
    EXPECT_EQ(order, "c/ ab/ a/b/c/ a/b/ a/ ");
}

TEST(ApplyDirectoryAttributes, TimesAndModesDeepestFirst) {
    Scratch scratch;
    std::string a = scratch.root + "a/", b = scratch.root + "a/b/";
    mkdir(a.c_str(), 0700);
    mkdir(b.c_str(), 0700);
    // The mode carries the directory type bits as well: 040500 is 040000 plus 0500, which is why
    // the checks below mask with 07777.
    record_dir(a, 040500, 100000);
    record_dir(b, 040750, 200000);
    EXPECT_EQ(apply_directory_attributes(), RC_OK);
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0500u);
    EXPECT_EQ(info.st_mtime, 100000);
    ASSERT_EQ(stat(b.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(info.st_mtime, 200000);
    EXPECT_EQ(run.dir_list_head, nullptr);
    EXPECT_EQ(run.dir_list_count, 0u);
    // Gives the owner write permission on "a" again; without it an ordinary user could not remove
    // "a/b", and the clean-up in ~Scratch would leave the tree behind.
    chmod(a.c_str(), 0700);
}

// Changing a mode updates the change time but not the modification time, so the time read before
// the call must still be there afterwards.
TEST(ApplyDirectoryAttributes, SkipTimestampsKeepsTimesButSetsModes) {
    Scratch scratch;
    run.opt.skip_timestamps = 1;
    std::string a = scratch.root + "a/";
    mkdir(a.c_str(), 0700);
    struct stat before;
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    record_dir(a, 040755, 100000);
    EXPECT_EQ(apply_directory_attributes(), RC_OK);
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_mtime, before.st_mtime);
}

// Failures are reported one by one in processing order (deepest first),
// then counted.
TEST(ApplyDirectoryAttributes, FailuresInOrderAndCounted) {
    // Neither directory exists. The mode is tried even after the times have failed, so each
    // directory gives two system errors and one summary line, and the closing count is 2, one per
    // directory and not one per error.
    Scratch scratch;
    record_dir(scratch.root + "gone/", 040755, 1);
    record_dir(scratch.root + "gone/deeper/", 040755, 1);
    EXPECT_EQ(apply_directory_attributes(), RC_WARN);
    std::string deeper = scratch.root + "gone/deeper/", gone = scratch.root + "gone/";
    EXPECT_EQ(captured(),
              "warning:  cannot set modif./access times for " + deeper + "\n          No such file or directory\n"
              "warning:  cannot set permissions for " + deeper + "\n          No such file or directory\n"
              "warning:  set times/attribs failed for " + deeper + "\n"
              "warning:  cannot set modif./access times for " + gone + "\n          No such file or directory\n"
              "warning:  cannot set permissions for " + gone + "\n          No such file or directory\n"
              "warning:  set times/attribs failed for " + gone + "\n"
              "     failed setting times/attribs for 2 dir entries");
}

TEST(ApplyDirectoryAttributes, DirectoryTurnedIntoLinkOutsideIsLeftAlone) {
    Scratch scratch;
    // Sets a known mode whatever the umask was, and one that differs from the recorded 0700, so a
    // change made through the link would show.
    chmod(scratch.outside.c_str(), 0755);
    ASSERT_EQ(symlink(scratch.outside.c_str(), (scratch.root + "d").c_str()), 0);
    record_dir(scratch.root + "d/", 040700, 12345);
    EXPECT_EQ(apply_directory_attributes(), RC_WARN);
    struct stat info;
    ASSERT_EQ(stat(scratch.outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_NE(info.st_mtime, 12345);
    EXPECT_NE(captured().find("it leads outside the extraction directory"), std::string::npos);
}

// A recorded directory left alone, swapped for another directory inside
// the root, or swapped for a link leading outside: the path is walked again
// at the end.
enum Swap { KEPT, OTHER_DIRECTORY_INSIDE, LINK_OUTSIDE };

// One way of treating the directory between recording it and applying its attributes, with the
// return code expected from apply_directory_attributes().
struct IdentityCase {
    const char *what;
    Swap swap;
    int expect_level;
};

const IdentityCase identity_cases[] = {
    {"the directory as made gets its attributes", KEPT, RC_OK},
    {"another directory in its place gets them by its path", OTHER_DIRECTORY_INSIDE, RC_OK},
    {"a link to outside in its place is left alone", LINK_OUTSIDE, RC_WARN},
};

TEST(ApplyDirectoryAttributes, TheDirectoryIsReachedByANewWalkOfItsPath) {
    for (const IdentityCase &c : identity_cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        chmod(scratch.outside.c_str(), 0755);
        std::string d = scratch.root + "d";
        // Made with 0700 while 0750 is recorded, so the new mode shows that the attributes were
        // really applied.
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        record_dir(d + "/", 040750, 123456);
        // The old directory is renamed, not removed. It goes on existing, so the one made in its
        // place is certain to be a different directory with its own inode.
        if (c.swap != KEPT) {
            ASSERT_EQ(rename(d.c_str(), (scratch.root + "moved").c_str()), 0);
        }
        if (c.swap == OTHER_DIRECTORY_INSIDE) {
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        }
        if (c.swap == LINK_OUTSIDE) {
            ASSERT_EQ(symlink(scratch.outside.c_str(), d.c_str()), 0);
        }

        EXPECT_EQ(apply_directory_attributes(), c.expect_level);
        struct stat info;
        // Checked for all three swaps: the directory outside keeps its mode and never receives the
        // recorded time.
        ASSERT_EQ(stat(scratch.outside.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_NE(info.st_mtime, 123456);
        if (c.swap != LINK_OUTSIDE) {
            // lstat() looks at "d" itself, so a link standing there could not pass for a
            // directory.
            ASSERT_EQ(lstat(d.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0750u);
            EXPECT_EQ(info.st_mtime, 123456);
            EXPECT_EQ(captured(), "");
        } else {
            EXPECT_NE(captured().find("it leads outside the extraction directory"), std::string::npos);
        }
    }
}

}  // namespace
