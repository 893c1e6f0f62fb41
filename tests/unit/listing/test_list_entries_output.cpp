// How the extractor's listing (-l, -v) hands its text to the printer: into
// a file or a pipe the entry lines come in large pieces, on a terminal one
// line at a time; the text and the order of every message are the same
// either way.  Standard output is switched to /dev/null or to a pseudo-
// terminal while a listing runs; every message is recorded in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive_fixture.h"
#include "archive/zip_builder.h"
#include "listing/listing.h"
#include "skip_notice.h"

namespace {

struct Message {
    unsigned flags;
    std::string text;
};
std::vector<Message> messages;

int record_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    messages.push_back({flags, std::string(reinterpret_cast<char *>(text), length)});
    return 0;
}

constexpr int ENTRIES = 4000;

// Entry names long enough that the listing is several times the gathering
// buffer; a few entries have a comment (standard output) or a Unicode Path
// block with a wrong checksum (a warning on the error stream).
zipbuild::Archive listed_archive() {
    std::vector<zipbuild::Member> members;
    for (int i = 0; i < ENTRIES; i++) {
        zipbuild::Member m;
        char name[64];
        std::snprintf(name, sizeof name, "directory-%02d/member-file-%05d.txt", i % 13, i);
        m.name = name;
        m.data = std::string(static_cast<size_t>(i % 7), 'x');
        if (i % 997 == 500)
            m.comment = "comment " + std::to_string(i);
        if (i % 1231 == 17)
            m.central_extra = zipbuild::extra_block(0x7075, "\x01" + zipbuild::le32(1) + "other");
        members.push_back(m);
    }
    return zipbuild::build_zip(members);
}

class ListEntriesOutput : public archive_test::ArchiveTest {
  protected:
    // Lists the archive with descriptor 1 switched to target; returns the
    // result.
    int list_with_stdout(int target, int level) {
        messages.clear();
        std::fflush(stdout);
        int saved = dup(1);
        EXPECT_GE(saved, 0);
        EXPECT_EQ(dup2(target, 1), 1);
        run.message_hook = record_message;
        run.opt.list_level = level;
        run.process_all_files = 1;
        bool go_on = false;
        int result = open_directory(&go_on);
        if (go_on)
            result = worse_result(result, list_entries());
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return result;
    }
};

std::string all_text() {
    std::string text;
    for (const Message &m : messages)
        text += m.text;
    return text;
}

bool is_entry_line(const std::string &text) {
    return text.find("member-file-") != std::string::npos && text.find('\n') == text.size() - 1;
}

TEST_F(ListEntriesOutput, LinesComeInLargePiecesAwayFromATerminalAndOneByOneOnIt) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        SKIP_OR_FAIL("no pseudo-terminal");
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int null_file = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_file, 0);
    std::string bytes = listed_archive().bytes;

    for (int level : {1, 2}) {
        SCOPED_TRACE(level == 1 ? "short" : "verbose");
        open_archive(bytes);
        ASSERT_EQ(list_with_stdout(terminal, level), RC_OK);
        std::vector<Message> on_terminal = messages;
        std::string text = all_text();
        int lines = 0;
        for (const Message &m : on_terminal)
            lines += is_entry_line(m.text);
        // One message per entry line on the terminal.
        EXPECT_EQ(lines, ENTRIES);

        open_archive(bytes);
        ASSERT_EQ(list_with_stdout(null_file, level), RC_OK);
        // The same text in the same order, with the warnings and comments
        // on their streams where they were.
        EXPECT_TRUE(all_text() == text) << "gathered text differs from the line-by-line text";
        std::string warnings, on_terminal_warnings;
        for (const Message &m : messages)
            if (m.flags & MSG_TO_STDERR)
                warnings += m.text;
        for (const Message &m : on_terminal)
            if (m.flags & MSG_TO_STDERR)
                on_terminal_warnings += m.text;
        EXPECT_EQ(warnings, on_terminal_warnings);
        EXPECT_NE(warnings, "");
        // Pieces of at most the buffer's size, broken only where another
        // message comes between: every other message can end one run of
        // lines, and each run is cut into full buffers.
        size_t others = on_terminal.size() - static_cast<size_t>(lines);
        size_t bound = others + (others + 1) * (1 + text.size() / LISTING_TEXT_SIZE);
        EXPECT_LE(messages.size(), bound);
        size_t longest = 0;
        int single_lines = 0;
        for (const Message &m : messages) {
            longest = std::max(longest, m.text.size());
            single_lines += is_entry_line(m.text);
        }
        EXPECT_LE(longest, static_cast<size_t>(LISTING_TEXT_SIZE));
        EXPECT_EQ(single_lines, 0);
        // The printer's own hook is back after the pass.
        EXPECT_EQ(run.message_hook, record_message);
    }
    close(null_file);
    close(terminal);
    close(master);
}

}  // namespace
