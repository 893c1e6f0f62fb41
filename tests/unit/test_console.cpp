// Message printer: newline handling and line-start tracking.
#include <gtest/gtest.h>

#include <cstring>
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
