// The personality from the program name, and the case-blind comparison
// it uses.
#include "cli/cli_test_support.h"
#include "util/util.h"

using cli_test::Args;
using cli_test::OptionTest;

TEST(CompareNocase, Table) {
    struct {
        const char *a;
        const char *b;
        int n;
        int expect;
    } cases[] = {
        {"ortview", "ORTVIEW", 7, 0},
        {"OrtView2", "ortview", 7, 0},
        {"abc", "abd", 3, -1},
        {"abd", "abc", 3, 1},
        {"abd", "abc", 2, 0},
        {"ab", "abc", 3, -1},    // the shorter text ends first
        {"abc", "ab", 3, 1},
        {"ab", "AB", 10, 0},     // both end at the same place
        {"", "", 5, 0},
        {"x", "y", 0, 0},
        {"\xe9", "a", 1, 1},     // bytes compare unsigned
        {"[", "a", 1, -1},       // '[' is not lowered to 'z'+1
        {"A", "[", 1, 1},        // 'A' is lowered to 'a' before comparing
    };
    for (const auto &c : cases)
        EXPECT_EQ(compare_nocase_n(c.a, c.b, c.n), c.expect) << c.a << " / " << c.b << " / " << c.n;
}

TEST_F(OptionTest, PersonalityTable) {
    struct {
        std::vector<std::string> args;
        int ortview;
    } cases[] = {
        {{"ortex"}, 0},
        {{"/usr/bin/ortex", "a.zip"}, 0},
        {{"ortview"}, 1},
        {{"ORTVIEW"}, 1},
        {{"/opt/x/ortview2"}, 1},
        {{"ortvie"}, 0},
        {{"ii"}, 1},
        {{"IIx"}, 1},
        {{"i"}, 0},
        {{"/ortview/ortex"}, 0},         // only the part after the last "/"
        {{"ortex", "-Z"}, 1},
        {{"ortex", "-Zv", "a.zip"}, 1},
        {{"ortex", "-z"}, 0},
        {{"ortex", "-q", "-Z"}, 0},
        {{""}, 0},
    };
    for (const auto &c : cases) {
        cli_test::fresh_state();
        Args args(c.args);
        choose_personality(args.argc, args.argv);
        EXPECT_EQ(run.opt.ortview_mode, c.ortview) << c.args[0];
    }
}

TEST_F(OptionTest, EmptyVectorGetsAProgramName) {
    char *empty[] = {nullptr};
    int argc = 0;
    char **argv = empty;
    EXPECT_EQ(process_options(&argc, &argv), RC_PARAM);  // usage on the error stream
    EXPECT_EQ(run.opt.ortview_mode, 0);
}
