// Message printer: newline handling and line-start tracking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "core/run_state.h"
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
    memcpy(work.message_buffer, text, length);
    return print_message(&run, work.message_buffer, length, flags);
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

TEST(PrintMessage, EmptyTextLeavesLineStartAlone) {
    init_run_state();
    CaptureStdout capture;
    print("half", 0);
    print("", 0);
    EXPECT_FALSE(run.at_line_start);
    print("", MSG_FRESH_LINE);  // a fresh line with no text ends the line only
    EXPECT_TRUE(run.at_line_start);
    EXPECT_EQ(capture.finish(), "half\n");
}

TEST(Pager, FreshLineBreakThatFillsThePagePausesBeforeTheText) {
    start_pager(" ");
    run.pause_hook = [](RunState *state, const char *prompt, int mode) {
        // The prompt must see the half-written line, to end it on stderr.
        EXPECT_EQ(state->at_line_start, 0);
        return recording_pause(state, prompt, mode);
    };
    CaptureStdout capture;
    std::string first = lines(21);
    print(first.c_str(), 0);
    print("partial", 0);
    EXPECT_TRUE(pauses.prompts.empty());
    print("next\n", MSG_FRESH_LINE);
    EXPECT_EQ(capture.finish(), first + "partial\nnext\n");
    ASSERT_EQ(pauses.prompts.size(), 1u);
    EXPECT_EQ(pauses.prompts[0], 22u);
    EXPECT_EQ(run.page_lines, 1);  // space, then the line of "next"
}

TEST(Pager, PageBreakWritesUpToTheBreakingByte) {
    start_pager(" ");
    // Standard output is a file here, so the hook can see how much of the
    // text was written when the prompt came.
    static std::vector<off_t> written_at_pause;
    written_at_pause.clear();
    run.pause_hook = [](RunState *state, const char *prompt, int mode) {
        written_at_pause.push_back(lseek(1, 0, SEEK_CUR));
        return recording_pause(state, prompt, mode);
    };
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    fflush(stdout);
    int saved = dup(1);
    dup2(fileno(file), 1);
    // 21 lines, then a line of 85 bytes: its 80th byte wraps and fills the page.
    std::string text = lines(21) + std::string(85, 'w') + "\n";
    print(text.c_str(), 0);
    off_t total = lseek(1, 0, SEEK_CUR);
    dup2(saved, 1);
    close(saved);
    fclose(file);
    ASSERT_EQ(written_at_pause.size(), 1u);
    EXPECT_EQ(written_at_pause[0], static_cast<off_t>(21 * 5 + 80));
    EXPECT_EQ(total, static_cast<off_t>(text.size()));
    EXPECT_EQ(pauses.prompts[0], 22u);
    EXPECT_EQ(run.lines_shown, 23u);  // 21 + the wrap + the newline
}

TEST(PrintMessage, ShortWriteReturnsOneAndKeepsLineStart) {
    for (int pager : {0, 1}) {
        init_run_state();
        run.opt.pager_enabled = pager;
        run.pause_hook = recording_pause;
        fflush(stdout);
        int saved = dup(1);
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        dup2(full, 1);
        close(full);
        int rc = print("no room\n", 0);
        int at_line_start = run.at_line_start;
        run.at_line_start = 0;
        int rc_partial = print("no room", 0);
        int still_not_at_start = run.at_line_start == 0;
        dup2(saved, 1);
        close(saved);
        EXPECT_EQ(rc, 1) << pager;
        EXPECT_EQ(at_line_start, 1) << pager;
        EXPECT_EQ(rc_partial, 1) << pager;
        EXPECT_TRUE(still_not_at_start) << pager;
    }
}

// ---- Test mode with standard output in a file (a pipe here) and standard
// error on a terminal (a pseudo-terminal here): error-stream text goes to
// standard output and is also shown on the terminal.

namespace {

class StderrOnTerminal {
  public:
    StderrOnTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // no "\r" added before each "\n"
        tcsetattr(slave, TCSANOW, &raw);
        fflush(stderr);
        saved_ = dup(2);
        dup2(slave, 2);
        close(slave);
    }
    // Restores standard error; returns what reached the terminal.
    std::string finish(size_t expect_bytes) {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string out;
        while (out.size() < expect_bytes) {
            struct pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0)
                break;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        close(master_);
        return out;
    }

  private:
    int master_ = -1;
    int saved_ = -1;
};

}  // namespace

TEST(PrintMessage, TestModeCopiesErrorStreamToTheTerminal) {
    struct {
        const char *what;
        int test_mode;
        const char *to_stdout;
        const char *to_terminal;
    } cases[] = {
        {"test mode: file and terminal", 1, "listing\nhalf\nerror:  bad\n", "\nerror:  bad\n"},
        {"no test mode: terminal only", 0, "listing\nhalf", "\nerror:  bad\n"},
    };
    for (const auto &c : cases) {
        init_run_state();
        run.opt.test_mode = c.test_mode;
        StderrOnTerminal terminal;
        CaptureStdout capture;
        print("listing\n", 0);                           // normal output: never copied
        print("half", 0);
        print("error:  bad\n", MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR);
        EXPECT_EQ(capture.finish(), c.to_stdout) << c.what;
        EXPECT_EQ(terminal.finish(strlen(c.to_terminal)), c.to_terminal) << c.what;
    }
}
