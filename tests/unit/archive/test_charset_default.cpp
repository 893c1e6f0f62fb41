// The DOS code page assumed for archive names when -O is not given: by the
// locale's codeset, and in UTF-8 locales by its language and territory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/names.h"
#include "core/run_state.h"

namespace {

// Runs set_default_oem_charset on an empty oem_charset and returns what it
// chose, restoring the character set of the process afterwards.
std::string default_for(const char *codeset, const char *locale_name) {
    char saved[CHARSET_NAME_SIZE];
    std::memcpy(saved, oem_charset, sizeof saved);
    std::memset(oem_charset, 0, sizeof oem_charset);
    set_default_oem_charset(codeset, locale_name);
    std::string chosen = oem_charset;
    std::memcpy(oem_charset, saved, sizeof saved);
    return chosen;
}

struct LocaleCase {
    const char *locale_name;
    const char *expect;
};

}  // namespace

TEST(DefaultOemCharset, Utf8LocaleByLanguageAndTerritory) {
    const LocaleCase cases[] = {
        // US English, locales without a language, and unlisted languages
        // keep the format's own default.
        {"en_US.UTF-8", "CP437"},
        {"en_US.utf8", "CP437"},
        {"C.UTF-8", "CP437"},
        {"C.utf8", "CP437"},
        {"hi_IN.UTF-8", "CP437"},
        {"ar_EG.UTF-8", "CP437"},
        {"", "CP437"},
        // English elsewhere and the Western European languages.
        {"en_GB.UTF-8", "CP850"},
        {"en_AU.UTF-8", "CP850"},
        {"de_DE.UTF-8", "CP850"},
        {"de_AT.UTF-8@euro", "CP850"},
        {"fr_CA.UTF-8", "CP850"},
        {"pt_BR.UTF-8", "CP850"},
        {"nb_NO.UTF-8", "CP850"},
        {"ca_ES.UTF-8@valencia", "CP850"},
        // Cyrillic: the languages that had CP866 before keep it.
        {"ru_RU.UTF-8", "CP866"},
        {"uk_UA.UTF-8", "CP866"},
        {"be_BY.UTF-8", "CP866"},
        {"bg_BG.UTF-8", "CP866"},
        {"pl_PL.UTF-8", "CP852"},
        {"cs_CZ.UTF-8", "CP852"},
        {"hu_HU.UTF-8", "CP852"},
        {"ro_RO.UTF-8", "CP852"},
        {"el_GR.UTF-8", "CP737"},
        {"tr_TR.UTF-8", "CP857"},
        {"lt_LT.UTF-8", "CP775"},
        {"lv_LV.UTF-8", "CP775"},
        {"et_EE.UTF-8", "CP775"},
        {"he_IL.UTF-8", "CP862"},
        {"ja_JP.UTF-8", "CP932"},
        {"ko_KR.UTF-8", "CP949"},
        // Chinese goes by territory; others fall back.
        {"zh_CN.UTF-8", "CP936"},
        {"zh_SG.UTF-8", "CP936"},
        {"zh_TW.UTF-8", "CP950"},
        {"zh_HK.UTF-8", "CP950"},
        {"zh.UTF-8", "CP437"},
        // Codes compare ignoring case, and only whole codes match.
        {"DE_de.UTF-8", "CP850"},
        {"EN_us.UTF-8", "CP437"},
        {"d_DE.UTF-8", "CP437"},
        {"deu_DE.UTF-8", "CP437"},
        {"en_USA.UTF-8", "CP850"},
        {"zh_C.UTF-8", "CP437"},
    };
    for (const LocaleCase &c : cases) {
        EXPECT_EQ(default_for("UTF-8", c.locale_name), c.expect) << c.locale_name;
        EXPECT_STREQ(utf8_locale_oem_charset(c.locale_name), c.expect) << c.locale_name;
    }
    EXPECT_STREQ(utf8_locale_oem_charset(nullptr), "CP437");
    // The codeset row is found ignoring case, as the other rows are.
    EXPECT_EQ(default_for("utf-8", "ja_JP.utf-8"), "CP932");
}

// Every code the language table names, with its code page: a whole
// language in any territory and without one, a language_territory pair
// in that territory.
TEST(DefaultOemCharset, EveryListedLanguageWithItsCodePage) {
    const struct {
        const char *codes;
        const char *charset;
    } rows[] = {
        {"en_US", "CP437"},
        {"zh_CN zh_SG", "CP936"},
        {"zh_TW zh_HK", "CP950"},
        {"ru uk be bg", "CP866"},
        {"en de fr es it pt nl da sv nb nn no fi is fo ca eu gl oc ga gd cy br lb rm fy af",
         "CP850"},
        {"pl cs sk hu sl hr ro bs sq", "CP852"},
        {"el", "CP737"},
        {"tr", "CP857"},
        {"lt lv et", "CP775"},
        {"he", "CP862"},
        {"ja", "CP932"},
        {"ko", "CP949"},
    };
    for (const auto &row : rows) {
        std::string codes = row.codes;
        size_t start = 0;
        while (start < codes.size()) {
            size_t end = codes.find(' ', start);
            if (end == std::string::npos)
                end = codes.size();
            std::string code = codes.substr(start, end - start);
            start = end + 1;
            std::string names[] = {code + ".UTF-8", code + "_XK.UTF-8"};
            // A pair names its territory only.
            size_t count = code.find('_') == std::string::npos ? 2 : 1;
            for (size_t i = 0; i < count; i++)
                EXPECT_STREQ(utf8_locale_oem_charset(names[i].c_str()), row.charset) << names[i];
        }
    }
}

TEST(DefaultOemCharset, OtherCodesetsIgnoreTheLanguage) {
    const struct {
        const char *codeset;
        const char *expect;
    } cases[] = {
        {"ANSI_X3.4-1968", "CP850"}, {"ISO-8859-1", "CP850"}, {"cp1252", "CP850"},
        {"KOI8-R", "CP866"},         {"KOI8-U", "CP866"},     {"ISO-8859-5", "CP866"},
        {"EUC-JP", ""},              {"ISO-8859-2", ""},
    };
    for (const auto &c : cases) {
        // A Japanese or Polish locale name does not matter outside UTF-8.
        EXPECT_EQ(default_for(c.codeset, "ja_JP"), c.expect) << c.codeset;
        EXPECT_EQ(default_for(c.codeset, "pl_PL"), c.expect) << c.codeset;
    }
    EXPECT_EQ(default_for(nullptr, "de_DE.UTF-8"), "");
}
