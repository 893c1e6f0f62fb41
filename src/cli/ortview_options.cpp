// ortview_options.cpp: the option letters of Ortview and the listing
// format, header and totals they lead to.
//
// Listing formats: 1 names only, 2 names allowing header/totals/comment,
// 3 short, 4 medium, 5 long, 10 verbose; 0 means only -h or -t was given,
// -1 nothing, -2 a negated format letter.

#include "cli/cli.h"
#include "cli/option_words.h"
#include "core/run_state.h"
#include "console/console.h"

static void choose_format(int format, int negation) {
    run.opt.listing_format = negation == 0 ? format : -2;
}

// ortview_letter: one option letter of Ortview.  Returns OPTIONS_GO_ON,
// LETTER_KEEPS_NEGATION or RC_PARAM.
static int ortview_letter(OptionParse *parse, OptionCursor *cursor) {
    Options &o = run.opt;
    int n = parse->negation;
    switch (*cursor->letter) {
    case '1': choose_format(1, n); break;
    case '2': choose_format(2, n); break;
    case 's': choose_format(3, n); break;
    case 'm': choose_format(4, n); break;
    case 'l': choose_format(5, n); break;
    case 'v': choose_format(10, n); break;
    case 'h':
        if (n == 0) {
            parse->explicit_header = parse->header_for_2 = parse->header_for_slm = 1;
            if (o.listing_format == -1)
                o.listing_format = 0;
        } else {
            parse->header_for_2 = parse->header_for_slm = 0;
        }
        break;
    case 't':
        if (n == 0) {
            parse->explicit_totals = parse->totals_for_2v = parse->totals_for_slm = 1;
            if (o.listing_format == -1)
                o.listing_format = 0;
        } else {
            parse->totals_for_2v = parse->totals_for_slm = 0;
        }
        break;
    case 'C': apply_flag(&o.match_nocase, n); break;
    case 'I':
    case 'O': return take_charset_option(parse, cursor);
    case 'M': apply_flag(&o.pager_enabled, n); break;
    case 'T': apply_flag(&o.timestamp_archive, n); break;
    case 'U': apply_count(&o.unicode_level, n); break;
    case 'W': apply_flag(&o.wild_stop_at_dir, n); break;
    case 'z': apply_flag(&o.comment_only, n); break;
    case 'Z': return LETTER_KEEPS_NEGATION;
    default:
        parse->usage_error = 1;
        break;
    }
    return OPTIONS_GO_ON;
}

// settle_header_and_totals: the header (show_header) and totals
// (test_mode) of the chosen format.  name_count is the number of member
// names after the archive; with names, the short, medium and long formats
// show header and totals only when asked for.
static void settle_header_and_totals(const OptionParse &parse, int name_count) {
    Options &o = run.opt;
    if (o.listing_format < 0 || (o.listing_format == 0 && name_count > 0))
        o.listing_format = 3;
    switch (o.listing_format) {
    case 0:
    case 2:
        o.show_header = parse.header_for_2;
        o.test_mode = parse.totals_for_2v;
        break;
    case 1:
        o.show_header = 0;
        o.test_mode = 0;
        o.comment_only = 0;
        break;
    case 3:
    case 4:
    case 5:
        o.show_header = name_count > 0 && !parse.explicit_header ? 0 : parse.header_for_slm;
        o.test_mode = name_count > 0 && !parse.explicit_totals ? 0 : parse.totals_for_slm;
        break;
    default:  // 10, verbose
        o.show_header = parse.header_for_slm;
        o.test_mode = parse.totals_for_2v;
        break;
    }
}

// parse_ortview_options: parses Ortview's option words and settles the
// listing format.  Returns OPTIONS_GO_ON with (*argc, *argv) advanced to
// the archive pattern, or the exit code of the usage screen.  Sets the
// Options fields, show_header, test_mode and extracting (always 0).
int parse_ortview_options(int *argc, char ***argv) {
    OptionParse parse = {};
    parse.header_for_slm = 1;
    parse.totals_for_slm = 1;
    run.extracting = 0;
    int rc = walk_option_words(argc, argv, &parse, ortview_letter);
    if (rc != OPTIONS_GO_ON)
        return rc;
    // Before anything is printed: the usage screen is paged too.
    clear_pager_without_terminal();

    if (parse.usage_error)
        return show_usage(1);
    if (*argc == 0)
        return show_usage(0);
    settle_header_and_totals(parse, *argc - 1);
    return OPTIONS_GO_ON;
}
