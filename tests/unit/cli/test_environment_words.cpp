// Option words from ORTEX/ORTEXOPT and ORTVIEW/ORTVIEWOPT: word splitting,
// quoting, and which of the two variables is used.
#include "cli/cli_test_support.h"

using cli_test::Args;
using cli_test::OptionTest;

namespace {

// The vector after merging value (in ORTEX) in front of "cmd".
std::vector<std::string> merged_words(const char *value, int *rc = nullptr) {
    // Null and "" are different cases here: null removes ORTEX, while "" leaves it set but empty.
    // ORTEXOPT is not touched, so the caller decides what the secondary variable holds.
    if (value)
        setenv("ORTEX", value, 1);
    else
        unsetenv("ORTEX");
    // Static, so the words outlive this call: the merged vector may still point at them. The
    // previous set is freed on the next call, and deleting the null pointer of the first call does
    // nothing.
    static Args *args = nullptr;
    delete args;
    args = new Args({"ortex", "cmd"});
    // Merging changes the count and vector through these copies; args keeps its own values.
    int argc = args->argc;
    char **argv = args->argv;
    int result = merge_environment_options(&argc, &argv, "ORTEX", "ORTEXOPT");
    if (rc)
        *rc = result;
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++)
        words.push_back(argv[i]);
    // The merged vector must still end in a null at the new count, as a real argv does.
    EXPECT_EQ(argv[argc], nullptr);
    return words;
}

struct SplitCase {
    const char *value;
    std::vector<std::string> words;  // between "ortex" and "cmd"
};

}  // namespace

TEST_F(OptionTest, EnvironmentWordSplittingTable) {
    // A word that opens with a quote runs to the next unescaped quote or to the end of the value.
    // So a lone quote gives one empty word, while blanks by themselves give none.
    const SplitCase cases[] = {
        {"-q", {"-q"}},
        {"-a \"x y\" -o", {"-a", "x y", "-o"}},
        {"  lead \t\n trail  ", {"lead", "trail"}},
        {"\"a\\\"b\"", {"a\"b"}},                 // an escaped quote stays in the word
        {"\"a\\\\b\"", {"a\\b"}},                 // an escaped backslash stays once
        {"\"a\\\\\" b", {"a\\", "b"}},            // ... and the quote after it closes
        {"\"a\\xb\"", {"axb"}},                   // any escaped character is kept
        {"a\\b c\\\"", {"a\\b", "c\\\""}},        // unquoted words are literal
        {"\"ab\"cd", {"ab", "cd"}},               // a closing quote ends the word
        {"\"ab\"\"cd\"", {"ab", "cd"}},
        {"\"\"", {""}},                           // an empty quoted word
        {"\"\" -q", {"", "-q"}},
        {"-q \"\"", {"-q", ""}},
        {"\"unbalanced word", {"unbalanced word"}},
        {"\"tail\\", {"tail"}},                   // a backslash at the very end
        {"\"", {""}},
        {"x\"y z\"", {"x\"y", "z\""}},            // a quote inside a word is literal
    };
    for (const SplitCase &c : cases) {
        int rc = -1;
        // The program name stays first and the variable's words go before the rest: -q gives
        // ortex, -q, cmd.
        std::vector<std::string> expect{"ortex"};
        expect.insert(expect.end(), c.words.begin(), c.words.end());
        expect.push_back("cmd");
        EXPECT_EQ(merged_words(c.value, &rc), expect) << c.value;
        EXPECT_EQ(rc, RC_OK);
    }
}

TEST_F(OptionTest, PrimaryAndSecondaryVariables) {
    // The secondary is used when the primary gives no words, whether it is unset, empty or blank.
    // Once the primary has a word, the secondary is ignored and not appended.
    struct {
        const char *primary;
        const char *secondary;
        std::vector<std::string> expect;
    } cases[] = {
        {nullptr, nullptr, {"ortex", "cmd"}},
        {nullptr, "-q", {"ortex", "-q", "cmd"}},
        {"", "-q", {"ortex", "-q", "cmd"}},
        {" \t ", "-q", {"ortex", "-q", "cmd"}},  // a blank primary falls to the secondary
        {"-a", "-q", {"ortex", "-a", "cmd"}},    // never both
        {" -a", "  ", {"ortex", "-a", "cmd"}},
        {"  ", "  ", {"ortex", "cmd"}},
    };
    for (const auto &c : cases) {
        // SetUp runs once for the whole table, so each row must set or clear ORTEXOPT itself;
        // otherwise the value of the row before would leak in.
        if (c.secondary)
            setenv("ORTEXOPT", c.secondary, 1);
        else
            unsetenv("ORTEXOPT");
        EXPECT_EQ(merged_words(c.primary), c.expect)
            << (c.primary ? c.primary : "(unset)") << " / " << (c.secondary ? c.secondary : "(unset)");
    }
}

TEST_F(OptionTest, NoWordsLeavesTheVectorAlone) {
    Args args({"ortex", "a.zip"});
    int argc = args.argc;
    char **argv = args.argv;
    EXPECT_EQ(merge_environment_options(&argc, &argv, "ORTEX", "ORTEXOPT"), RC_OK);
    // Compares pointers, not contents: with nothing to add, the caller must get back the same
    // vector and not a copy.
    EXPECT_EQ(argv, args.argv);
    EXPECT_EQ(argc, 2);
}

TEST_F(OptionTest, EnvironmentWordsComeFirstAndTheCommandLineWins) {
    // The merged order is ortex, -n, -qq, --n, a.zip. The later --n takes back the -n, leaving 0,
    // while -qq has nothing against it and leaves quiet at 2.
    setenv("ORTEX", "-n -qq", 1);
    Args args({"ortex", "--n", "a.zip"});
    int argc = args.argc;
    char **argv = args.argv;
    EXPECT_EQ(process_options(&argc, &argv), OPTIONS_GO_ON);
    EXPECT_EQ(run.opt.never_overwrite, 0);
    EXPECT_EQ(run.opt.quiet, 2);
    EXPECT_STREQ(run.archive_pattern, "a.zip");
}

TEST_F(OptionTest, PersonalityChoosesTheVariables) {
    // Both variables are set to options with different effects, so the checks tell which was read:
    // format 2 comes from ORTVIEW, and quiet at 0 shows that ORTEX was passed over.
    setenv("ORTEX", "-q", 1);
    setenv("ORTVIEW", "-2", 1);
    Args args({"ortview", "a.zip"});
    int argc = args.argc;
    char **argv = args.argv;
    EXPECT_EQ(process_options(&argc, &argv), OPTIONS_GO_ON);
    EXPECT_EQ(run.opt.ortview_mode, 1);
    EXPECT_EQ(run.opt.listing_format, 2);
    EXPECT_EQ(run.opt.quiet, 0);
}

TEST_F(OptionTest, ZFromTheEnvironmentDoesNotChooseOrtview) {
    // After merging, -Z stands right behind the program name, just as if it had been typed first.
    // It must still be refused, so position in the merged vector is not enough to choose the mode.
    setenv("ORTEX", "-Z", 1);
    Args args({"ortex", "a.zip"});
    int argc = args.argc;
    char **argv = args.argv;
    EXPECT_EQ(process_options(&argc, &argv), RC_PARAM);
    EXPECT_EQ(run.opt.ortview_mode, 0);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  -Z must be first option for Ortview mode (check ORTEX variable?)\n");
}

TEST_F(OptionTest, EnvironmentWordsCountInTheLengthCheck) {
    // Counting from the program name as 0, -q is 1, the quoted "a b" is a single word at 2, and
    // the long word is 3, which is the number in the message.
    std::string value = "-q \"a b\" " + std::string(16225, 'x');
    setenv("ORTEX", value.c_str(), 1);
    Args args({"ortex", "a.zip"});
    int argc = args.argc;
    char **argv = args.argv;
    EXPECT_EQ(process_options(&argc, &argv), RC_PARAM);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  command line parameter #3 exceeds internal size limit\n");
}
