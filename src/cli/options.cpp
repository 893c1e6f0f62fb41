// options.cpp: the option phase of a run: personality, environment words,
// argument lengths, the option words of the personality and the name
// arguments; and the word walk that both option parsers share.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cli/cli.h"
#include "cli/option_words.h"
#include "core/run_state.h"
#include "console/console.h"
#include "util/util.h"

// choose_personality: sets run.opt.ortview_mode from the program name (its
// part after the last "/" starting with "ortview" or "ii", any case) or a
// first argument that starts with "-Z".  The environment is not consulted.
void choose_personality(int argc, char **argv) {
    const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const char *slash = std::strrchr(name, '/');
    if (slash != nullptr)
        name = slash + 1;
    run.opt.ortview_mode = compare_nocase_n(name, "ortview", 7) == 0 ||
                           compare_nocase_n(name, "ii", 2) == 0 ||
                           (argc > 1 && argv[1] != nullptr && std::strncmp(argv[1], "-Z", 2) == 0);
}

// check_argument_lengths: refuses the first argument after the program name
// that is longer than the internal limit, naming its position.  Returns
// OPTIONS_GO_ON or RC_PARAM.
int check_argument_lengths(int argc, char **argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; i++) {
        if (strnlen(argv[i], ARGUMENT_LENGTH_LIMIT + 1) > ARGUMENT_LENGTH_LIMIT) {
            show_message(0x401, "error:  command line parameter #%d exceeds internal size limit\n", i);
            return RC_PARAM;
        }
    }
    return OPTIONS_GO_ON;
}

int add_saturated(int field, int amount) {
    return field > INT_MAX - amount ? INT_MAX : field + amount;
}

void apply_count(int *field, int negation) {
    if (negation == 0)
        *field = add_saturated(*field, 1);
    else
        *field = *field > negation ? *field - negation : 0;
}

void apply_flag(int *field, int negation) { *field = negation == 0 ? 1 : 0; }

void clear_pager_without_terminal() {
    if (run.opt.pager_enabled && !isatty(1))
        run.opt.pager_enabled = 0;
}

char *take_option_value(OptionCursor *cursor) {
    cursor->word_done = 1;
    char *rest = cursor->letter + 1;
    if (*rest != '\0')
        return rest;
    if (cursor->left < 2 || cursor->args[1] == nullptr || cursor->args[1][0] == '-')
        return nullptr;
    cursor->args++;
    cursor->left--;
    return cursor->args[0];
}

// take_charset_option: -I names the character set of Unix and other
// archives, -O that of DOS, Windows and OS/2 archives.  A value may not
// start with "-".  The name is kept to 24 characters.
int take_charset_option(OptionParse *parse, OptionCursor *cursor) {
    bool iso = *cursor->letter == 'I';
    const char *missing = iso ? "error:  a valid character encoding should follow the -I argument"
                              : "error:  a valid character encoding should follow the -O argument";
    if (parse->negation > 0) {
        show_text(0x401, "error:  encodings can't be negated");
        return RC_PARAM;
    }
    if (cursor->letter[1] == '-') {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    const char *value = take_option_value(cursor);
    if (value == nullptr) {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    char *target = iso ? iso_charset : oem_charset;
    size_t length = strnlen(value, 24);
    std::memcpy(target, value, length);
    target[length] = '\0';
    target[24] = '\0';
    return OPTIONS_GO_ON;
}

// walk_option_words: the word loop of both parsers.  The negation count
// lives across words, so a word ending in "-" negates the first letter of
// the next option word.  A word that is just "-" is passed over.
int walk_option_words(int *argc, char ***argv, OptionParse *parse, LetterHandler handler) {
    OptionCursor cursor;
    cursor.args = *argv + 1;
    cursor.left = *argc - 1;
    while (cursor.left > 0 && cursor.args[0] != nullptr && cursor.args[0][0] == '-') {
        cursor.word_done = 0;
        for (cursor.letter = cursor.args[0] + 1; *cursor.letter != '\0' && !cursor.word_done;
             cursor.letter++) {
            if (*cursor.letter == '-') {
                parse->negation = add_saturated(parse->negation, 1);
                continue;
            }
            int rc = handler(parse, &cursor);
            if (rc == LETTER_KEEPS_NEGATION)
                continue;
            if (rc != OPTIONS_GO_ON)
                return rc;
            parse->negation = 0;
        }
        cursor.args++;
        cursor.left--;
    }
    *argv = cursor.args;
    *argc = cursor.left > 0 ? cursor.left : 0;
    return OPTIONS_GO_ON;
}

// process_options: the whole option phase.  Returns OPTIONS_GO_ON with
// (*argc, *argv) the merged vector advanced to the archive pattern, or the
// exit code that ends the run.
int process_options(int *argc, char ***argv) {
    static char fallback_name[] = "ortex";
    static char *fallback_vector[] = {fallback_name, nullptr};

    run.no_arguments = *argc == 1;
    // A process started without even a program name still gets one.
    if (*argc < 1 || *argv == nullptr || (*argv)[0] == nullptr) {
        *argc = 1;
        *argv = fallback_vector;
    }
    choose_personality(*argc, *argv);
    // The two long words people type first, taken only as the whole first
    // argument and before any option from the environment: elsewhere every
    // letter keeps its meaning ("--version" would otherwise read as
    // negations and the letters v, e, r, s, i, o, n).
    if (*argc >= 2) {
        if (std::strcmp((*argv)[1], "--version") == 0)
            return show_version_report();
        if (std::strcmp((*argv)[1], "--help") == 0)
            return show_usage(0);
    }
    int rc = run.opt.ortview_mode
                 ? merge_environment_options(argc, argv, "ORTVIEW", "ORTVIEWOPT")
                 : merge_environment_options(argc, argv, "ORTEX", "ORTEXOPT");
    if (rc != RC_OK) {
        perror("envargs:  cannot get memory for arguments");
        return RC_MEM;
    }
    rc = check_argument_lengths(*argc, *argv);
    if (rc != OPTIONS_GO_ON)
        return rc;
    rc = run.opt.ortview_mode ? parse_ortview_options(argc, argv)
                              : parse_extractor_options(argc, argv);
    if (rc != OPTIONS_GO_ON)
        return rc;
    return split_name_arguments(*argc, *argv);
}
