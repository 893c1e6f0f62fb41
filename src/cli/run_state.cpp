// run_state.cpp: the run-state record and its start-up values.

#include "cli/run_state.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

#include "archive/names.h"
#include "console/console.h"
#include "crypt/crypt.h"

RunState run;

char oem_charset[CHARSET_NAME_SIZE];
char iso_charset[CHARSET_NAME_SIZE];

static char default_pattern[] = "*";
char *default_include_list[2] = {default_pattern, nullptr};

unsigned char LOCAL_HEADER_SIGNATURE[4] = {0, 0, 3, 4};
unsigned char CENTRAL_HEADER_SIGNATURE[4] = {0, 0, 1, 2};
unsigned char END_RECORD_SIGNATURE[4] = {0, 0, 5, 6};
unsigned char ZIP64_LOCATOR_SIGNATURE[4] = {0, 0, 6, 7};
unsigned char ZIP64_END_RECORD_SIGNATURE[4] = {0, 0, 6, 6};

static char empty_text[] = "";

// init_run_state: clears the record, sets its non-zero start values, the
// hooks and the character-type locale.  Called once, first thing.
void init_run_state() {
    std::memset(static_cast<void *>(&run), 0, sizeof run);

    run.opt.listing_format = -1;
    run.current_entry = &run.entries[0];
    run.at_line_start = 1;
    run.include_patterns = default_include_list;
    run.exclude_patterns = &default_include_list[1];
    run.echo_off_fd = -1;
    run.archive_fd = -1;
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

// complete_signatures: writes "PK" into the five record signatures.
void complete_signatures() {
    unsigned char *signatures[] = {LOCAL_HEADER_SIGNATURE, CENTRAL_HEADER_SIGNATURE,
                                   END_RECORD_SIGNATURE, ZIP64_LOCATOR_SIGNATURE,
                                   ZIP64_END_RECORD_SIGNATURE};
    for (unsigned char *s : signatures) {
        s[0] = 'P';
        s[1] = 'K';
    }
}
