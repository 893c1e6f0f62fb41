// start_up.cpp: the run-state record's start values, the hooks and the
// character-type locale, set once before anything else runs.

#include <clocale>
#include <cstdint>
#include <cstring>
#include <langinfo.h>

#include "archive/names.h"
#include "console/console.h"
#include "core/run_state.h"
#include "crypt/crypt.h"

static char empty_text[] = "";

// init_run_state: clears the record, sets its non-zero start values, the
// hooks and the character-type locale.  Called once, first thing.
void init_run_state() {
    std::memset(static_cast<void *>(&run), 0, sizeof run);
    std::memset(static_cast<void *>(&work), 0, sizeof work);

    run.opt.listing_format = -1;
    work.current_entry = &run.entries[0];
    run.at_line_start = 1;
    run.include_patterns = default_include_list;
    run.exclude_patterns = &default_include_list[1];
    run.echo_off_fd = -1;
    run.archive_fd = -1;
    work.output_room = UINT64_MAX;
    run.archive_pattern = empty_text;
    run.message_hook = print_message;
    run.input_hook = no_line_input;
    run.pause_hook = pause_for_key;
    run.password_hook = ask_password;

    // Only the character type follows the environment; messages, numbers and
    // collation stay in the "C" locale.
    const char *locale_name = std::setlocale(LC_CTYPE, "");
    if (locale_name == nullptr)
        locale_name = std::setlocale(LC_CTYPE, nullptr);
    const char *codeset = nl_langinfo(CODESET);
    run.native_is_utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    run.escape_all_unicode = 0;
    run.unicode_mismatch = 0;
    run.unicode_version = 0;
    run.unicode_checksum = 0;
    run.unicode_name = nullptr;

    if (oem_charset[0] == '\0')
        set_default_oem_charset(codeset, locale_name);
}
