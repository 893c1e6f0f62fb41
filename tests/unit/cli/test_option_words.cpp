// Option words of the extractor: negation across letters and words, value
// letters, conflicts and the settings derived after the parse.
#include "cli/cli_test_support.h"

#include <unistd.h>

using cli_test::Args;
using cli_test::OptionTest;

namespace {

// Splits "a b c" at blanks.
std::vector<std::string> words_of(const char *line) {
    // The program name goes in first, as in a real argv, so the words of the line start at index
    // 1. The password test relies on this when it reads storage[1].
    std::vector<std::string> words{"ortex"};
    std::string word;
    for (const char *p = line;; p++) {
        // The terminating NUL closes a word just as a blank does, so the last word is not lost.
        // The empty check keeps runs of blanks from producing empty arguments, and an empty line
        // yields the program name alone.
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// The argument vector outlives the call because options and tests may still look at its strings.
// The next call deletes it, so a pointer obtained through `keep` is valid until then and has to be
// fetched again after each parse.
int parse_extractor(const char *line, Args **keep = nullptr) {
    static Args *args = nullptr;
    delete args;
    args = new Args(words_of(line));
    if (keep)
        *keep = args;
    // The parser receives the addresses of argc and argv and moves both past the options, which is
    // why argv[0] is the archive name afterwards.
    return parse_extractor_options(&args->argc, &args->argv);
}

// One row checks one field. The pointer to member lets a single table cover different int options,
// so the same words appear again when a second field matters.
struct CountCase {
    const char *words;   // always followed by an archive name
    int Options::*field;
    int expect;
};

// A letter adds to its counter, and the dashes beyond the first are subtracted at the next letter:
// "-qqq ---q" gives 3 - 2 = 1. That letter uses the negation up, so "-j ---jj" runs 1, 0 (floor),
// 1. -p adds 999 to quiet and --p takes it off again: "-pq --p" leaves 999 + 1 - 999 = 1, while
// "-q --p" stops at 0. The first v counts 2, later ones 1 each.
const CountCase count_cases[] = {
    {"-qqq --q a.zip", &Options::quiet, 2},
    {"-qqq ---q a.zip", &Options::quiet, 1},
    {"-qqq ----q a.zip", &Options::quiet, 0},  // never below 0
    {"-q-a a.zip", &Options::quiet, 1},
    {"-q-a a.zip", &Options::text_conversion, 0},
    {"-aa -q-a a.zip", &Options::text_conversion, 1},
    {"-aa -q-a a.zip", &Options::quiet, 1},
    {"-aa -q- -a a.zip", &Options::text_conversion, 1},  // negation carried to the next word
    {"-aa -q- -a a.zip", &Options::quiet, 1},
    {"-qq -- -q a.zip", &Options::quiet, 1},
    {"-qq - -q a.zip", &Options::quiet, 3},              // a lone "-" is passed over
    {"-qq --xq a.zip", &Options::quiet, 1},              // x keeps the negation
    {"-qq --eq a.zip", &Options::quiet, 1},              // e keeps the negation
    {"-qq -q- a.zip", &Options::quiet, 3},               // a negation at the very end
    {"-p a.zip", &Options::quiet, 999},
    {"-p a.zip", &Options::to_stdout, 1},
    {"-pq --p a.zip", &Options::quiet, 1},
    {"-pq --p a.zip", &Options::to_stdout, 0},
    {"-q --p a.zip", &Options::quiet, 0},
    {"-v a.zip", &Options::list_level, 2},
    {"-vv a.zip", &Options::list_level, 3},
    {"-l -v a.zip", &Options::list_level, 2},
    {"-vvv ---v a.zip", &Options::list_level, 2},  // 2, 3, 4, then 4 - 2
    {"-v ---v a.zip", &Options::list_level, 0},
    {"-f a.zip", &Options::update, 1},
    {"-f --f a.zip", &Options::freshen, 0},
    {"-f --f a.zip", &Options::update, 0},
    {"-aa -b a.zip", &Options::text_conversion, 0},
    {"-aa --b a.zip", &Options::text_conversion, 2},      // a negated b does nothing
    {"-aaaa a.zip", &Options::text_conversion, 2},        // limited to 2
    {"-j --j a.zip", &Options::junk_paths, 0},
    {"-j ---jj a.zip", &Options::junk_paths, 1},
    {"-UU a.zip", &Options::unicode_level, 2},
    {"-::^^^ a.zip", &Options::allow_control_chars, 3},
    {"-::^^^ a.zip", &Options::allow_dotdot, 2},
    {"-DD -XXX -LL -ooo -zz a.zip", &Options::skip_timestamps, 2},
    {"-DD -XXX -LL -ooo -zz a.zip", &Options::restore_owner, 3},
    {"-BCFKMVWTc a.zip", &Options::keep_vms_versions, 1},
};

}  // namespace

TEST_F(OptionTest, NegationAndCountingTable) {
    for (const CountCase &c : count_cases) {
        // The options are counters in the global `run`, so without a reset the counts of one row
        // would add to those of the next.
        cli_test::fresh_state();
        EXPECT_EQ(parse_extractor(c.words), OPTIONS_GO_ON) << c.words;
        EXPECT_EQ(run.opt.*c.field, c.expect) << c.words;
    }
}

TEST_F(OptionTest, ParserStopsAtArchiveAndLeavesNames) {
    Args *args;
    EXPECT_EQ(parse_extractor("-q a.zip -n b", &args), OPTIONS_GO_ON);
    // The three words left are the archive and the two names; the program name and -q are gone.
    // The -n behind the archive is a member name here, which the zero in never_overwrite confirms.
    ASSERT_EQ(args->argc, 3);
    EXPECT_STREQ(args->argv[0], "a.zip");
    EXPECT_STREQ(args->argv[1], "-n");
    EXPECT_EQ(run.opt.never_overwrite, 0);
}

TEST_F(OptionTest, DirectoryOption) {
    Args *args;
    EXPECT_EQ(parse_extractor("-dout a.zip", &args), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.extract_dir, "out");

    cli_test::fresh_state();
    // With nothing behind the d in its own word, the value comes from the next word, and argv has
    // to move past both. The q before it is still counted as an ordinary letter.
    EXPECT_EQ(parse_extractor("-qd out a.zip", &args), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.extract_dir, "out");
    EXPECT_STREQ(args->argv[0], "a.zip");

    cli_test::fresh_state();
    EXPECT_EQ(parse_extractor("-d-x a.zip"), OPTIONS_GO_ON);  // the rest of the word is taken as it is
    EXPECT_STREQ(run.opt.extract_dir, "-x");

    static const char missing[] = "error:  must specify directory to which to extract with -d option\n";
    // A following word that begins with "-" is not accepted as the directory, unlike the attached
    // "-x" above. A negated d is refused even though a usable value follows it.
    for (const char *line : {"-d", "-d -q a.zip", "--d out a.zip", "-q -d"}) {
        cli_test::fresh_state();
        EXPECT_EQ(parse_extractor(line), RC_PARAM) << line;
        EXPECT_EQ(cli_test::texts_with(0x401), missing) << line;
    }

    cli_test::fresh_state();
    // The second -d is an error although its value is well formed; the earlier directory is
    // neither replaced nor silently kept.
    EXPECT_EQ(parse_extractor("-d x -d y a.zip"), RC_PARAM);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  -d option used more than once (only one exdir allowed)\n");
}

TEST_F(OptionTest, PasswordIsCopiedAndWipedFromTheArgument) {
    Args *args;
    EXPECT_EQ(parse_extractor("-Psecret a.zip", &args), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.password, "secret");
    // c_str() ends at the first NUL, so this checks what a reader of the C string would see. The
    // std::string keeps its old length, because the parser overwrites characters in place.
    EXPECT_STREQ(args->storage[1].c_str(), "-P");  // nothing left to read in the argument

    cli_test::fresh_state();
    // The first password wins, and the later ones are ignored without an error. Storage indexes
    // here: 1 "-P", 2 "first", 3 "-Psecond", 4 "-P", 5 "third".
    EXPECT_EQ(parse_extractor("-P first -Psecond -P third a.zip", &args), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.password, "first");
    EXPECT_STREQ(args->argv[0], "a.zip");
    EXPECT_STREQ(args->storage[3].c_str(), "-P");   // an ignored value is wiped too
    // Comparing with five NULs checks each byte of "third". A c_str() comparison would pass even
    // if just the first character had been cleared.
    EXPECT_EQ(args->storage[5], std::string(5, '\0'));

    // An ignored -P needs no value: the word after it is parsed as options.
    cli_test::fresh_state();
    EXPECT_EQ(parse_extractor("-Pfirst -P -q a.zip", &args), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.password, "first");
    // A count of 1 proves that -q was parsed as an option and not swallowed as the value of the
    // second -P.
    EXPECT_EQ(run.opt.quiet, 1);
    EXPECT_EQ(cli_test::texts_with(0x401), "");

    // As long as no password is set, a value is required: a word starting with "-" does not count
    // as one, and a negated P fails even with "pw" behind it.
    for (const char *line : {"-P", "-P -q a.zip", "--P pw a.zip"}) {
        cli_test::fresh_state();
        EXPECT_EQ(parse_extractor(line), RC_PARAM) << line;
        EXPECT_EQ(cli_test::texts_with(0x401),
                  "error:  must give decryption password with -P option\n")
            << line;
    }
}

TEST_F(OptionTest, CharsetOptions) {
    EXPECT_EQ(parse_extractor("-OCP850 -I ISO-8859-2 a.zip"), OPTIONS_GO_ON);
    EXPECT_STREQ(oem_charset, "CP850");
    EXPECT_STREQ(iso_charset, "ISO-8859-2");

    // The name has 30 characters, of which A to X are kept. There is no fresh_state before this
    // parse, so it also shows that a new -O replaces the CP850 left by the one above, where -P
    // would keep the first value.
    EXPECT_EQ(parse_extractor("-O ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 a.zip"), OPTIONS_GO_ON);
    EXPECT_STREQ(oem_charset, "ABCDEFGHIJKLMNOPQRSTUVWX");  // 24 characters kept

    // A value starting with "-" is refused here even when attached ("-O-"), whereas -d accepts
    // "-x" in that position. In "-q- -I x" the dash at the end of the first word carries over and
    // negates the I.
    struct {
        const char *line;
        const char *message;
    } errors[] = {
        {"-O", "error:  a valid character encoding should follow the -O argument"},
        {"-O- a.zip", "error:  a valid character encoding should follow the -O argument"},
        {"-O -q a.zip", "error:  a valid character encoding should follow the -O argument"},
        {"-I- a.zip", "error:  a valid character encoding should follow the -I argument"},
        {"-I", "error:  a valid character encoding should follow the -I argument"},
        {"--O CP850 a.zip", "error:  encodings can't be negated"},
        {"-q- -I x a.zip", "error:  encodings can't be negated"},
    };
    for (const auto &e : errors) {
        cli_test::fresh_state();
        EXPECT_EQ(parse_extractor(e.line), RC_PARAM) << e.line;
        EXPECT_EQ(cli_test::texts_with(0x401), e.message) << e.line;
    }
}

TEST_F(OptionTest, ConflictsSetTheUsageError) {
    static const char conflict[] =
        "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n";
    // The check looks at the final counters, not at the letters seen: "-f --f -n" and "-ct --t"
    // pass because f and t are back at 0. Combining -l with -c or -t is accepted, although the
    // message lists those letters together.
    struct {
        const char *line;
        bool conflict;
    } cases[] = {
        {"-fn a.zip", true}, {"-ft a.zip", true}, {"-tu a.zip", true}, {"-ct a.zip", true},
        {"-cu a.zip", true}, {"-p -t a.zip", true}, {"-fo a.zip", false}, {"-lc a.zip", false},
        {"-lt a.zip", false}, {"-f --f -n a.zip", false}, {"-ct --t a.zip", false},
    };
    for (const auto &c : cases) {
        cli_test::fresh_state();
        int rc = parse_extractor(c.line);
        EXPECT_EQ(rc, c.conflict ? RC_PARAM : OPTIONS_GO_ON) << c.line;
        std::string errors = cli_test::texts_with(0x401);
        // A search instead of an equality lets one expression test both directions: the text must
        // be present in a conflict row and absent in the others.
        EXPECT_EQ(errors.find(conflict) != std::string::npos, c.conflict) << c.line;
        // The usage screen follows on the error stream.
        EXPECT_EQ(cli_test::texts_with(1).find("Usage: ortex") != std::string::npos, c.conflict)
            << c.line;
    }
}

TEST_F(OptionTest, HelpComesBeforeEveryCheck) {
    // "-fn" alone would be reported as a conflict, so the empty error text shows that h ends the
    // parse before the later words count.
    EXPECT_EQ(parse_extractor("-h -fn -Q a.zip"), RC_OK);
    EXPECT_EQ(cli_test::texts_with(0x401), "");
    EXPECT_NE(cli_test::texts_with(0).find("Usage: ortex"), std::string::npos);

    cli_test::messages().clear();
    // Two h in the same word ask for the extended help. Spread over two words, as in the last
    // case, they do not.
    EXPECT_EQ(parse_extractor("-qhh"), RC_OK);
    EXPECT_EQ(cli_test::messages().at(0).text, "Extended Help for Ortex\n");

    cli_test::messages().clear();
    EXPECT_EQ(parse_extractor("-h -h"), RC_OK);  // the first h decides: usage only
    EXPECT_NE(cli_test::texts_with(0).find("Usage: ortex"), std::string::npos);
}

TEST_F(OptionTest, MissingArchive) {
    // The test sets no_arguments itself. It separates the bare program name, which is a success,
    // from options without an archive, which are an error. A single -l is such an error, but -ll
    // is treated like -v and prints the report.
    struct {
        const char *line;
        int no_arguments;
        int rc;
        unsigned flags;
        const char *starts;
    } cases[] = {
        {"", 1, RC_OK, 0, "Ortex 1.00"},          // bare program name
        {"-x", 0, RC_PARAM, 1, "Ortex 1.00"},     // options but no archive
        {"-l", 0, RC_PARAM, 1, "Ortex 1.00"},
        {"-v", 0, RC_OK, 0, "Ortex 1.00"},        // the version report
        {"-ll", 0, RC_OK, 0, "Ortex 1.00"},
        {"-qqqqv", 0, RC_OK, 0, "100\n"},
    };
    for (const auto &c : cases) {
        cli_test::fresh_state();
        run.no_arguments = c.no_arguments;
        EXPECT_EQ(parse_extractor(c.line), c.rc) << c.line;
        // The assertion stops the test before messages()[0] would be read from an empty list.
        ASSERT_FALSE(cli_test::messages().empty()) << c.line;
        EXPECT_EQ(cli_test::messages()[0].flags, c.flags) << c.line;
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test; the rest of the text may vary.
        EXPECT_EQ(cli_test::messages()[0].text.rfind(c.starts, 0), 0u) << c.line;
    }
    // With no archive, the report is chosen by the verbose level alone.
    cli_test::fresh_state();
    EXPECT_EQ(parse_extractor("-v"), RC_OK);
    EXPECT_NE(cli_test::all_texts().find("Ortex special compilation options:\n"), std::string::npos);
}

TEST_F(OptionTest, ZOptionLaterInTheWords) {
    // As the first argument, -Z is handled by choose_personality. The extractor's parser rejects
    // it when it meets it after another option.
    EXPECT_EQ(parse_extractor("-q -Z a.zip"), RC_PARAM);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  -Z must be first option for Ortview mode (check ORTEX variable?)\n");
}

TEST_F(OptionTest, NeverAndAlwaysOverwrite) {
    // -n wins although -o comes last. The clash is settled by clearing overwrite_all with a
    // caution, and the parse still succeeds.
    EXPECT_EQ(parse_extractor("-n -o a.zip"), OPTIONS_GO_ON);
    EXPECT_EQ(run.opt.overwrite_all, 0);
    EXPECT_EQ(run.opt.never_overwrite, 1);
    EXPECT_EQ(cli_test::texts_with(0x401), "caution:  both -n and -o specified; ignoring -o\n");
}

TEST_F(OptionTest, ExtractingAndPager) {
    // `extracting` is derived from the final option values, so "-l --l" ends at 1 again. Options
    // that merely change how files are written, such as -ojn, leave it at 1.
    struct {
        const char *line;
        int extracting;
    } cases[] = {
        {"a.zip", 1}, {"-l a.zip", 0}, {"-c a.zip", 0}, {"-p a.zip", 0}, {"-t a.zip", 0},
        {"-z a.zip", 0}, {"-T a.zip", 0}, {"-l --l a.zip", 1}, {"-ojn a.zip", 1},
    };
    for (const auto &c : cases) {
        cli_test::fresh_state();
        EXPECT_EQ(parse_extractor(c.line), OPTIONS_GO_ON) << c.line;
        EXPECT_EQ(run.extracting, c.extracting) << c.line;
    }
    cli_test::fresh_state();
    EXPECT_EQ(parse_extractor("-M a.zip"), OPTIONS_GO_ON);
    // Standard output may be a terminal or a pipe depending on how the tests are started, so the
    // expected value is computed at run time.
    EXPECT_EQ(run.opt.pager_enabled, isatty(1) ? 1 : 0);
}

TEST_F(OptionTest, ZipbombDetectionSwitch) {
    // Three exact spellings switch the detection off. Other capitals, a trailing blank, an empty
    // value or "1" leave it on. A null value stands for an unset variable, which differs from an
    // empty one.
    struct {
        const char *value;
        int detection;
    } cases[] = {
        {nullptr, 1}, {"TRUE", 0}, {"True", 0}, {"true", 0}, {"yes", 1},
        {"tRUE", 1},  {"true ", 1}, {"", 1},    {"1", 1},
    };
    for (const auto &c : cases) {
        cli_test::fresh_state();
        if (c.value)
            setenv("ORTEX_DISABLE_ZIPBOMB_DETECTION", c.value, 1);
        else
            unsetenv("ORTEX_DISABLE_ZIPBOMB_DETECTION");
        EXPECT_EQ(parse_extractor("a.zip"), OPTIONS_GO_ON);
        EXPECT_EQ(run.opt.zipbomb_detection, c.detection) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(OptionTest, ArgumentLengthLimit) {
    // 16224 characters is the longest argument accepted; one more fails. The number in the message
    // is the argv index counted from the program name, hence #3 for the fourth element.
    std::string longest(16224, 'a');
    Args fits({"ortex", "-q", longest});
    EXPECT_EQ(check_argument_lengths(fits.argc, fits.argv), OPTIONS_GO_ON);
    Args too_long({"ortex", "-q", "a.zip", longest + "a"});
    EXPECT_EQ(check_argument_lengths(too_long.argc, too_long.argv), RC_PARAM);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  command line parameter #3 exceeds internal size limit\n");
}
