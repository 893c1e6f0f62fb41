// End-of-run summary lines after a wildcard pattern.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.h"
#include "core/run_state.h"

namespace {

std::string captured;
// The flags of all messages are combined with OR, so an extra bit in a single line is enough to
// fail the comparison with 0x401.
unsigned captured_flags;

// Takes the place of the message hook and appends by length, so the text needs no terminator.
// Lines sent in separate calls end up as one string.
int capture(RunState *, unsigned char *text, size_t length, unsigned flags) {
    captured.append(reinterpret_cast<char *>(text), length);
    captured_flags |= flags;
    return 0;
}

struct SummaryCase {
    const char *what;
    ArchiveCounts counts;
    int quiet;
    int timestamp;
    int test_mode;
    const char *expected;
};

// The counts stand for successes, warnings, fatal errors, missing directories and plain
// directories, in that order. One success alone prints nothing. {0, 0, 0, 2, 3} ends with "No
// zipfiles found." because the first three are all 0, whereas {0, 2, 1, 0, 0} does not. One
// success plus a directory gets no leading blank line, but one success plus a missing file does.
const SummaryCase summary_cases[] = {
    {"three good", {3, 0, 0, 0, 0}, 0, 0, 0, "\n3 archives were successfully processed.\n"},
    {"one good alone", {1, 0, 0, 0, 0}, 0, 0, 0, ""},
    {"one good and a directory", {1, 0, 0, 0, 1}, 0, 0, 0,
     "1 archive was successfully processed.\n1 \"zipfile\" was a directory.\n"},
    {"one good and one missing", {1, 0, 0, 1, 0}, 0, 0, 0,
     "\n1 archive was successfully processed.\n1 file had no zipfile directory.\n"},
    {"warnings and errors", {0, 2, 1, 0, 0}, 0, 0, 0,
     "\n2 archives had warnings but no fatal errors.\n1 archive had fatal errors.\n"},
    {"missing ones and directories", {0, 0, 0, 2, 3}, 0, 0, 0,
     "\n2 files had no zipfile directory.\n3 \"zipfiles\" were directories.\n"
     "No zipfiles found.\n"},
    {"nothing at all", {0, 0, 0, 0, 0}, 0, 0, 0, "\nNo zipfiles found.\n"},
    {"-qq keeps the summary", {2, 0, 0, 0, 0}, 2, 0, 0, "\n2 archives were successfully processed.\n"},
    {"-qqq drops it", {2, 0, 0, 0, 0}, 3, 0, 0, ""},
    {"-T: blank line only when not quiet", {2, 0, 0, 0, 0}, 1, 1, 0,
     "2 archives were successfully processed.\n"},
    {"-T -qq: none", {2, 0, 0, 0, 0}, 2, 1, 0, ""},
    {"-t -qq: no blank line", {2, 0, 0, 0, 0}, 2, 0, 1, "2 archives were successfully processed.\n"},
};

TEST(ArchiveSummary, Table) {
    for (const SummaryCase &c : summary_cases) {
        init_run_state();
        // The hook has to be set after init_run_state, which installs print_message.
        run.message_hook = capture;
        run.archive_pattern = "*.zip";
        run.opt.quiet = c.quiet;
        run.opt.timestamp_archive = c.timestamp;
        run.opt.test_mode = c.test_mode;
        captured.clear();
        captured_flags = 0;
        show_archive_summary(&c.counts);
        EXPECT_EQ(captured, c.expected) << c.what;
        // When nothing is printed the flags stay 0, so they are compared just for rows with
        // output.
        if (!captured.empty()) {
            EXPECT_EQ(captured_flags, 0x401u) << c.what;
        }
    }
}

TEST(ArchiveSummary, NoneWithoutWildcard) {
    init_run_state();
    run.message_hook = capture;
    // The C string is a\*.zip: the backslash makes the star a literal character, so this is no
    // wildcard pattern. The one missing file in the counts would otherwise produce a summary.
    run.archive_pattern = "a\\*.zip";
    captured.clear();
    ArchiveCounts counts = {0, 0, 0, 1, 0};
    show_archive_summary(&counts);
    EXPECT_EQ(captured, "");
}

}  // namespace
