// driver.cpp: the program's top level: start-up, options, the loop over
// archive names, the summary and the exit status.

#include <cstdio>
#include <cstdlib>
#include <termios.h>

#include "cli/cli.h"
#include "cli/run_state.h"
#include "console/console.h"

// restore_terminal_echo: switches echo back on for the terminal whose echo
// is off at this moment, if any.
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

int ortex_main(int argc, char **argv) {
    init_run_state();
    run.no_arguments = argc == 1;
    int rc = process_options(&argc, &argv);
    if (rc != OPTIONS_GO_ON)
        return rc;
    // The archive loop follows here.
    return RC_OK;
}
