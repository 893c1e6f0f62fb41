// Ortview option words: the listing format and the header and totals it
// leads to, with and without member names.
#include "cli/cli_test_support.h"

using cli_test::Args;
using cli_test::OptionTest;

namespace {

// `words` leaves out the program name, which the loop puts in front. The three numbers are
// settings worked out after the parse, not plain letter counts.
struct FormatCase {
    std::vector<std::string> words;  // after "ortview"
    int listing_format;
    int show_header;
    int totals;
};

}  // namespace

TEST_F(OptionTest, OrtviewHeaderAndTotalsTable) {
    // Without format, header or totals letters the defaults are 3, 1, 1, and member names drop
    // header and totals to 0. Asking for just -h or -t suppresses the listing (format 0) unless
    // names follow, which bring format 3 back. Format 1 forces header and totals to 0 even in
    // "-1ht", while format 2 honours both. Format 10 turns the header on, with or without names,
    // but needs a t for the totals.
    const FormatCase cases[] = {
        {{"a.zip"}, 3, 1, 1},
        {{"a.zip", "n"}, 3, 0, 0},
        {{"-h", "a.zip"}, 0, 1, 0},
        {{"-h", "a.zip", "n"}, 3, 1, 0},
        {{"-t", "a.zip"}, 0, 0, 1},
        {{"-t", "a.zip", "n"}, 3, 0, 1},
        {{"-ht", "a.zip"}, 0, 1, 1},
        {{"-2", "a.zip"}, 2, 0, 0},
        {{"-2ht", "a.zip"}, 2, 1, 1},
        {{"-1", "a.zip"}, 1, 0, 0},
        {{"-1ht", "a.zip"}, 1, 0, 0},
        {{"-s", "a.zip"}, 3, 1, 1},
        {{"-m", "a.zip", "n"}, 4, 0, 0},
        {{"-m", "-t", "a.zip", "n"}, 4, 0, 1},
        {{"-l", "a.zip"}, 5, 1, 1},
        {{"-s", "--h", "a.zip"}, 3, 0, 1},
        {{"-s", "--t", "a.zip"}, 3, 1, 0},
        {{"-v", "a.zip"}, 10, 1, 0},
        {{"-v", "a.zip", "n"}, 10, 1, 0},
        {{"-vt", "a.zip"}, 10, 1, 1},
        {{"-v", "--h", "a.zip"}, 10, 0, 0},
        {{"--s", "a.zip"}, 3, 1, 1},            // a negated format falls back to the default
        {{"-h", "--t", "a.zip"}, 0, 1, 0},
        {{"-Z", "-v", "a.zip"}, 10, 1, 0},      // -Z is passed over
        {{"--Zh", "a.zip"}, 3, 0, 1},           // ... and keeps the negation for h
    };
    for (const FormatCase &c : cases) {
        cli_test::fresh_state();
        std::vector<std::string> words{"ortview"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Args args(words);
        std::string what;
        // The words are joined again so that a failing row can be recognised in the output.
        for (const std::string &w : c.words)
            what += w + " ";
        EXPECT_EQ(parse_ortview_options(&args.argc, &args.argv), OPTIONS_GO_ON) << what;
        EXPECT_EQ(run.opt.listing_format, c.listing_format) << what;
        EXPECT_EQ(run.opt.show_header, c.show_header) << what;
        // The totals setting lives in test_mode, the field that the extractor uses for its own -t.
        EXPECT_EQ(run.opt.test_mode, c.totals) << what;
        EXPECT_EQ(run.extracting, 0) << what;
    }
}

// The M is in the word to show that the parser accepts it; its effect is not checked here.
TEST_F(OptionTest, OrtviewCommentAndOtherLetters) {
    Args args({"ortview", "-zCTUWM", "a.zip"});
    EXPECT_EQ(parse_ortview_options(&args.argc, &args.argv), OPTIONS_GO_ON);
    EXPECT_EQ(run.opt.comment_only, 1);
    EXPECT_EQ(run.opt.match_nocase, 1);
    EXPECT_EQ(run.opt.timestamp_archive, 1);
    EXPECT_EQ(run.opt.unicode_level, 1);
    EXPECT_EQ(run.opt.wild_stop_at_dir, 1);

    cli_test::fresh_state();
    Args names_only({"ortview", "-1z", "a.zip"});
    EXPECT_EQ(parse_ortview_options(&names_only.argc, &names_only.argv), OPTIONS_GO_ON);
    // Format 1 prevails over z: comment_only is cleared although the letter was given.
    EXPECT_EQ(run.opt.comment_only, 0);
}

TEST_F(OptionTest, OrtviewUsage) {
    // The parser is called directly, without choose_personality before it, so the mode has to be
    // set by hand to get the Ortview usage text.
    run.opt.ortview_mode = 1;
    Args bad({"ortview", "-q", "a.zip"});  // q is not an Ortview letter
    EXPECT_EQ(parse_ortview_options(&bad.argc, &bad.argv), RC_PARAM);
    ASSERT_FALSE(cli_test::messages().empty());
    EXPECT_EQ(cli_test::messages()[0].flags, 1u);
    EXPECT_EQ(cli_test::messages()[0].text.rfind("Ortview 1.00", 0), 0u);

    cli_test::messages().clear();
    Args no_archive({"ortview", "-h"});
    // Here -h without an archive succeeds and its first message has flags 0, in contrast to the
    // unknown letter above, whose usage text has flags 1.
    EXPECT_EQ(parse_ortview_options(&no_archive.argc, &no_archive.argv), RC_OK);
    ASSERT_FALSE(cli_test::messages().empty());
    EXPECT_EQ(cli_test::messages()[0].flags, 0u);

    cli_test::messages().clear();
    Args bad_charset({"ortview", "-I-", "a.zip"});
    // The message is the same as the extractor's for a bad -I value.
    EXPECT_EQ(parse_ortview_options(&bad_charset.argc, &bad_charset.argv), RC_PARAM);
    EXPECT_EQ(cli_test::texts_with(0x401),
              "error:  a valid character encoding should follow the -I argument");
}
