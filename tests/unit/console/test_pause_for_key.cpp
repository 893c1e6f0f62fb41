// The pause prompt: which keys it takes, how it shows and erases the
// prompt, what it does to the page count, and q/Q ending the program.
// Keys come from a pipe on standard input (not a terminal, so no terminal
// modes are touched); standard error is captured through another pipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/run_state.h"
#include "console/console.h"

namespace {

const std::string ERASE = "\r" + std::string(57, ' ') + "\r";

// Puts keys on standard input and collects standard error for one call.
class KeysAndStderr {
  public:
    explicit KeysAndStderr(const std::string &keys) {
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(in[1]);
        saved_in_ = dup(0);
        dup2(in[0], 0);
        close(in[0]);
        fflush(stderr);
        EXPECT_EQ(pipe(err_), 0);
        saved_err_ = dup(2);
        dup2(err_[1], 2);
    }
    // Restores both descriptors; returns what was written to standard error.
    std::string finish() {
        fflush(stderr);
        dup2(saved_err_, 2);
        close(saved_err_);
        close(err_[1]);
        dup2(saved_in_, 0);
        close(saved_in_);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(err_[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(err_[0]);
        return out;
    }

  private:
    int saved_in_ = -1;
    int saved_err_ = -1;
    int err_[2] = {-1, -1};
};

struct PauseCase {
    const char *what;
    const char *keys;
    int mode;
    int at_line_start;
    int expect_key;
    int expect_page_lines;   // page_lines starts at 9
    const char *stderr_text; // before the erasing bytes
};

const PauseCase pause_cases[] = {
    {"space starts a new page", " ", PAUSE_PAGER, 1, ' ', 0, "--More--(40)"},
    {"Enter keeps the count", "\r", PAUSE_PAGER, 1, '\r', 9, "--More--(40)"},
    {"line feed keeps the count", "\n", PAUSE_PAGER, 1, '\n', 9, "--More--(40)"},
    {"other keys are passed over", "x7\033 ", PAUSE_PAGER, 1, ' ', 0, "--More--(40)"},
    {"half-written line ended first", "\n", PAUSE_PAGER, 0, '\n', 9, "\n--More--(40)"},
    {"any key without the pager mode", "x", PAUSE_ANY_KEY, 1, 'x', 9, "--More--(40)"},
    {"space without the pager mode", " ", PAUSE_ANY_KEY, 1, ' ', 9, "--More--(40)"},
};

}  // namespace

TEST(PauseForKey, KeysPromptAndPageCount) {
    for (const PauseCase &c : pause_cases) {
        init_run_state();
        run.lines_shown = 40;
        run.page_lines = 9;
        run.at_line_start = c.at_line_start;
        KeysAndStderr io(c.keys);
        int key = pause_for_key(&run, "--More--(%lu)", c.mode);
        std::string err = io.finish();
        EXPECT_EQ(key, c.expect_key) << c.what;
        EXPECT_EQ(run.page_lines, c.expect_page_lines) << c.what;
        EXPECT_EQ(run.at_line_start, 1) << c.what;
        EXPECT_EQ(err, c.stderr_text + ERASE) << c.what;
    }
}

TEST(PauseForKey, PromptWithoutConversionIsShownAsItIs) {
    init_run_state();
    run.lines_shown = 7;
    KeysAndStderr io("k");
    EXPECT_EQ(pause_for_key(&run, "--- Press `Q' to quit, or any other key to continue ---",
                            PAUSE_ANY_KEY),
              'k');
    EXPECT_EQ(io.finish(), "--- Press `Q' to quit, or any other key to continue ---" + ERASE);
}

TEST(PauseForKey, EndOfInputDoesNotWaitForever) {
    init_run_state();
    run.opt.pager_enabled = 1;
    KeysAndStderr io("xyz");  // only ignored keys, then the end of input
    pause_for_key(&run, "--More--(%lu)", PAUSE_PAGER);
    io.finish();
    EXPECT_EQ(run.opt.pager_enabled, 0);  // no more prompts that nobody can answer
    EXPECT_EQ(run.at_line_start, 1);
}

TEST(PauseForKeyDeathTest, QuitKeysEndTheProgramWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char *keys;
        int mode;
    } cases[] = {{"q", PAUSE_PAGER}, {"Q", PAUSE_PAGER}, {"xQ", PAUSE_PAGER}, {"q", PAUSE_ANY_KEY}};
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                init_run_state();
                KeysAndStderr io(c.keys);
                pause_for_key(&run, "--More--(%lu)", c.mode);
                std::exit(3);  // not reached
            },
            testing::ExitedWithCode(0), "")
            << c.keys;
    }
}
