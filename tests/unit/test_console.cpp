// Message printer: newline handling and line-start tracking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "cli/run_state.h"
#include "console/console.h"

namespace {

// Captures what print_message writes to standard output through a pipe.
class CaptureStdout {
  public:
    CaptureStdout() {
        fflush(stdout);
        saved_ = dup(1);
        EXPECT_EQ(pipe(fds_), 0);
        dup2(fds_[1], 1);
    }
    std::string finish() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(fds_[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fds_[0]);
        return out;
    }

  private:
    int saved_ = -1;
    int fds_[2] = {-1, -1};
};

int print(const char *text, unsigned flags) {
    size_t length = strlen(text);
    memcpy(run.message_buffer, text, length);
    return print_message(&run, run.message_buffer, length, flags);
}

}  // namespace

TEST(PrintMessage, TracksLineStartAndFreshLine) {
    init_run_state();
    CaptureStdout capture;
    print("abc", 0);
    bool after_partial = run.at_line_start;
    print("def\n", MSG_FRESH_LINE);
    bool after_full = run.at_line_start;
    print("ghi\n", MSG_FRESH_LINE);
    EXPECT_EQ(capture.finish(), "abc\ndef\nghi\n");
    EXPECT_FALSE(after_partial);
    EXPECT_TRUE(after_full);
}

TEST(PrintMessage, AddNewline) {
    init_run_state();
    CaptureStdout capture;
    print("", MSG_ADD_NEWLINE);      // at line start: nothing
    print("x", MSG_ADD_NEWLINE);     // newline appended
    print("y", 0);
    print("", MSG_ADD_NEWLINE);      // ends the half line
    print("", 0);                    // nothing, state unchanged
    EXPECT_EQ(capture.finish(), "x\ny\n");
    EXPECT_TRUE(run.at_line_start);
}

// ---- Pager line counting, with a recording pause hook in place of the
// terminal (standard output is not a terminal here: 22 rows, 80 columns).

namespace {

struct PauseRecord {
    std::vector<unsigned long> prompts;  // lines_shown at each prompt
    std::string keys;                    // keys to answer with, in order
    size_t next_key = 0;
};
PauseRecord pauses;

int recording_pause(RunState *state, const char *, int mode) {
    pauses.prompts.push_back(state->lines_shown);
    char key = pauses.next_key < pauses.keys.size() ? pauses.keys[pauses.next_key++] : ' ';
    state->at_line_start = 1;
    if (key == ' ' && (mode & PAUSE_PAGER))
        state->page_lines = 0;
    return key;
}

void start_pager(const char *keys) {
    init_run_state();
    run.opt.pager_enabled = 1;
    run.pause_hook = recording_pause;
    pauses = PauseRecord();
    pauses.keys = keys;
}

std::string lines(int count, const char *text = "line") {
    std::string out;
    for (int i = 0; i < count; i++)
        out += std::string(text) + "\n";
    return out;
}

}  // namespace

TEST(Pager, PromptAfterEachFullPageAndOneLinePerEnter) {
    start_pager("  \n");  // space, space, Enter
    CaptureStdout capture;
    std::string text = lines(80);
    print(text.c_str(), 0);
    EXPECT_EQ(capture.finish(), text);
    // 22 lines, space: 22 more, space: 22 more, Enter: exactly one more line.
    ASSERT_GE(pauses.prompts.size(), 4u);
    EXPECT_EQ(pauses.prompts[0], 22u);
    EXPECT_EQ(pauses.prompts[1], 44u);
    EXPECT_EQ(pauses.prompts[2], 66u);
    EXPECT_EQ(pauses.prompts[3], 67u);
}

TEST(Pager, WrappedLinesCountAndCarriageReturnDoesNot) {
    start_pager("");
    CaptureStdout capture;
    // Each line is exactly 80 columns: the wrap and the newline count as two.
    std::string wide(80, 'x');
    std::string text = lines(11, wide.c_str());
    print(text.c_str(), 0);
    EXPECT_EQ(pauses.prompts.size(), 1u);
    EXPECT_EQ(pauses.prompts[0], 22u);
    // A carriage return resets the column: 79 + CR + 79 never wraps.
    start_pager("");
    std::string narrow(79, 'y');
    std::string text2 = narrow + "\r" + narrow + "\n";
    print(text2.c_str(), 0);
    capture.finish();
    EXPECT_TRUE(pauses.prompts.empty());
    EXPECT_EQ(run.lines_shown, 1u);
}

TEST(Pager, CountsCarryAcrossMessages) {
    start_pager("");
    CaptureStdout capture;
    for (int i = 0; i < 30; i++)
        print("one line\n", 0);
    capture.finish();
    ASSERT_EQ(pauses.prompts.size(), 1u);
    EXPECT_EQ(pauses.prompts[0], 22u);
    EXPECT_EQ(run.lines_shown, 30u);
}

TEST(PrintMessage, ErrorStreamGoesToStdoutInTestMode) {
    init_run_state();
    run.opt.test_mode = 1;
    CaptureStdout capture;
    print("error:  bad\n", MSG_ERROR | MSG_TO_STDERR);
    EXPECT_EQ(capture.finish(), "error:  bad\n");
}
