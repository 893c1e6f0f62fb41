// Start-up values of the run-state record, and the archive character set
// that the locale chooses when no -O was given.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/records.h"
#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"
#include "skip_notice.h"

namespace {

// Runs init_run_state under LC_ALL=locale with oem_charset preset, then
// puts the environment and the character sets back.
struct LocaleStart {
    // Both values are copies taken while the requested locale was in force, so they survive the
    // restore at the end of start_in_locale.
    int native_is_utf8;
    std::string oem;
};

LocaleStart start_in_locale(const char *locale, const char *preset_oem) {
    const char *old = getenv("LC_ALL");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards `old`
    // serves just as a flag that tells an unset LC_ALL from an empty one.
    std::string saved_all = old ? old : "";
    char saved_oem[CHARSET_NAME_SIZE];
    std::memcpy(saved_oem, oem_charset, sizeof saved_oem);

    setenv("LC_ALL", locale, 1);
    // The whole array is cleared so that no tail of a longer earlier name remains behind the
    // preset. The preset must fit into CHARSET_NAME_SIZE with its terminator.
    std::memset(oem_charset, 0, sizeof oem_charset);
    std::strcpy(oem_charset, preset_oem);
    init_run_state();
    LocaleStart result{run.native_is_utf8, oem_charset};

    if (old)
        setenv("LC_ALL", saved_all.c_str(), 1);
    else
        unsetenv("LC_ALL");
    std::memcpy(oem_charset, saved_oem, sizeof saved_oem);
    // This second call has to come after the environment is restored; otherwise `run` would keep
    // the values worked out for the test locale.
    init_run_state();
    return result;
}

bool have_locale(const char *name) {
    const char *before = setlocale(LC_CTYPE, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the trial and then used to switch back.
    std::string saved = before ? before : "C";
    bool ok = setlocale(LC_CTYPE, name) != nullptr;
    setlocale(LC_CTYPE, saved.c_str());
    return ok;
}

}  // namespace

TEST(RunStateStart, StartValues) {
    std::memset(static_cast<void *>(&run), 0xA5, sizeof run);  // no value left by chance
    init_run_state();
    EXPECT_EQ(run.opt.listing_format, -1);
    EXPECT_EQ(run.opt.extract_dir, nullptr);
    EXPECT_EQ(run.opt.password, nullptr);
    EXPECT_EQ(run.opt.quiet, 0);
    EXPECT_EQ(run.opt.pager_enabled, 0);
    EXPECT_EQ(work.current_entry, &run.entries[0]);
    EXPECT_EQ(run.at_line_start, 1);
    EXPECT_EQ(run.echo_off_fd, -1);
    EXPECT_STREQ(run.archive_pattern, "");
    ASSERT_NE(run.include_patterns, nullptr);
    EXPECT_STREQ(run.include_patterns[0], "*");
    EXPECT_EQ(run.include_patterns[1], nullptr);
    ASSERT_NE(run.exclude_patterns, nullptr);
    EXPECT_EQ(run.exclude_patterns[0], nullptr);
    EXPECT_EQ(run.exclude_patterns, &run.include_patterns[1]);
    EXPECT_EQ(run.filespec_count, 0);
    EXPECT_EQ(run.lines_shown, 0u);
    EXPECT_EQ(run.page_lines, 0);
    EXPECT_EQ(run.escape_all_unicode, 0);
    EXPECT_EQ(run.unicode_name, nullptr);
    EXPECT_EQ(run.message_hook, &print_message);
    EXPECT_EQ(run.input_hook, &no_line_input);
    EXPECT_EQ(run.pause_hook, &pause_for_key);
}

TEST(RunStateStart, LineInputHookSuppliesNothing) {
    init_run_state();
    // 99 and "abc" are marker values: the hook must set the count to 0 itself and leave the buffer
    // untouched.
    int count = 99;
    char buffer[4] = "abc";
    EXPECT_EQ(run.input_hook(&run, buffer, &count, 1), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(RunStateStart, LocaleChoosesUtf8AndTheArchiveCharset) {
    LocaleStart plain = start_in_locale("C", "");
    EXPECT_EQ(plain.native_is_utf8, 0);
    EXPECT_EQ(plain.oem, "CP850");  // ANSI_X3.4-1968

    // A character set named by -O (or kept from before) is not replaced.
    EXPECT_EQ(start_in_locale("C", "CP437").oem, "CP437");

    // The C.UTF-8 locale is not installed on all systems. The checks for the C locale come first,
    // so they run even where this one is missing.
    if (!have_locale("C.UTF-8"))
        SKIP_OR_FAIL("no C.UTF-8 locale");
    LocaleStart utf8 = start_in_locale("C.UTF-8", "");
    EXPECT_EQ(utf8.native_is_utf8, 1);
    EXPECT_EQ(utf8.oem, "CP437");  // a UTF-8 locale without a language
}

TEST(RunStateStart, CompleteSignaturesWritesPK) {
    // The call must precede the comparisons, which cover exactly the four signature bytes and no
    // terminator.
    complete_signatures();
    EXPECT_EQ(std::memcmp(LOCAL_HEADER_SIGNATURE, "PK\x03\x04", 4), 0);
    EXPECT_EQ(std::memcmp(CENTRAL_HEADER_SIGNATURE, "PK\x01\x02", 4), 0);
    EXPECT_EQ(std::memcmp(END_RECORD_SIGNATURE, "PK\x05\x06", 4), 0);
    EXPECT_EQ(std::memcmp(ZIP64_LOCATOR_SIGNATURE, "PK\x06\x07", 4), 0);
    EXPECT_EQ(std::memcmp(ZIP64_END_RECORD_SIGNATURE, "PK\x06\x06", 4), 0);
}
