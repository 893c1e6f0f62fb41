// signals.cpp: the program's only asynchronous entry.  A signal ends the
// run at once: the terminal gets its echo back (a password prompt or a key
// read may have switched it off), a crash signal says that the archive is
// probably damaged, and the process ends with RC_BADERR or RC_ABORT.

#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "cli/cli.h"
#include "cli/run_state.h"
#include "console/console.h"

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

// signal_handler: never returns.  Interrupt, termination and abort end the
// run with RC_ABORT and no message; bus error, illegal instruction and
// segmentation violation report a probably corrupt archive and end it with
// RC_BADERR.  The process ends through _exit: every text the program prints
// has already been written (the printer flushes around each write), and
// _exit cannot block on stdio or atexit state that the signal interrupted.
void signal_handler(int signal_number) {
    restore_terminal_echo();
    const char *what = nullptr;
    switch (signal_number) {
    case SIGBUS:
        what = "bus error";
        break;
    case SIGILL:
        what = "illegal instruction";
        break;
    case SIGSEGV:
        what = "segmentation violation";
        break;
    default:
        _exit(RC_ABORT);
    }
    show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR,
                 "error:  zipfile probably corrupt (%s)\n", what);
    _exit(RC_BADERR);
}

// install_signal_handlers: interrupt, termination, abort, bus error,
// illegal instruction and segmentation violation, in that order.
void install_signal_handlers() {
    static const int handled[] = {SIGINT, SIGTERM, SIGABRT, SIGBUS, SIGILL, SIGSEGV};
    for (int signal_number : handled)
        std::signal(signal_number, signal_handler);
}
