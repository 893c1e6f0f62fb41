// option_words.h: the machinery both option parsers share: the walk over
// the option words with its negation count, counted and flag letters, value
// letters and the character-set values of -I and -O.  Private to cli/.
#pragma once

#include "cli/cli.h"

// Maximum length of one argument (after the environment merge).
constexpr int ARGUMENT_LENGTH_LIMIT = 16224;

// A letter handler returns OPTIONS_GO_ON (the negation count is then
// cleared), LETTER_KEEPS_NEGATION (the count is left for the next letter)
// or an exit code.
constexpr int LETTER_KEEPS_NEGATION = -2;

// Parser-local state of one parse: never part of RunState.
struct OptionParse {
    int negation;          // "-" letters seen since the last clearing letter
    int usage_error;       // an unknown or misplaced letter was met
    int help_level;        // extractor: 0, 1 for -h, 2 for -hh
    int help_seen;         // extractor: the first h has been handled
    // Ortview header and totals defaults, decided after the parse.
    int header_for_slm;
    int header_for_2;
    int totals_for_slm;
    int totals_for_2v;
    int explicit_header;
    int explicit_totals;
};

// Where the walk stands: args[0] is the word being parsed, left counts it
// and the words after it, letter points at the letter being handled.
struct OptionCursor {
    char **args;
    int left;
    char *letter;
    int word_done;         // a value letter took the rest of the word
};

typedef int (*LetterHandler)(OptionParse *parse, OptionCursor *cursor);

// Runs handler over every letter of the option words at the start of
// (*argc, *argv), which includes the program name at index 0.  On
// OPTIONS_GO_ON, *argv points at the first word that is not an option and
// *argc counts it and the words after it.  An exit code from the handler
// ends the walk at once.
int walk_option_words(int *argc, char ***argv, OptionParse *parse, LetterHandler handler);

// Value of a letter that takes one: the rest of the word, or, when that is
// empty, the next argument (consumed).  Null when the rest is empty and
// there is no next argument or it begins with "-".
char *take_option_value(OptionCursor *cursor);

// The -I and -O letters, the same in both parsers.  Returns OPTIONS_GO_ON
// or RC_PARAM after the message.
int take_charset_option(OptionParse *parse, OptionCursor *cursor);

// Counted letter: +1 without negation, else lowered by the count, not
// below 0.  Flag letter: 1 without negation, else 0.
void apply_count(int *field, int negation);
void apply_flag(int *field, int negation);
// field + amount, held at the largest int.
int add_saturated(int field, int amount);

// The pager only ever runs on a terminal.
void clear_pager_without_terminal();
