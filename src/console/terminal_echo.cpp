// terminal_echo.cpp: gives the terminal its echo back.  The password
// prompt and the pager's key reads switch echo off on the descriptor they
// record in echo_off_fd; whoever ends the run early (the signal handler, a
// fatal read error) calls this first.

#include <termios.h>

#include "console/console.h"
#include "core/run_state.h"

// restore_terminal_echo: switches echo back on for the terminal whose echo
// is off at this moment, if any, and forgets it.
void restore_terminal_echo() {
    if (run.echo_off_fd == -1)
        return;
    struct termios attributes;
    if (tcgetattr(run.echo_off_fd, &attributes) == 0) {
        attributes.c_lflag |= ECHO;
        tcsetattr(run.echo_off_fd, TCSAFLUSH, &attributes);
    }
    run.echo_off_fd = -1;
}
