// ask_password.cpp: the password prompt, the hook that start-up installs in
// run.password_hook.  It reads one line from the terminal itself
// ("/dev/tty", not standard input, which may carry other data) with echo
// off, so the password never appears on the screen; while echo is off,
// run.echo_off_fd names the terminal so that the signal handler can switch
// echo back on.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "archive/names.h"
#include "core/run_state.h"
#include "crypt/crypt.h"

namespace {

// switch_echo: sets or clears ECHO on the terminal fd.
void switch_echo(int fd, bool on) {
    struct termios attributes;
    if (tcgetattr(fd, &attributes) != 0)
        return;
    if (on)
        attributes.c_lflag |= ECHO;
    else
        attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &attributes);
}

// read_terminal_line: reads bytes from fd up to a line feed with echo off,
// keeping the first size of them in buffer (the rest are read and
// dropped).  End of input or a read error ends the line as it stands:
// the terminal has nothing more to give, and asking again would only meet
// the same end.  Returns the number of bytes kept.
int read_terminal_line(int fd, char *buffer, int size) {
    run.echo_off_fd = fd;
    switch_echo(fd, false);
    int kept = 0;
    for (;;) {
        char c = 0;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (kept < size)
            buffer[kept++] = c;
        if (c == '\n')
            break;
    }
    if (run.echo_off_fd != -1) {
        switch_echo(fd, true);
        run.echo_off_fd = -1;
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return kept;
}

// make_prompt: "[archive] entry password: " with the display forms of both
// names, in a new block (size their lengths + 19); null without memory.
char *make_prompt(const char *archive_name, const char *entry_name) {
    // The display forms use the upper half of the message buffer, as every
    // message with names does; the window is not in use between entries.
    char *shown_archive = reinterpret_cast<char *>(work.message_buffer) + 0x8000;
    char *shown_entry = shown_archive + 0x2000;
    filter_name_for_display(archive_name, shown_archive, 0x2000);
    filter_name_for_display(entry_name, shown_entry, 0x2000);
    size_t size = std::strlen(shown_archive) + std::strlen(shown_entry) + 19;
    char *prompt = static_cast<char *>(std::malloc(size));
    if (prompt != nullptr)
        std::snprintf(prompt, size, "[%s] %s password: ", shown_archive, shown_entry);
    return prompt;
}

}  // namespace

// ask_password: asks for the password of entry_name in archive_name.  The
// first call for an entry (*tries 0) names both and allows two more calls;
// later calls say the last password was wrong.  A line that does not fit
// size bytes with its line feed is asked again.  Returns 0 with the
// password in buffer, -2 for an empty line (buffer empty), 5 when the
// terminal cannot be opened or no buffer was given.
int ask_password(RunState *state, int *tries, char *buffer, int size, const char *archive_name,
                 const char *entry_name) {
    (void)state;
    if (buffer == nullptr || size <= 0)
        return 5;
    char *prompt = nullptr;
    const char *shown = "password incorrect--reenter: ";
    if (*tries != 0) {
        --*tries;
    } else {
        *tries = 2;
        prompt = make_prompt(archive_name, entry_name);
        shown = prompt != nullptr ? prompt : "Enter password: ";
    }

    int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::free(prompt);
        return 5;
    }
    const char *lead_in = "";
    int kept = 0;
    for (;;) {
        std::fputs(lead_in, stderr);
        std::fputs(shown, stderr);
        std::fflush(stderr);
        kept = read_terminal_line(fd, buffer, size);
        // Complete: the line feed was kept, or the input ended with room
        // left for the terminating NUL.
        if (kept > 0 && buffer[kept - 1] == '\n') {
            kept--;
            break;
        }
        if (kept < size)
            break;
        lead_in = "(line too long--try again)\n";
    }
    // Nothing of a longer line typed before stays behind the password.
    explicit_bzero(buffer + kept, static_cast<size_t>(size - kept));
    close(fd);
    std::free(prompt);
    return kept == 0 ? -2 : 0;
}
