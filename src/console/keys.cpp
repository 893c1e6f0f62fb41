// keys.cpp: single-key input from the terminal and the pause prompt.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "core/run_state.h"
#include "console/console.h"

// read_raw_key: reads one byte from standard input with echo and line
// editing switched off, restoring both afterwards.  Keys typed ahead are
// discarded when the wait starts and when it ends (TCSAFLUSH).  Returns the
// byte (0 to 255), or -1 when standard input is at its end or fails, or
// carries the archive being read.
int read_raw_key() {
    if (run.archive_on_stdin)
        return -1;
    struct termios attributes;
    bool is_terminal = tcgetattr(0, &attributes) == 0;
    cc_t old_min = 0, old_time = 0;
    if (is_terminal) {
        old_min = attributes.c_cc[VMIN];
        old_time = attributes.c_cc[VTIME];
        attributes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        attributes.c_cc[VTIME] = 0;
        attributes.c_cc[VMIN] = 1;
        tcsetattr(0, TCSAFLUSH, &attributes);
        run.echo_off_fd = 0;
    }

    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(0, &key, 1);
    } while (got < 0 && errno == EINTR);

    if (is_terminal) {
        attributes.c_lflag |= ECHO | ICANON;
        attributes.c_cc[VMIN] = old_min;
        attributes.c_cc[VTIME] = old_time;
        tcsetattr(0, TCSAFLUSH, &attributes);
        run.echo_off_fd = -1;
    }
    return got == 1 ? key : -1;
}

// pause_for_key: shows prompt (a format given lines_shown) on standard
// error, waits for a key and erases the prompt.  q or Q ends the program
// with status 0.  Returns the key.  When no key can be read (end of input),
// the pager is switched off so that the output runs on instead of stopping
// at every page.
int pause_for_key(RunState *state, const char *prompt, int mode) {
    RunState &rs = *state;
    if (!rs.at_line_start)
        fputc('\n', stderr);
    fprintf(stderr, prompt, rs.lines_shown);
    fflush(stderr);

    int key;
    for (;;) {
        key = read_raw_key();
        if (key < 0 || !(mode & PAUSE_PAGER))
            break;
        if (key == '\r' || key == '\n' || key == ' ' || key == 'q' || key == 'Q')
            break;
    }

    fputs("\r                                                         \r", stderr);
    fflush(stderr);

    if (key < 0) {
        rs.opt.pager_enabled = 0;
        rs.at_line_start = 1;
        return '\n';
    }
    int lowered = isupper(key) ? tolower(key) : key;
    if (lowered == 'q') {
        // What runs ahead of the text on screen is undone first.
        if (rs.before_exit != nullptr)
            rs.before_exit();
        exit(0);
    }
    rs.at_line_start = 1;
    if (key == ' ' && (mode & PAUSE_PAGER))
        rs.page_lines = 0;
    return key;
}
