// console.h: every text the program shows, every question and page break
// goes through the routines declared here (installed as hooks in RunState).
#pragma once

#include <cstddef>

struct RunState;

// Message flag bits.
enum : unsigned {
    MSG_TO_STDERR = 0x001,    // error-stream text (stdout in test mode)
    MSG_FRESH_LINE = 0x020,   // end a half-written line first
    MSG_ADD_NEWLINE = 0x040,  // make sure the text ends with "\n"
    MSG_QUESTION = 0x080,     // a question; the answer is read next
    MSG_WARNING = 0x200,      // warning class
    MSG_ERROR = 0x400,        // error class
    MSG_SYSTEM_ERROR = 0x800, // a system error text: always standard error,
                              // no line or page bookkeeping (as perror writes)
};

// Pause modes.
enum : int {
    PAUSE_ANY_KEY = 0,
    PAUSE_PAGER = 0x1,  // only Enter, space, q and Q; space starts a new page
};

// Size of the shared message buffer; the bound of every formatting call.
constexpr size_t MESSAGE_BUFFER_SIZE = 0x10000;

int print_message(RunState *state, unsigned char *text, size_t length, unsigned flags);
int pause_for_key(RunState *state, const char *prompt, int mode);
int read_raw_key();
int no_line_input(RunState *state, char *buffer, int *count, int flag);

// Formats into message_buffer (bounded) and prints it with message_hook.
// Returns the hook's result.
int show_message(unsigned flags, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Prints a NUL-terminated text that needs no formatting.
int show_text(unsigned flags, const char *text);
// Prints "what: " and the text of errno on standard error, as perror does.
void show_system_error(const char *what);
// Before a question that does not go through show_message (a password
// prompt): everything held back is printed first.  False: the question is
// not to be asked (see question_gate below).
bool may_ask_question();

// ---- Messages held back ----
//
// A thread whose work.log is set does not print: show_message and show_text
// append each text with its flags to the log, and replay_log later prints
// them through message_hook, in order, as they would have come.  A
// question cannot wait: before one is shown from a held-back thread,
// run.question_gate is asked to print what is held (it may refuse, and
// the question is then not asked: read_answer meets the end of input).
struct MemberLog {
    unsigned char *bytes;  // records: flags (4 bytes), length (4 bytes), text
    size_t length;         // bytes used
    size_t capacity;       // bytes allocated
    size_t replayed;       // bytes already printed by replay_log
    int dropped;           // texts are thrown away (the member was undone)
    int failed;            // no memory for a text: the log stops there
};
// Prints the records of log not printed yet; keeps the log.
void replay_log(MemberLog *log);
// Frees the log's memory and clears it.
void clear_log(MemberLog *log);

// Switches echo back on for the terminal whose echo is off (echo_off_fd),
// if any, and forgets it.
void restore_terminal_echo();
