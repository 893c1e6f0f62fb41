// extractor_options.cpp: the option letters of the extractor and the
// checks and derived settings that follow them.

#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/option_words.h"
#include "core/run_state.h"
#include "console/console.h"

// A password given with -P is copied here and wiped from the argument, so
// that other users cannot read it from the process's command line.
static char password_copy[ARGUMENT_LENGTH_LIMIT + 1];

// keep_password: makes value the run's password.  When it fits the copy
// (it always does after the length check), the argument text is wiped.
static void keep_password(char *value) {
    size_t length = strnlen(value, sizeof password_copy);
    if (length >= sizeof password_copy) {
        run.opt.password = value;
        return;
    }
    std::memcpy(password_copy, value, length + 1);
    explicit_bzero(value, length);
    run.opt.password = password_copy;
}

static int take_directory_option(OptionParse *parse, OptionCursor *cursor) {
    static const char missing[] = "error:  must specify directory to which to extract with -d option\n";
    if (parse->negation > 0) {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    if (run.opt.extract_dir != nullptr) {
        show_text(0x401, "error:  -d option used more than once (only one exdir allowed)\n");
        return RC_PARAM;
    }
    char *value = take_option_value(cursor);
    if (value == nullptr) {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    run.opt.extract_dir = value;
    return OPTIONS_GO_ON;
}

// A second -P is taken with its value (when it has one) and ignored: the
// first one counts.  Its value is wiped all the same.
static int take_password_option(OptionParse *parse, OptionCursor *cursor) {
    static const char missing[] = "error:  must give decryption password with -P option\n";
    if (parse->negation > 0) {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    char *value = take_option_value(cursor);
    if (run.opt.password != nullptr) {
        if (value != nullptr)
            explicit_bzero(value, strlen(value));
        return OPTIONS_GO_ON;
    }
    if (value == nullptr) {
        show_text(0x401, missing);
        return RC_PARAM;
    }
    keep_password(value);
    return OPTIONS_GO_ON;
}

// extractor_letter: one option letter of the extractor.  Returns
// OPTIONS_GO_ON, LETTER_KEEPS_NEGATION or RC_PARAM.
static int extractor_letter(OptionParse *parse, OptionCursor *cursor) {
    Options &o = run.opt;
    int n = parse->negation;
    switch (*cursor->letter) {
    case ':': apply_count(&o.allow_dotdot, n); break;
    case '^': apply_count(&o.allow_control_chars, n); break;
    case 'a': apply_count(&o.text_conversion, n); break;
    case 'b':
        if (n == 0)
            o.text_conversion = 0;
        break;
    case 'B': apply_flag(&o.backup_on_overwrite, n); break;
    case 'c': apply_flag(&o.to_stdout, n); break;
    case 'C': apply_flag(&o.match_nocase, n); break;
    case 'd': return take_directory_option(parse, cursor);
    case 'D': apply_count(&o.skip_timestamps, n); break;
    case 'e':
    case 'x': return LETTER_KEEPS_NEGATION;
    case 'f':
        o.freshen = o.update = n == 0 ? 1 : 0;
        break;
    case 'F': apply_flag(&o.acorn_filetype, n); break;
    case 'h':
        if (!parse->help_seen) {
            parse->help_seen = 1;
            parse->help_level = cursor->letter[1] == 'h' ? 2 : 1;
        }
        return LETTER_KEEPS_NEGATION;
    case 'I':
    case 'O': return take_charset_option(parse, cursor);
    case 'j': apply_flag(&o.junk_paths, n); break;
    case 'K': apply_flag(&o.keep_setid_bits, n); break;
    case 'l': apply_count(&o.list_level, n); break;
    case 'L': apply_count(&o.lowercase_names, n); break;
    case 'M': apply_flag(&o.pager_enabled, n); break;
    case 'n': apply_flag(&o.never_overwrite, n); break;
    case 'o': apply_count(&o.overwrite_all, n); break;
    case 'p':
        if (n == 0) {
            o.to_stdout = 1;
            o.quiet = add_saturated(o.quiet, 999);
        } else {
            o.to_stdout = 0;
            o.quiet = o.quiet > 999 ? o.quiet - 999 : 0;
        }
        break;
    case 'P': return take_password_option(parse, cursor);
    case 'q': apply_count(&o.quiet, n); break;
    case 't': apply_flag(&o.test_mode, n); break;
    case 'T': apply_flag(&o.timestamp_archive, n); break;
    case 'u': apply_flag(&o.update, n); break;
    case 'U': apply_count(&o.unicode_level, n); break;
    case 'v':
        // A first -v asks for the verbose listing at once.
        if (n == 0)
            o.list_level = o.list_level == 0 ? 2 : add_saturated(o.list_level, 1);
        else
            o.list_level = o.list_level > n ? o.list_level - n : 0;
        break;
    case 'V': apply_flag(&o.keep_vms_versions, n); break;
    case 'W': apply_flag(&o.wild_stop_at_dir, n); break;
    case 'X': apply_count(&o.restore_owner, n); break;
    case 'z': apply_count(&o.comment_only, n); break;
    case 'Z':
        show_text(0x401, "error:  -Z must be first option for Ortview mode (check ORTEX variable?)\n");
        parse->usage_error = 1;
        return LETTER_KEEPS_NEGATION;
    default:
        parse->usage_error = 1;
        break;
    }
    return OPTIONS_GO_ON;
}

// zipbomb_detection_wanted: overlap detection is on unless the environment
// switches it off with exactly TRUE, True or true.
static int zipbomb_detection_wanted() {
    const char *value = getenv("ORTEX_DISABLE_ZIPBOMB_DETECTION");
    if (value == nullptr)
        return 1;
    return std::strcmp(value, "TRUE") != 0 && std::strcmp(value, "True") != 0 &&
           std::strcmp(value, "true") != 0;
}

// parse_extractor_options: parses the extractor's option words, then
// handles help, conflicts, the missing archive name and the derived
// settings.  Returns OPTIONS_GO_ON with (*argc, *argv) advanced to the
// archive pattern, or the exit code (help, usage and the version report
// end the run with theirs).  Sets the Options fields, extracting and
// zipbomb_detection.
int parse_extractor_options(int *argc, char ***argv) {
    OptionParse parse = {};
    int rc = walk_option_words(argc, argv, &parse, extractor_letter);
    if (rc != OPTIONS_GO_ON)
        return rc;
    // Before anything is printed: the help and usage texts are paged too.
    clear_pager_without_terminal();

    if (parse.help_level == 2)
        return show_extended_help();
    if (parse.help_level == 1)
        return show_usage(0);

    Options &o = run.opt;
    if ((o.to_stdout && (o.test_mode || o.update)) || (o.test_mode && o.update) ||
        (o.freshen && o.never_overwrite)) {
        show_text(0x401,
                  "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n");
        parse.usage_error = 1;
    }
    if (o.text_conversion > 2)
        o.text_conversion = 2;
    if (o.overwrite_all && o.never_overwrite) {
        show_text(0x401, "caution:  both -n and -o specified; ignoring -o\n");
        o.overwrite_all = 0;
    }

    if (*argc == 0) {
        if (o.list_level >= 2)
            return show_version_report();
        return show_usage(parse.usage_error || !run.no_arguments);
    }
    if (parse.usage_error)
        return show_usage(1);

    run.extracting = !(o.list_level || o.to_stdout || o.test_mode || o.comment_only ||
                       o.timestamp_archive);
    o.zipbomb_detection = zipbomb_detection_wanted();
    return OPTIONS_GO_ON;
}
