// Finishing an output file: when the owner or the times cannot be set the
// warning takes the form that fits the progress line (or its absence with
// -q), and the mode and times are set all the same.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/extract.h"
#include "path_fixture.h"
#include "skip_notice.h"

using path_test::Scratch;
using path_test::captured;

namespace {

constexpr uid_t NOBODY = 65534;
constexpr time_t ENTRY_TIME = 1000000000;

// Local extra field: 0x7875 Unix UID/GID (any size) owner ids 1234/5678 and an extended
// timestamp.
const unsigned char OWNED_EXTRA[] = {
    0x75, 0x78, 0x0b, 0x00, 0x01, 0x04, 0xd2, 0x04, 0x00, 0x00, 0x04, 0x2e, 0x16, 0x00, 0x00,
    0x55, 0x54, 0x05, 0x00, 0x01, 0x00, 0xca, 0x9a, 0x3b,
};

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Opens the output file as the unprivileged user (so that the owner change
// fails) and finishes it.  With owned_by_root the file is made by root
// first (writable by all): the unprivileged user may write it but not set
// its times or mode.
int finish_as_nobody(const std::string &file, bool owned_by_root) {
    bool root = geteuid() == 0;
    if (owned_by_root) {
        FILE *made = fopen(file.c_str(), "wb");
        if (made == nullptr || fclose(made) != 0 || chmod(file.c_str(), 0666) != 0)
            return -1;
    }
    if (root && seteuid(NOBODY) != 0)
        return -1;
    work.output_stream = fopen(file.c_str(), owned_by_root ? "r+b" : "w+b");
    int result = -1;
    if (work.output_stream != nullptr) {
        fputs("data", work.output_stream);
        snprintf(work.entry_name, sizeof work.entry_name, "%s", file.c_str());
        result = finish_output_file();
    }
    if (root && seteuid(0) != 0)
        return -1;
    return result;
}

struct FinishCase {
    const char *what;
    int quiet;
    bool owned_by_root;  // the file is not ours: its times cannot be set
    const char *expect;  // R stands for the root
};

const FinishCase finish_cases[] = {
    {"owner, after a progress line", 0, false,
     " (warning) cannot set UID 1234 and/or GID 5678\n          Operation not permitted"},
    {"owner, quiet", 1, false,
     "warning:  cannot set UID 1234 and/or GID 5678 for R/f.txt\n          Operation not permitted\n"},
    // A file of another owner takes no mode either; that system error is
    // a message of its own.
    {"owner and times, after a progress line", 0, true,
     " (warning) cannot set UID 1234 and/or GID 5678\n          Operation not permitted"
     "fchmod (file attributes) error: Operation not permitted\n"
     " (warning) cannot set modif./access times\n          Operation not permitted"},
    {"owner and times, quiet", 1, true,
     "warning:  cannot set UID 1234 and/or GID 5678 for R/f.txt\n          Operation not permitted\n"
     "fchmod (file attributes) error: Operation not permitted\n"
     "warning:  cannot set modif./access times for R/f.txt\n          Operation not permitted\n"},
};

TEST(FinishOutputFile, OwnerAndTimeFailuresAreWarnings) {
    if (getuid() == 1234)
        SKIP_OR_FAIL("runs as uid 1234, the archive's owner");
    // Only root can make a file that the unprivileged user cannot give
    // times to.
    if (geteuid() != 0)
        SKIP_OR_FAIL("not root: no file of another owner to finish");
    for (const FinishCase &c : finish_cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        for (const std::string &dir : {scratch.top, scratch.top + "/r1", scratch.top + "/r1/r2", scratch.root})
            chmod(dir.c_str(), 0777);
        unsigned char extra[sizeof OWNED_EXTRA];
        memcpy(extra, OWNED_EXTRA, sizeof extra);
        work.extra_field = extra;
        work.extra_field_size = sizeof extra;
        work.local_header.extra_length = sizeof extra;
        work.local_header.dos_datetime = 0x00210000;
        run.opt.restore_owner = 1;
        run.opt.quiet = c.quiet;
        work.current_entry->file_mode = 0100604;
        work.make_symlink = 0;

        std::string file = scratch.root + "f.txt";
        EXPECT_EQ(finish_as_nobody(file, c.owned_by_root), 0);
        work.extra_field = nullptr;
        work.extra_field_size = 0;

        EXPECT_EQ(work.output_stream, nullptr);
        std::string root = scratch.root.substr(0, scratch.root.size() - 1);
        EXPECT_EQ(captured(), replace_all(c.expect, "R", root));
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        if (!c.owned_by_root) {
            EXPECT_EQ(info.st_mode & 07777, 0604u);
            EXPECT_EQ(info.st_mtime, ENTRY_TIME);
        }
    }
}

}  // namespace
