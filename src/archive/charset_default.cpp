// charset_default.cpp: the archive character set assumed for DOS-style
// hosts, chosen from the locale's codeset at start-up.

#include <cstring>
#include <strings.h>

#include "archive/names.h"
#include "cli/run_state.h"

struct CharsetPair {
    const char *local_codeset;
    const char *archive_charset;
};

static const CharsetPair default_oem_charsets[] = {
    {"ANSI_X3.4-1968", "CP850"}, {"ISO-8859-1", "CP850"}, {"CP1252", "CP850"},
    {"UTF-8", "CP866"},          {"KOI8-R", "CP866"},     {"KOI8-U", "CP866"},
    {"ISO-8859-5", "CP866"},
};

void set_default_oem_charset(const char *codeset) {
    if (codeset == nullptr)
        return;
    for (const CharsetPair &pair : default_oem_charsets) {
        if (strcasecmp(codeset, pair.local_codeset) == 0) {
            std::strncpy(oem_charset, pair.archive_charset, CHARSET_NAME_SIZE - 1);
            oem_charset[CHARSET_NAME_SIZE - 1] = '\0';
            return;
        }
    }
}
