// print_message.cpp: the message printer installed as message_hook, with
// the built-in pager of -M.
//
// The printer writes every text with one write() on the stream's descriptor,
// flushing the stdio stream before and after, so that its output and stdio
// output never interleave out of order.  It tracks whether the cursor is at
// the start of a line (at_line_start) and, with the pager on, counts screen
// lines (wrapped lines included) and stops with a "--More--" prompt each
// time a page is full.

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/run_state.h"
#include "console/console.h"

static const char PAGER_PROMPT[] = "--More--(%lu)";

// write_fully: writes length bytes to fd, resuming after interruptions.
// Returns 0, or 1 when fewer bytes than asked could be written.
static int write_fully(int fd, const unsigned char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 1;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

// The error stream is mirrored to a terminal on stderr when test output
// goes to a file, so that problems found by -t are seen as they happen.
static bool mirror_to_stderr(unsigned flags) {
    return (flags & MSG_TO_STDERR) && run.opt.test_mode && !isatty(1) && isatty(2);
}

static void query_screen_size() {
    struct winsize size;
    if (ioctl(1, TIOCGWINSZ, &size) == 0) {
        run.page_rows = size.ws_row != 0 ? size.ws_row - 2 : 22;
        run.screen_cols = size.ws_col != 0 ? size.ws_col : 80;
    } else {
        run.page_rows = 22;
        run.screen_cols = 80;
    }
}

// count_line_break: one more screen line; returns true when the page is full.
static bool count_line_break() {
    run.lines_shown++;
    run.line_column = 0;
    run.page_lines++;
    return run.page_lines >= run.page_rows;
}

// print_message: writes length bytes of text to standard output or standard
// error according to flags.  text needs room for one more byte (a newline
// may be appended in place).  Returns 0, or 1 after a short write.
int print_message(RunState *state, unsigned char *text, size_t length, unsigned flags) {
    RunState &rs = *state;
    if (flags & MSG_SYSTEM_ERROR) {
        // As perror writes it: at once, to standard error, with no change
        // to what the printer knows of the line or the page.
        fflush(stderr);
        return write_fully(2, text, length);
    }
    bool to_stderr = (flags & MSG_TO_STDERR) && !rs.opt.test_mode;
    FILE *stream = to_stderr ? stderr : stdout;
    int fd = fileno(stream);

    if (flags & MSG_ADD_NEWLINE) {
        if (length > 0 && text[length - 1] != '\n') {
            text[length++] = '\n';
        } else if (length == 0 && !rs.at_line_start) {
            text[0] = '\n';
            length = 1;
        }
    }

    query_screen_size();

    if ((flags & MSG_FRESH_LINE) && !rs.at_line_start) {
        static const unsigned char newline[] = "\n";
        fflush(stream);
        write_fully(fd, newline, 1);
        fflush(stream);
        if (rs.opt.pager_enabled && count_line_break())
            rs.pause_hook(state, PAGER_PROMPT, PAUSE_PAGER);
        if (mirror_to_stderr(flags)) {
            fflush(stderr);
            write_fully(2, newline, 1);
            fflush(stderr);
        }
        rs.at_line_start = 1;
    }

    unsigned char *chunk = text;
    unsigned char *end = text + length;
    if (rs.opt.pager_enabled) {
        if (length == 0)
            return 0;
        for (unsigned char *p = text; p < end; p++) {
            bool line_break = false;
            if (*p == '\n') {
                line_break = true;
            } else if (*p == '\r') {
                rs.line_column = 0;
            } else if (++rs.line_column >= rs.screen_cols) {
                line_break = true;  // the line wraps
            }
            if (!line_break || !count_line_break() || !rs.opt.pager_enabled)
                continue;
            // The page is full: show what it holds, then wait for a key.
            fflush(stream);
            if (write_fully(fd, chunk, static_cast<size_t>(p + 1 - chunk)))
                return 1;
            fflush(stream);
            rs.at_line_start = 1;
            rs.pause_hook(state, PAGER_PROMPT, PAUSE_PAGER);
            chunk = p + 1;
        }
    }

    if (chunk == end)
        return 0;
    size_t chunk_length = static_cast<size_t>(end - chunk);
    fflush(stream);
    if (write_fully(fd, chunk, chunk_length))
        return 1;
    fflush(stream);
    if (mirror_to_stderr(flags)) {
        fflush(stderr);
        if (write_fully(2, chunk, chunk_length))
            return 1;
        fflush(stderr);
    }
    rs.at_line_start = text[length - 1] == '\n';
    return 0;
}

// no_line_input: the line-input hook; it supplies no input.
int no_line_input(RunState *, char *, int *count, int) {
    *count = 0;
    return 0;
}

// hold_text: appends one text to the calling thread's log.  A log that
// cannot grow keeps what it has and takes nothing more (the member's
// later texts are lost, never reordered).
static int hold_text(MemberLog *log, const unsigned char *text, size_t length, unsigned flags) {
    if (log->dropped || log->failed)
        return 0;
    size_t need = log->length + 8 + length;
    if (need > log->capacity) {
        size_t capacity = log->capacity < 256 ? 256 : log->capacity;
        while (capacity < need)
            capacity *= 2;
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(log->bytes, capacity));
        if (grown == nullptr) {
            log->failed = 1;
            return 0;
        }
        log->bytes = grown;
        log->capacity = capacity;
    }
    uint32_t head[2] = {flags, static_cast<uint32_t>(length)};
    std::memcpy(log->bytes + log->length, head, sizeof head);
    std::memcpy(log->bytes + log->length + 8, text, length);
    log->length = need;
    return 0;
}

bool may_ask_question() {
    if (work.log == nullptr || run.question_gate == nullptr)
        return true;
    return run.question_gate(&run);
}

// deliver: prints a formatted text (in work.message_buffer) or holds it.
// A question is printed at once, after what is held back; the gate prints
// through the message buffer, so the question waits in a copy meanwhile.
static int deliver(size_t length, unsigned flags) {
    if (work.log != nullptr && (flags & MSG_QUESTION) && run.question_gate != nullptr) {
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(length + 1));
        if (copy != nullptr)
            std::memcpy(copy, work.message_buffer, length);
        bool asked = may_ask_question();
        if (copy != nullptr) {
            std::memcpy(work.message_buffer, copy, length);
            std::free(copy);
        }
        if (!asked)
            return 0;
    }
    MemberLog *log = work.log;
    if (log != nullptr)
        return hold_text(log, work.message_buffer, length, flags);
    return run.message_hook(&run, work.message_buffer, length, flags);
}

int show_message(unsigned flags, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(reinterpret_cast<char *>(work.message_buffer), MESSAGE_BUFFER_SIZE,
                           format, args);
    va_end(args);
    if (length < 0)
        return 0;
    // A text cut by the bound keeps room for the newline that may be added.
    size_t shown = static_cast<size_t>(length);
    if (shown > MESSAGE_BUFFER_SIZE - 2)
        shown = MESSAGE_BUFFER_SIZE - 2;
    return deliver(shown, flags);
}

int show_text(unsigned flags, const char *text) {
    size_t length = strnlen(text, MESSAGE_BUFFER_SIZE - 2);
    std::memmove(work.message_buffer, text, length);
    return deliver(length, flags);
}

void show_system_error(const char *what) {
    show_message(MSG_SYSTEM_ERROR, "%s: %s\n", what, std::strerror(errno));
}

void replay_log(MemberLog *log) {
    if (log->dropped)
        return;
    while (log->replayed + 8 <= log->length) {
        uint32_t head[2];
        std::memcpy(head, log->bytes + log->replayed, sizeof head);
        size_t length = head[1];
        // The printer may add a newline in place: the text goes through the
        // message buffer, which has room for it.
        std::memcpy(work.message_buffer, log->bytes + log->replayed + 8, length);
        log->replayed += 8 + length;
        run.message_hook(&run, work.message_buffer, length, head[0]);
    }
}

void clear_log(MemberLog *log) {
    std::free(log->bytes);
    *log = MemberLog{};
}
