// The arguments after the options: archive pattern, include and exclude
// lists and a -d directory in every position.
#include "cli/cli_test_support.h"

using cli_test::Args;
using cli_test::list_words;
using cli_test::OptionTest;

namespace {

// Checks how split_name_arguments sorts the words left after option parsing into the pattern,
// lists and directory held in the global run. The vectors start with the archive name, not the
// program name. A table covers the positions of -x and -d; the later tests set fields of run
// beforehand, as option parsing would, and check how they change the outcome. State and recorded
// messages must be reset between calls, because both outlive a call.
struct NameCase {
    std::vector<std::string> names;  // after the archive pattern
    int rc;
    // When true, the include list must be the shared default one and includes stays empty.
    bool default_includes;
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    // 1 when neither a name nor -x was given. A bare -x already makes it 0, even with no pattern
    // after it.
    int process_all_files;
    const char *extract_dir;
};

}  // namespace

TEST_F(OptionTest, NameArgumentTable) {
    // Among the includes, -d ends the list and names after its directory are dropped until -x: a
    // -ddir b -x c keeps a and c but loses b. Among the excludes, -d ends everything, so even a
    // later -x c is dropped. Once a leading -d has been taken, another -d is an ordinary include,
    // just as a second -x is an ordinary exclude.
    const NameCase cases[] = {
        {{}, OPTIONS_GO_ON, true, {}, {}, 1, nullptr},
        {{"a", "b"}, OPTIONS_GO_ON, false, {"a", "b"}, {}, 0, nullptr},
        {{"a", "-x", "b", "c"}, OPTIONS_GO_ON, false, {"a"}, {"b", "c"}, 0, nullptr},
        {{"-x", "b"}, OPTIONS_GO_ON, true, {}, {"b"}, 0, nullptr},
        {{"-x"}, OPTIONS_GO_ON, true, {}, {}, 0, nullptr},
        {{"a", "-x"}, OPTIONS_GO_ON, false, {"a"}, {}, 0, nullptr},
        {{"a", "-x", "b", "-x", "c"}, OPTIONS_GO_ON, false, {"a"}, {"b", "-x", "c"}, 0, nullptr},
        // -d first
        {{"-d", "dir"}, OPTIONS_GO_ON, true, {}, {}, 1, "dir"},
        {{"-ddir"}, OPTIONS_GO_ON, true, {}, {}, 1, "dir"},
        {{"-d", "dir", "a", "b"}, OPTIONS_GO_ON, false, {"a", "b"}, {}, 0, "dir"},
        {{"-ddir", "a"}, OPTIONS_GO_ON, false, {"a"}, {}, 0, "dir"},
        {{"-d", "dir", "-x", "b"}, OPTIONS_GO_ON, true, {}, {"b"}, 0, "dir"},
        {{"-d", "dir", "a", "-x", "b"}, OPTIONS_GO_ON, false, {"a"}, {"b"}, 0, "dir"},
        {{"-d", "dir", "a", "-d", "b"}, OPTIONS_GO_ON, false, {"a", "-d", "b"}, {}, 0, "dir"},
        // -d among the includes
        {{"a", "-d", "dir"}, OPTIONS_GO_ON, false, {"a"}, {}, 0, "dir"},
        {{"a", "b", "-ddir"}, OPTIONS_GO_ON, false, {"a", "b"}, {}, 0, "dir"},
        {{"a", "-d", "dir", "b"}, OPTIONS_GO_ON, false, {"a"}, {}, 0, "dir"},
        {{"a", "-ddir", "b", "-x", "c"}, OPTIONS_GO_ON, false, {"a"}, {"c"}, 0, "dir"},
        // -d among the excludes
        {{"a", "-x", "b", "-d", "dir"}, OPTIONS_GO_ON, false, {"a"}, {"b"}, 0, "dir"},
        {{"a", "-x", "b", "-d", "dir", "c"}, OPTIONS_GO_ON, false, {"a"}, {"b"}, 0, "dir"},
        {{"a", "-x", "b", "-d", "dir", "-x", "c"}, OPTIONS_GO_ON, false, {"a"}, {"b"}, 0, "dir"},
        {{"-x", "-d", "dir", "a"}, OPTIONS_GO_ON, true, {}, {}, 0, "dir"},
        {{"-x", "b", "-ddir"}, OPTIONS_GO_ON, true, {}, {"b"}, 0, "dir"},
        // -d without its directory
        {{"-d"}, RC_PARAM, true, {}, {}, 0, nullptr},
        {{"a", "-d"}, RC_PARAM, true, {}, {}, 0, nullptr},
        {{"a", "-x", "b", "-d"}, RC_PARAM, true, {}, {}, 0, nullptr},
    };
    for (const NameCase &c : cases) {
        cli_test::fresh_state();
        // Without this, the rows with a directory would record the "not extracting" caution and
        // fail the check for no messages.
        run.extracting = 1;
        std::vector<std::string> words{"a.zip"};
        words.insert(words.end(), c.names.begin(), c.names.end());
        // Lives for the whole round, because the lists read through run below may point at its
        // words.
        Args args(words);
        std::string what;
        for (const std::string &w : c.names)
            what += w + " ";

        int rc = split_name_arguments(args.argc, args.argv);
        EXPECT_EQ(rc, c.rc) << what;
        if (rc != OPTIONS_GO_ON) {
            // After a failure only the message is checked; the lists and directory are left
            // unexamined.
            EXPECT_EQ(cli_test::texts_with(0x401),
                      "error:  must specify directory to which to extract with -d option\n");
            continue;
        }
        EXPECT_STREQ(run.archive_pattern, "a.zip") << what;
        // The default is recognised by its address, not by its contents.
        EXPECT_EQ(run.include_patterns == default_include_list, c.default_includes) << what;
        if (!c.default_includes) {
            EXPECT_EQ(list_words(run.include_patterns), c.includes) << what;
        }
        // Counts names given by the user, so it is 0 when the default list is in use.
        EXPECT_EQ(run.filespec_count, static_cast<int>(c.includes.size())) << what;
        // list_words turns a null list into no words, so rows without excludes accept either a
        // null or an empty list.
        EXPECT_EQ(list_words(run.exclude_patterns), c.excludes) << what;
        EXPECT_EQ(run.xfilespec_count, static_cast<int>(c.excludes.size())) << what;
        EXPECT_EQ(run.process_all_files, c.process_all_files) << what;
        if (c.extract_dir) {
            EXPECT_STREQ(run.opt.extract_dir, c.extract_dir) << what;
        } else {
            EXPECT_EQ(run.opt.extract_dir, nullptr) << what;
        }
        EXPECT_EQ(cli_test::all_texts(), "") << what;
    }
}

TEST_F(OptionTest, DirectoryFromOptionsMakesLaterDAnInclude) {
    static char preset[] = "given";
    // With a directory already set, -d loses its meaning among the names. The same words with none
    // set give one include and a directory, as in the table; here they give three includes.
    run.opt.extract_dir = preset;
    run.extracting = 1;
    Args args({"a.zip", "a", "-d", "other"});
    EXPECT_EQ(split_name_arguments(args.argc, args.argv), OPTIONS_GO_ON);
    EXPECT_STREQ(run.opt.extract_dir, "given");
    EXPECT_EQ(list_words(run.include_patterns), (std::vector<std::string>{"a", "-d", "other"}));
    EXPECT_EQ(run.filespec_count, 3);
}

TEST_F(OptionTest, DirectoryWhileNotExtracting) {
    // The directory can come from the names or from the options, and both must give the caution
    // without stopping the run.
    for (std::vector<std::string> words : {std::vector<std::string>{"a.zip", "-d", "dir"},
                                           std::vector<std::string>{"a.zip"}}) {
        // Also clears the messages; otherwise the second round would find the caution twice in the
        // joined text.
        cli_test::fresh_state();
        static char preset[] = "dir";
        if (words.size() == 1)
            run.opt.extract_dir = preset;  // from the options, no names at all
        Args args(words);
        EXPECT_EQ(split_name_arguments(args.argc, args.argv), OPTIONS_GO_ON);
        EXPECT_EQ(cli_test::texts_with(0x401), "caution:  not extracting; -d ignored\n");
    }
}

TEST_F(OptionTest, UnicodeEscapesOnlyForASingleU) {
    for (int level : {0, 1, 2, 3}) {
        cli_test::fresh_state();
        run.opt.unicode_level = level;
        Args args({"a.zip"});
        EXPECT_EQ(split_name_arguments(args.argc, args.argv), OPTIONS_GO_ON);
        // Tests for exactly 1, not for at least 1: levels 2 and 3 must leave the escapes off, as 0
        // does.
        EXPECT_EQ(run.escape_all_unicode, level == 1 ? 1 : 0) << level;
    }
}
