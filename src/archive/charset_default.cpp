// charset_default.cpp: the archive character set assumed for DOS-style
// hosts, chosen at start-up from the locale's codeset and, in a UTF-8
// locale, from the locale's language and territory.
//
// DOS and Windows write names in the OEM code page of the writer's
// language.  A UTF-8 locale tells nothing about which one that is, but its
// name ("de_DE.UTF-8") names the user's language, and archives a user
// meets mostly come from people of the same language.  So the UTF-8 row
// defers to a second table: the OEM code page Windows itself uses for the
// language, and CP437, the format's own default, for US English, the
// C.UTF-8 locale and every language not listed.

#include <cstring>
#include <strings.h>

#include "archive/names.h"
#include "core/run_state.h"

// The archive character sets: of DOS-style hosts (-O, else the default
// chosen here) and of the others (-I).
char oem_charset[CHARSET_NAME_SIZE];
char iso_charset[CHARSET_NAME_SIZE];

struct CharsetPair {
    const char *local_codeset;
    const char *archive_charset;  // null: chosen by the locale's language
};

static const CharsetPair default_oem_charsets[] = {
    {"ANSI_X3.4-1968", "CP850"}, {"ISO-8859-1", "CP850"}, {"CP1252", "CP850"},
    {"UTF-8", nullptr},          {"KOI8-R", "CP866"},     {"KOI8-U", "CP866"},
    {"ISO-8859-5", "CP866"},
};

// The OEM code page of each language, for UTF-8 locales.  Each row lists
// language codes ("de": any territory) and language_territory pairs
// ("en_US": that territory only); the first row naming the locale wins, so
// the rows for single territories come before those for whole languages.
struct LanguageCharset {
    const char *archive_charset;
    const char *locales;  // blank-separated
};

static const char UTF8_FALLBACK_CHARSET[] = "CP437";

static const LanguageCharset utf8_locale_charsets[] = {
    {"CP437", "en_US"},
    {"CP936", "zh_CN zh_SG"},
    {"CP950", "zh_TW zh_HK"},
    {"CP866", "ru uk be bg"},
    {"CP850", "en de fr es it pt nl da sv nb nn no fi is fo ca eu gl oc ga gd cy br lb rm "
              "fy af"},
    {"CP852", "pl cs sk hu sl hr ro bs sq"},
    {"CP737", "el"},
    {"CP857", "tr"},
    {"CP775", "lt lv et"},
    {"CP862", "he"},
    {"CP932", "ja"},
    {"CP949", "ko"},
};

// A locale name split as language[_territory][.codeset][@modifier]; the
// parts point into the name and are not terminated.
struct LocaleParts {
    const char *language;
    size_t language_length;
    const char *territory;  // empty when the name has none
    size_t territory_length;
};

static LocaleParts split_locale_name(const char *name) {
    LocaleParts parts{};
    parts.language = name;
    parts.language_length = std::strcspn(name, "_.@");
    parts.territory = name + parts.language_length;
    if (*parts.territory == '_') {
        parts.territory++;
        parts.territory_length = std::strcspn(parts.territory, ".@");
    }
    return parts;
}

// locale_word_matches: whether one table word ("de" or "en_US") names the
// locale; codes are compared ignoring case.
static bool locale_word_matches(const char *word, size_t word_length, const LocaleParts &locale) {
    size_t language_length = std::strcspn(word, "_ ");  // never past word_length
    if (language_length != locale.language_length ||
        strncasecmp(word, locale.language, language_length) != 0)
        return false;
    if (language_length == word_length)
        return true;  // a whole language
    const char *territory = word + language_length + 1;
    size_t territory_length = word_length - language_length - 1;
    return territory_length == locale.territory_length &&
           strncasecmp(territory, locale.territory, territory_length) == 0;
}

const char *utf8_locale_oem_charset(const char *locale_name) {
    if (locale_name == nullptr)
        return UTF8_FALLBACK_CHARSET;
    LocaleParts locale = split_locale_name(locale_name);
    if (locale.language_length == 0)
        return UTF8_FALLBACK_CHARSET;
    for (const LanguageCharset &row : utf8_locale_charsets) {
        const char *word = row.locales;
        while (*word != '\0') {
            size_t word_length = std::strcspn(word, " ");
            if (locale_word_matches(word, word_length, locale))
                return row.archive_charset;
            word += word_length;
            word += std::strspn(word, " ");
        }
    }
    return UTF8_FALLBACK_CHARSET;
}

void set_default_oem_charset(const char *codeset, const char *locale_name) {
    if (codeset == nullptr)
        return;
    for (const CharsetPair &pair : default_oem_charsets) {
        if (strcasecmp(codeset, pair.local_codeset) == 0) {
            const char *charset = pair.archive_charset;
            if (charset == nullptr)
                charset = utf8_locale_oem_charset(locale_name);
            std::strncpy(oem_charset, charset, CHARSET_NAME_SIZE - 1);
            oem_charset[CHARSET_NAME_SIZE - 1] = '\0';
            return;
        }
    }
}
