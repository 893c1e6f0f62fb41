// The overwrite decision: a table over what exists at the output path, the
// options and the answers typed at the replace question.
#include <gtest/gtest.h>

#include <string>
#include <utime.h>

#include "extract/extract.h"
#include "path_fixture.h"
#include "util/util.h"

using path_test::Scratch;
using path_test::captured;

namespace {

// Where the path holds a regular file, its time is set against the entry's: SAME equals it, OLDER
// and NEWER lie ten seconds to either side, and ODD_SECOND_BELOW is one second earlier.
enum Existing { NOTHING, OLDER, SAME, NEWER, ODD_SECOND_BELOW, LINK_TO_FILE, DANGLING_LINK };

// One bit per condition, so a row can combine them with "|". The last two are not command options:
// NEW_NAME sets run.new_name_given, as if the user had already typed a name, and UNIX_TIME gives
// the entry an extra field with an exact time.
enum : unsigned {
    OPT_N = 1, OPT_O = 2, OPT_U = 4, OPT_F = 8, OPT_B = 16, OPT_Q = 32, NEW_NAME = 64, UNIX_TIME = 128,
};

// One row sets up a state, makes one call of decide_overwrite and lists all that the call may
// change: the return value, the mode, the level and the printed text.
struct OverwriteCase {
    const char *what;
    Existing existing;
    unsigned options;
    const char *typed;  // standard input; null: none at all
    int expect;
    // 0 asks per file, 1 overwrites all, 2 overwrites none. The options give the starting value;
    // the answers A and N, and the end of input, change it for the files that follow.
    int expect_mode;    // overwrite_mode afterwards
    int expect_level;
    // The scratch root is replaced by "R/" before the comparison, as its real path differs from
    // run to run.
    const char *expect_output;  // exact text printed
};

// A macro rather than a constant, so that the compiler joins it with the literals next to it in
// the rows below.
#define PROMPT "replace R/f.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "

// Rows differ in one respect from a neighbour where they can, so a failure points at a single
// rule. Some rules show only in combination: -B lets a file be replaced even under -n, while -u
// still skips a newer file under -B or -o, unless a name was typed. Rows with OPT_F also set
// OPT_U, as freshening is updating without creating new files.
const OverwriteCase overwrite_cases[] = {
    {"nothing there", NOTHING, 0, nullptr, OVERWRITE_GO_ON, 0, 0, ""},
    {"nothing there, -f", NOTHING, OPT_F | OPT_U, nullptr, OVERWRITE_SKIP, 0, 0, ""},
    {"nothing there, -f, typed name", NOTHING, OPT_F | OPT_U | NEW_NAME, nullptr, OVERWRITE_GO_ON, 0, 0, ""},
    {"older, -o", OLDER, OPT_O, nullptr, OVERWRITE_GO_ON, 1, 0, ""},
    {"older, -n", OLDER, OPT_N, nullptr, OVERWRITE_SKIP, 2, 0, ""},
    {"older, -B", OLDER, OPT_B, nullptr, OVERWRITE_GO_ON, 0, 0, ""},
    {"older, -u asks", OLDER, OPT_U, "y\n", OVERWRITE_GO_ON, 0, 0, PROMPT},
    {"older, -f -o", OLDER, OPT_F | OPT_U | OPT_O, nullptr, OVERWRITE_GO_ON, 1, 0, ""},
    {"older, answer y", OLDER, 0, "y\n", OVERWRITE_GO_ON, 0, 0, PROMPT},
    {"older, answer Y", OLDER, 0, "Y\n", OVERWRITE_GO_ON, 0, 0, PROMPT},
    {"older, answer n", OLDER, 0, "n\n", OVERWRITE_SKIP, 0, 0, PROMPT},
    {"older, answer N", OLDER, 0, "N\n", OVERWRITE_SKIP, 2, 0, PROMPT},
    {"older, answer A", OLDER, 0, "A\n", OVERWRITE_GO_ON, 1, 0, PROMPT},
    {"older, answer all is invalid", OLDER, 0, "all\nn\n", OVERWRITE_SKIP, 0, 0,
     PROMPT "error:  invalid response [all]\n" PROMPT},
    {"older, empty line", OLDER, 0, "\ny\n", OVERWRITE_GO_ON, 0, 0,
     PROMPT "error:  invalid response [{ENTER}]\n" PROMPT},
    {"older, end of input", OLDER, 0, "", OVERWRITE_SKIP, 2, RC_WARN,
     PROMPT " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n"},
    {"older, end of input after an invalid answer", OLDER, 0, "x\n", OVERWRITE_SKIP, 2, RC_WARN,
     PROMPT "error:  invalid response [x]\n" PROMPT " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n"},
    {"older, rename", OLDER, 0, "r\nnew.txt\n", OVERWRITE_NEW_NAME, 0, 0, PROMPT "new name: "},
    {"older, rename after empty names", OLDER, 0, "R\n\n\nnew.txt\n", OVERWRITE_NEW_NAME, 0, 0,
     PROMPT "new name: new name: new name: "},
    {"older, rename at end of input", OLDER, 0, "r\n", OVERWRITE_SKIP, 2, RC_WARN,
     PROMPT "new name:  NULL\n(EOF or read error, treating as \"[N]one\" ...)\n"},
    {"same, asks", SAME, 0, "n\n", OVERWRITE_SKIP, 0, 0, PROMPT},
    {"same, -u", SAME, OPT_U, nullptr, OVERWRITE_SKIP, 0, 0, ""},
    {"same, -u, typed name asks", SAME, OPT_U | NEW_NAME, "y\n", OVERWRITE_GO_ON, 0, 0, PROMPT},
    {"same, -f", SAME, OPT_F | OPT_U, nullptr, OVERWRITE_SKIP, 0, 0, ""},
    {"same, -o", SAME, OPT_O, nullptr, OVERWRITE_GO_ON, 1, 0, ""},
    {"same, -n", SAME, OPT_N, nullptr, OVERWRITE_SKIP, 2, 0, ""},
    {"newer, -B", NEWER, OPT_B, nullptr, OVERWRITE_GO_ON, 0, 0, ""},
    {"newer, -B -u", NEWER, OPT_B | OPT_U, nullptr, OVERWRITE_SKIP, 0, 0, ""},
    {"newer, -B -u, typed name", NEWER, OPT_B | OPT_U | NEW_NAME, nullptr, OVERWRITE_GO_ON, 0, 0, ""},
    {"newer, -B -n", NEWER, OPT_B | OPT_N, nullptr, OVERWRITE_GO_ON, 2, 0, ""},
    {"newer, -o -u", NEWER, OPT_O | OPT_U, nullptr, OVERWRITE_SKIP, 1, 0, ""},
    {"DOS time: one second older rounds up to the same", ODD_SECOND_BELOW, OPT_U, nullptr, OVERWRITE_SKIP, 0, 0, ""},
    {"Unix time: one second older is older", ODD_SECOND_BELOW, OPT_U | UNIX_TIME, "n\n", OVERWRITE_SKIP, 0, 0, PROMPT},
    {"link, asks after the note", LINK_TO_FILE, 0, "y\n", OVERWRITE_GO_ON, 0, 0,
     "R/f.txt exists and is a symbolic link.\n" PROMPT},
    {"link, -o", LINK_TO_FILE, OPT_O, nullptr, OVERWRITE_GO_ON, 1, 0, ""},
    {"link, -n", LINK_TO_FILE, OPT_N, nullptr, OVERWRITE_SKIP, 2, 0, "R/f.txt exists and is a symbolic link.\n"},
    {"link, -q -n", LINK_TO_FILE, OPT_Q | OPT_N, nullptr, OVERWRITE_SKIP, 2, 0, ""},
    {"link, -u is not compared", LINK_TO_FILE, OPT_U, "n\n", OVERWRITE_SKIP, 0, 0,
     "R/f.txt exists and is a symbolic link.\n" PROMPT},
    {"dangling link", DANGLING_LINK, 0, "n\n", OVERWRITE_SKIP, 0, 0,
     "R/f.txt exists and is a symbolic link with no real file.\n" PROMPT},
    {"dangling link, -f", DANGLING_LINK, OPT_F | OPT_U | OPT_B, nullptr, OVERWRITE_GO_ON, 0, 0,
     "R/f.txt exists and is a symbolic link with no real file.\n"},
};

// Entry time: 2021-06-15 10:20:30 as a DOS word.
constexpr uint32_t ENTRY_DOS_TIME = (41u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;

// Puts the typed answers in a file and reopens stdin on it, which also drops the buffer and
// end-of-file state left by the previous row. Null gives an empty file: a question that should not
// have been asked then meets the end of input and shows up in the output, instead of waiting at a
// terminal.
void set_stdin(const Scratch &scratch, const char *text) {
    std::string path = scratch.top + "/answers";
    path_test::write_file(path, text ? text : "");
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
}

// The search goes on behind the inserted text, so a "to" that contains "from" is not replaced
// again. "from" must not be empty, since an empty string is found at every position and the loop
// would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(DecideOverwrite, Table) {
    for (const OverwriteCase &c : overwrite_cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so that no file or link of an earlier row is found at the
        // path.
        Scratch scratch;
        // Each option is assigned from its bit, set or cleared, so nothing carries over from the
        // row before.
        run.opt.never_overwrite = (c.options & OPT_N) != 0;
        run.opt.overwrite_all = (c.options & OPT_O) != 0;
        run.opt.update = (c.options & OPT_U) != 0;
        run.opt.freshen = (c.options & OPT_F) != 0;
        run.opt.backup_on_overwrite = (c.options & OPT_B) != 0;
        run.opt.quiet = (c.options & OPT_Q) != 0;
        // The mode has to agree with the options before the call, because the decision is taken
        // under it and may then change it.
        run.overwrite_mode = run.opt.never_overwrite ? 2 : run.opt.overwrite_all ? 1 : 0;
        run.new_name_given = (c.options & NEW_NAME) != 0;
        work.local_header.dos_datetime = ENTRY_DOS_TIME;

        time_t entry_time = dos_to_unix_time(ENTRY_DOS_TIME);
        // An extra-field block of nine bytes: four of header, whose size field says 5, then a flag
        // byte and four bytes for the time. Those last four stay zero until the loop below fills
        // them, low byte first.
        unsigned char extra[9] = {0x55, 0x54, 5, 0, 1};
        if (c.options & UNIX_TIME) {
            // DOS times count in steps of two seconds, so 10:20:31 can come only from the extra
            // field. If the decision fell back to the DOS word it would see 10:20:30.
            entry_time += 1;  // an odd second, exact
            for (int i = 0; i < 4; i++)
                extra[5 + i] = static_cast<unsigned char>(static_cast<uint32_t>(entry_time) >> (8 * i));
            work.extra_field = extra;
            work.extra_field_size = 9;
            work.local_header.extra_length = 9;
        }

        std::string target = scratch.root + "f.txt";
        std::string real = scratch.root + "real.txt";
        // Taken after the odd second was added, so the offsets below are relative to the time that
        // the decision should use.
        time_t existing_time = entry_time;
        switch (c.existing) {
        case OLDER: existing_time = entry_time - 10; break;
        case NEWER: existing_time = entry_time + 10; break;
        // With the DOS time the entry is at 10:20:30 and the file at 10:20:29, which rounds up to
        // :30 and counts as the same, so -u skips it. With the Unix time they are at :31 and :30,
        // the file is older, and -u asks.
        case ODD_SECOND_BELOW: existing_time = entry_time - 1; break;
        default: break;
        }
        // The target keeps the time of its creation, which is newer than the entry. Under -u a
        // regular file that new would be skipped without a word; the question in the "-u is not
        // compared" row shows that a link's time is left out of the decision.
        if (c.existing == LINK_TO_FILE) {
            path_test::write_file(real, "real");
            ASSERT_EQ(symlink("real.txt", target.c_str()), 0);
        } else if (c.existing == DANGLING_LINK) {
            ASSERT_EQ(symlink("gone.txt", target.c_str()), 0);
        } else if (c.existing != NOTHING) {
            path_test::write_file(target, "old");
            // Access and modification time, in that order, both set to the same value.
            struct utimbuf stamps = {existing_time, existing_time};
            ASSERT_EQ(utime(target.c_str(), &stamps), 0);
        }
        set_stdin(scratch, c.typed);
        snprintf(work.entry_name, sizeof work.entry_name, "%s", target.c_str());

        int level = RC_OK;
        EXPECT_EQ(decide_overwrite(&level), c.expect);
        EXPECT_EQ(run.overwrite_mode, c.expect_mode);
        EXPECT_EQ(level, c.expect_level);
        // The whole text is compared, so a row that expects "" also proves that no question and no
        // note was printed.
        EXPECT_EQ(replace_all(captured(), scratch.root, "R/"), c.expect_output);
        if (c.expect == OVERWRITE_NEW_NAME) {
            // The name is left as typed, without the root. Mapping it to an output path and
            // deciding again is up to settle_output_path, tested below.
            EXPECT_EQ(std::string(work.entry_name), "new.txt");
            EXPECT_EQ(run.new_name_given, 1);
        }
        if (c.existing == NOTHING) {
            // A missing file that is to be extracted is created by the
            // decision itself, and only then.
            struct stat info;
            bool made = lstat(target.c_str(), &info) == 0;
            EXPECT_EQ(made, c.expect == OVERWRITE_GO_ON);
            EXPECT_EQ(work.output_claimed != 0, made);
            if (work.output_claimed) {
                // No create_output_file follows here to take over the descriptor, so the test
                // closes it and drops the claim; otherwise the next row would start with a claim
                // on a file of this one.
                close(work.claimed_fd);
                work.output_claimed = 0;
            }
        }
        // The field points into the array local to this row, so it must be cleared before that
        // array goes out of scope.
        work.extra_field = nullptr;
        work.extra_field_size = 0;
        work.local_header.extra_length = 0;
    }
}

// The file the decision created is the output file: create_output_file
// takes it as it is, and what is written there lands in the file.
TEST(CreateOutputFile, TakesTheFileTheDecisionCreated) {
    Scratch scratch;
    std::string path = scratch.root + "f.txt";
    snprintf(work.entry_name, sizeof work.entry_name, "%s", path.c_str());
    int level = RC_OK;
    ASSERT_EQ(decide_overwrite(&level), OVERWRITE_GO_ON);
    ASSERT_NE(work.output_claimed, 0);
    // Kept so that the descriptor can be compared with the stream's below: the stream has to be
    // opened on the claimed file itself, not on a second opening of the path.
    int claimed = work.claimed_fd;
    EXPECT_EQ(work.output_stream, nullptr);
    EXPECT_EQ(create_output_file(), 0);
    ASSERT_NE(work.output_stream, nullptr);
    EXPECT_EQ(fileno(work.output_stream), claimed);
    EXPECT_EQ(fputs("data", work.output_stream), 1);
    EXPECT_EQ(close_output_stream(), 0);
    EXPECT_EQ(work.output_claimed, 0);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed and longer than the four bytes expected, so the text is terminated for EXPECT_STREQ
    // and surplus bytes in the file would raise the count.
    char buffer[8] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 4u);
    fclose(f);
    EXPECT_STREQ(buffer, "data");

    // The next file is created anew, not handed the old claim.
    path_test::write_file(scratch.root + "g.txt", "old");
    snprintf(work.entry_name, sizeof work.entry_name, "%s", (scratch.root + "g.txt").c_str());
    // Overwriting all settles the existing file without a question, so this test needs no stdin.
    run.overwrite_mode = 1;
    ASSERT_EQ(decide_overwrite(&level), OVERWRITE_GO_ON);
    EXPECT_EQ(work.output_claimed, 0);
    EXPECT_EQ(create_output_file(), 0);
    ASSERT_NE(work.output_stream, nullptr);
    EXPECT_EQ(close_output_stream(), 0);
    struct stat info;
    ASSERT_EQ(stat((scratch.root + "g.txt").c_str(), &info), 0);
    // Nothing was written through the new stream, so a size of 0 shows that the three bytes of
    // "old" are gone.
    EXPECT_EQ(info.st_size, 0);
}

// The whole path step: a typed new name is mapped and decided again; a
// second existing file asks a second time.
TEST(SettleOutputPath, RenameToAnotherExistingFileAsksAgain) {
    Scratch scratch;
    work.local_header.dos_datetime = ENTRY_DOS_TIME;
    path_test::write_file(scratch.root + "f.txt", "old");
    path_test::write_file(scratch.root + "g.txt", "other");
    struct utimbuf stamps = {1000, 1000};
    utime((scratch.root + "f.txt").c_str(), &stamps);
    utime((scratch.root + "g.txt").c_str(), &stamps);
    // Two rounds: "r" and "g.txt" lead to another existing file and a second question, then "r"
    // and "sub/h.txt" lead to a free path, which ends the loop.
    set_stdin(scratch, "r\ng.txt\nr\nsub/h.txt\n");
    // The bare name as an archive stores it; settle_output_path puts scratch.root in front, as the
    // expected path shows.
    snprintf(work.entry_name, sizeof work.entry_name, "f.txt");
    int level = RC_OK;
    EXPECT_EQ(settle_output_path(&level), 1);
    EXPECT_EQ(std::string(work.entry_name), scratch.root + "sub/h.txt");
    EXPECT_EQ(level, RC_OK);
    EXPECT_EQ(replace_all(captured(), scratch.root, "R/"),
              "replace R/f.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: new name: "
              "replace R/g.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: new name: ");
}

// With -f a path where nothing exists is normally skipped. A name typed at the question lifts
// that, so the entry goes to newdir/fresh.txt although neither the file nor its directory was
// there.
TEST(SettleOutputPath, RenamedEntryIsExtractedEvenWithFreshen) {
    Scratch scratch;
    run.opt.freshen = run.opt.update = 1;
    work.local_header.dos_datetime = ENTRY_DOS_TIME;
    path_test::write_file(scratch.root + "f.txt", "old");
    // 1000 seconds after the start of 1970, far older than the entry. A file of the same age or
    // newer would be skipped under -u before the question, and the rename would never be reached.
    struct utimbuf stamps = {1000, 1000};
    utime((scratch.root + "f.txt").c_str(), &stamps);
    set_stdin(scratch, "r\nnewdir/fresh.txt\n");
    snprintf(work.entry_name, sizeof work.entry_name, "f.txt");
    int level = RC_OK;
    EXPECT_EQ(settle_output_path(&level), 1);
    EXPECT_EQ(std::string(work.entry_name), scratch.root + "newdir/fresh.txt");
}

TEST(SettleOutputPath, MappingErrorsRaiseTheLevel) {
    Scratch scratch;
    // A regular file stands where the entry's path needs a directory, so the mapping fails before
    // any overwrite decision.
    path_test::write_file(scratch.root + "plain", "x");
    snprintf(work.entry_name, sizeof work.entry_name, "plain/x");
    int level = RC_OK;
    EXPECT_EQ(settle_output_path(&level), 0);
    EXPECT_EQ(level, RC_ERR);

    work.current_entry->volume_label = 1;
    // The first half may have printed an error, and the text below is compared in full.
    captured().clear();
    snprintf(work.entry_name, sizeof work.entry_name, "LABEL");
    EXPECT_EQ(settle_output_path(&level), 0);
    EXPECT_EQ(captured(), "   skipping: LABEL                   volume label\n");
}

// The output file is never opened through a link, even when one appeared
// after the overwrite decision found the path free.
TEST(CreateOutputFile, NeverThroughALink) {
    Scratch scratch;
    path_test::write_file(scratch.outside + "/victim", "precious");
    std::string path = scratch.root + "f.txt";
    ASSERT_EQ(symlink((scratch.outside + "/victim").c_str(), path.c_str()), 0);
    snprintf(work.entry_name, sizeof work.entry_name, "%s", path.c_str());
    // Stands for a decision that found nothing at the path. create_output_file then has no old
    // file to remove first, so the opening itself has to refuse the link that is there by now.
    work.output_path_free = 1;
    EXPECT_EQ(create_output_file(), 1);
    EXPECT_EQ(work.output_stream, nullptr);
    // Just the start of the message is checked, leaving the path and the system's reason open.
    EXPECT_NE(captured().find("error:  cannot create "), std::string::npos);
    FILE *f = fopen((scratch.outside + "/victim").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[16] = {};
    // Eight bytes are the full length of "precious": the target was neither emptied nor added to.
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 8u);
    fclose(f);
    EXPECT_STREQ(buffer, "precious");

    // Found by the decision, the link itself is replaced.
    captured().clear();
    int level = RC_OK;
    run.overwrite_mode = 1;
    // This call also has to take back the output_path_free set by hand above; were it still in
    // force, the creation would be refused again.
    EXPECT_EQ(decide_overwrite(&level), OVERWRITE_GO_ON);
    EXPECT_EQ(create_output_file(), 0);
    ASSERT_NE(work.output_stream, nullptr);
    EXPECT_EQ(close_output_stream(), 0);
    struct stat info;
    // lstat looks at the path itself. stat would follow a link left in place and report the
    // victim, a regular file too, so the check would pass wrongly.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
