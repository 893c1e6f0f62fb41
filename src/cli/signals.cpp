// signals.cpp: the program's only asynchronous entry.  A signal ends the
// run at once: the terminal gets its echo back (a password prompt or a key
// read may have switched it off), a crash signal says that the archive is
// probably damaged, and the process ends with RC_BADERR or RC_ABORT.

#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"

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
    // A worker holds its texts back: this one goes out at once.
    work.log = nullptr;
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
