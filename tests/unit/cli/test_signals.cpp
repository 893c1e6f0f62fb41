// The signal handler's exit statuses and messages, and the terminal echo
// restore it performs first.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli/cli.h"
#include "console/console.h"
#include "core/run_state.h"

namespace {

// The message is matched against what the child process writes to standard error; "^$" demands
// that it writes nothing. Parentheses are escaped because the text is a regular expression.
struct SignalCase {
    int signal_number;
    int status;
    const char *message;  // regular expression for standard error
};
const SignalCase signal_cases[] = {
    {SIGINT, RC_ABORT, "^$"},
    {SIGTERM, RC_ABORT, "^$"},
    {SIGABRT, RC_ABORT, "^$"},
    {SIGBUS, RC_BADERR, "^error:  zipfile probably corrupt \\(bus error\\)\n$"},
    {SIGILL, RC_BADERR, "^error:  zipfile probably corrupt \\(illegal instruction\\)\n$"},
    {SIGSEGV, RC_BADERR, "^error:  zipfile probably corrupt \\(segmentation violation\\)\n$"},
};

TEST(SignalHandlerDeathTest, StatusAndMessage) {
    // In this style the child runs the test program anew up to the death test instead of
    // continuing from a plain fork, so it does not depend on the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const SignalCase &c : signal_cases) {
        // The handler ends the process, so it runs in a child. A handler that returned would fail
        // the test, and init_run_state has to be called inside the child to prepare its `run`.
        EXPECT_EXIT(
            {
                init_run_state();
                signal_handler(c.signal_number);
            },
            testing::ExitedWithCode(c.status), c.message)
            << "signal " << c.signal_number;
    }
}

TEST(SignalHandlerDeathTest, InstalledHandlersCatchRaisedSignals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without an installed handler the signal would kill the child, and ExitedWithCode does not
    // accept death by signal. This case therefore tests the installation as well as the status.
    EXPECT_EXIT(
        {
            init_run_state();
            install_signal_handlers();
            raise(SIGTERM);
        },
        testing::ExitedWithCode(RC_ABORT), "^$");
    EXPECT_EXIT(
        {
            init_run_state();
            install_signal_handlers();
            raise(SIGSEGV);
        },
        testing::ExitedWithCode(RC_BADERR), "segmentation violation");
}

TEST(RestoreTerminalEcho, SwitchesEchoBackOnAndForgetsTheTerminal) {
    init_run_state();
    // A pseudo-terminal provides real terminal attributes even when the tests run without a
    // terminal. O_NOCTTY keeps it from becoming the controlling one.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);

    struct termios attributes;
    ASSERT_EQ(tcgetattr(terminal, &attributes), 0);
    attributes.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &attributes), 0);

    // The descriptor in echo_off_fd names the terminal whose echo is off, and -1 means there is
    // none. restore_terminal_echo does not close it: the tcgetattr below still succeeds, and the
    // test closes it itself.
    run.echo_off_fd = terminal;
    restore_terminal_echo();
    EXPECT_EQ(run.echo_off_fd, -1);
    ASSERT_EQ(tcgetattr(terminal, &attributes), 0);
    EXPECT_NE(attributes.c_lflag & ECHO, 0u);

    // Nothing to do when no terminal has its echo off.
    restore_terminal_echo();
    EXPECT_EQ(run.echo_off_fd, -1);
    close(terminal);
    close(master);
}

}  // namespace
