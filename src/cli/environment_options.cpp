// environment_options.cpp: option words taken from an environment variable
// and placed in front of the command-line arguments.
//
// Word rules: white space separates words.  A word that starts with a
// double quote runs to the next unescaped double quote (or to the end of
// the text); inside it a backslash is dropped and the character after it
// kept as it is, so \" and \\ give a quote and a backslash.  Any other word
// runs to the next white space and is taken literally.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "core/run_state.h"

// The merged vector and the text its environment words point into live
// for the rest of the run; a later merge (only the unit tests make one)
// releases the previous pair first.
static char *environment_text;
static char **merged_vector;

static const char *skip_blanks(const char *text) {
    while (*text != '\0' && isspace(static_cast<unsigned char>(*text)))
        text++;
    return text;
}

// chosen_variable_text: the value of primary, from its first non-blank
// character, or of secondary when primary is absent or blank; null when
// neither holds anything.
static const char *chosen_variable_text(const char *primary, const char *secondary) {
    const char *names[2] = {primary, secondary};
    for (const char *name : names) {
        if (name == nullptr)
            continue;
        const char *value = getenv(name);
        if (value == nullptr)
            continue;
        value = skip_blanks(value);
        if (*value != '\0')
            return value;
    }
    return nullptr;
}

// scan_environment_words: finds the words of text.  With words null it
// only counts them and leaves text alone; otherwise it also splits text in
// place into NUL-terminated words and stores their starts in words.
// Returns the number of words.  Unquoting only shortens a word and every
// write lands on a character already read, so counting and splitting see
// the same words.
static int scan_environment_words(char *text, char **words) {
    bool store = words != nullptr;
    int count = 0;
    char *read = text;
    for (;;) {
        while (*read != '\0' && isspace(static_cast<unsigned char>(*read)))
            read++;
        if (*read == '\0')
            return count;
        char *start;
        if (*read == '"') {
            start = ++read;
            char *write = read;
            while (*read != '\0' && *read != '"') {
                if (*read == '\\') {
                    read++;  // the backslash goes; the next character stays
                    if (*read == '\0')
                        break;
                }
                if (store)
                    *write = *read;
                write++;
                read++;
            }
            if (*read == '"')
                read++;  // the closing quote ends the word even without a blank
            if (store)
                *write = '\0';
        } else {
            start = read;
            while (*read != '\0' && !isspace(static_cast<unsigned char>(*read)))
                read++;
            if (*read != '\0') {
                if (store)
                    *read = '\0';
                read++;
            }
        }
        if (store)
            words[count] = start;
        count++;
    }
}

// merge_environment_options: puts the words of the primary variable (or,
// when it is absent or blank, of the secondary one) between the program
// name and the command-line arguments.  Returns RC_OK, also when there are
// no words (the vector is then left as it is), or RC_MEM when memory is
// short.  The new vector ends with a null pointer.
int merge_environment_options(int *argc, char ***argv, const char *primary,
                              const char *secondary) {
    const char *value = chosen_variable_text(primary, secondary);
    if (value == nullptr)
        return RC_OK;

    char *text = strdup(value);
    if (text == nullptr)
        return RC_MEM;
    int word_count = scan_environment_words(text, nullptr);
    int old_count = *argc > 0 ? *argc : 0;
    size_t slots = static_cast<size_t>(old_count) + static_cast<size_t>(word_count) + 1;
    char **vector = static_cast<char **>(calloc(slots, sizeof(char *)));
    if (vector == nullptr) {
        free(text);
        return RC_MEM;
    }
    scan_environment_words(text, vector + 1);
    vector[0] = old_count > 0 ? (*argv)[0] : nullptr;
    for (int i = 1; i < old_count; i++)
        vector[word_count + i] = (*argv)[i];
    vector[word_count + old_count] = nullptr;

    // The vector given may be the previous merge; its words then stay.
    if (*argv != merged_vector) {
        free(merged_vector);
        free(environment_text);
    }
    merged_vector = vector;
    environment_text = text;
    *argc = old_count + word_count;
    *argv = vector;
    return RC_OK;
}
