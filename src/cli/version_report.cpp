// version_report.cpp: the report of "ortex -v" without an archive: the
// banner, the build, the compile options and the environment variables
// that hold options.

#include <cctype>
#include <bzlib.h>
#include <cstdlib>
#include <cstring>
#include <lzma.h>
#include <nettle/version.h>
#include <zstd.h>

#include "cli/cli.h"
#include "cli/program_version.h"
#include "codecs/codecs.h"
#include "core/run_state.h"
#include "console/console.h"

// The decryption component's own version.
static const int DECRYPT_VERSION_MAJOR = 1;
static const int DECRYPT_VERSION_MINOR = 0;
static const char DECRYPT_VERSION_SUFFIX[] = "";
static const char DECRYPT_DATE[] = "24 Dec 2026";

// compiler_name: a short name for the compiler the build system reports.
static const char *compiler_name() {
#if defined(ORTEX_COMPILER_ID)
    if (std::strcmp(ORTEX_COMPILER_ID, "GNU") == 0)
        return "gcc ";
    if (std::strcmp(ORTEX_COMPILER_ID, "Clang") == 0)
        return "clang ";
    return ORTEX_COMPILER_ID " ";
#elif defined(__clang__)
    return "clang ";
#elif defined(__GNUC__)
    return "gcc ";
#else
    return "";
#endif
}

static const char *compiler_version() {
#if defined(ORTEX_COMPILER_VERSION)
    return ORTEX_COMPILER_VERSION;
#elif defined(__VERSION__)
    return __VERSION__;
#else
    return "";
#endif
}

// build_date: the compiler's "Mmm dd yyyy" date as "d Mmm yyyy".
static const char *build_date() {
    static char date[16];
    static const char compiled[] = __DATE__;
    const char *day = compiled[4] == ' ' ? compiled + 5 : compiled + 4;
    int day_length = compiled[4] == ' ' ? 1 : 2;
    std::memcpy(date, day, static_cast<size_t>(day_length));
    date[day_length] = ' ';
    std::memcpy(date + day_length + 1, compiled, 3);
    date[day_length + 4] = ' ';
    std::memcpy(date + day_length + 5, compiled + 7, 4);
    date[day_length + 9] = '\0';
    return date;
}

// A variable's value is shown to at most 1,024 characters.
constexpr size_t ENVIRONMENT_SHOWN_SIZE = 1025;

// hide_password_values: copies at most size - 1 bytes of an option text to
// out with the value of every -P replaced by four asterisks.  Option words are
// found as the option parser finds them, quoted ones included: a word
// starting with "-" whose letters are options; d, I and O take the rest of
// the word as their value, P takes the rest of the word or, when that is
// empty, the next word, which is then hidden whole.
void hide_password_values(const char *text, char *out, size_t size) {
    size_t n = 0;
    bool hide_next_word = false;
    const char *p = text;
    auto put = [&](char c) {
        if (n + 1 < size)
            out[n++] = c;
    };
    while (*p != '\0') {
        if (isspace(static_cast<unsigned char>(*p))) {
            put(*p++);
            continue;
        }
        // The word's text lies in [body, body_end); for a quoted word that
        // is between its quotes, where a backslash escapes the next character.
        const char *word = p;
        bool quoted = *p == '"';
        const char *body = quoted ? p + 1 : p;
        const char *body_end;
        if (quoted) {
            for (p++; *p != '\0' && *p != '"'; p++)
                if (*p == '\\' && p[1] != '\0')
                    p++;
            body_end = p;
            if (*p == '"')
                p++;
        } else {
            while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)))
                p++;
            body_end = p;
        }
        const char *word_end = p;
        const char *hide_from = word_end;
        const char *hide_to = word_end;
        if (hide_next_word) {
            hide_from = word;
            hide_next_word = false;
        } else if (body < body_end && *body == '-') {
            for (const char *q = body + 1; q < body_end; q++) {
                if (quoted && *q == '\\' && q + 1 < body_end)
                    q++;
                if (*q == 'd' || *q == 'I' || *q == 'O')
                    break;
                if (*q == 'P') {
                    hide_from = q + 1;
                    hide_to = body_end;
                    hide_next_word = hide_from == body_end;
                    break;
                }
            }
        }
        // A hidden value shows as four asterisks whatever its length, so
        // that not even the password's length is given away.
        for (const char *q = word; q < word_end; q++) {
            if (q < hide_from || q >= hide_to)
                put(*q);
            else if (q == hide_from)
                for (int i = 0; i < 4; i++)
                    put('*');
        }
    }
    out[n] = '\0';
}

// Places in the table of compile options for the lines made with the
// libraries' own version texts (bzip2; then LZMA, XZ and Zstandard, and
// PPMd with our own decoder's version).
static const char BZIP2_LINE[] = "USE_BZIP2";
static const char LIBRARY_LINES[] = "USE_LZMA";

// show_version_report: with -qqqq only the version as one integer, else the
// whole report.  Returns RC_OK.
int show_version_report() {
    if (run.opt.quiet >= 4) {
        show_message(0, "%d\n", VERSION_MAJOR * 100 + VERSION_MINOR * 10 + VERSION_PATCH);
        return RC_OK;
    }
    show_banner(0);
    show_text(0,
              "Ortex sources and ready-built executables are published by Velmora with each\n"
              "release; many systems also offer Ortex through their package collection.\n\n");
    show_message(0, "Compiled with %s%s for %s%s%s%s.\n\n", compiler_name(), compiler_version(),
                 "Unix", " (Linux ELF)", " on ", build_date());
    show_text(0, "Ortex special compilation options:\n");

    const char *unicode_line = run.native_is_utf8
        ? "UNICODE_SUPPORT [wide-chars, char coding: UTF-8] (handle UTF-8 paths)"
        : "UNICODE_SUPPORT [wide-chars, char coding: other] (handle UTF-8 paths)";
    const char *compile_options[] = {
        "ACORN_FTYPE_NFS",
        "COPYRIGHT_CLEAN (PKZIP 0.9x unreducing method not supported)",
        "SET_DIR_ATTRIB",
        "SYMLINKS (symbolic links supported, if RTL and file system permit)",
        "TIMESTAMP",
        "UNIXBACKUP",
        "USE_EF_UT_TIME",
        "USE_UNSHRINK (unshrinking of PKZIP 1.x shrunk entries supported)",
        "USE_DEFLATE64 (PKZIP 4.x Deflate64(tm) supported)",
        unicode_line,
        "LARGE_FILE_SUPPORT (large files over 2 GiB supported)",
        "ZIP64_SUPPORT (archives using Zip64 for large files supported)",
        BZIP2_LINE,    // these name the libraries' versions
        LIBRARY_LINES,
        "VMS_TEXT_CONV",
        "WILD_STOP_AT_DIR",
    };
    for (const char *line : compile_options) {
        if (line == BZIP2_LINE) {
            show_message(0, "        USE_BZIP2 (PKZIP 4.6+, using bzip2 lib version %s)\n",
                         BZ2_bzlibVersion());
        } else if (line == LIBRARY_LINES) {
            show_message(0, "        USE_LZMA (PKZIP 6.3+, using liblzma version %s)\n",
                         lzma_version_string());
            show_message(0, "        USE_XZ (PKZIP 6.3+, using liblzma version %s)\n",
                         lzma_version_string());
            show_message(0, "        USE_ZSTD (PKZIP 6.3+, using zstd lib version %s)\n",
                         ZSTD_versionString());
            show_message(0, "        USE_PPMD (APPNOTE 6.3+, PPMd variant I, own decoder version %s)\n",
                         PPMD_DECODER_VERSION);
        } else {
            show_message(0, "        %s\n", line);
        }
    }
    show_message(0, "        USE_AES (AE-1 and AE-2 AES encryption, using Nettle version %d.%d)\n",
                 nettle_version_major(), nettle_version_minor());
    show_message(0, "        [decryption, version %d.%d%s of %s]\n", DECRYPT_VERSION_MAJOR,
                 DECRYPT_VERSION_MINOR, DECRYPT_VERSION_SUFFIX, DECRYPT_DATE);

    show_text(0, "\nOrtex and Ortview environment options:\n");
    // The variables may hold a -P password: the report shows everything
    // but its value.
    static char shown[ENVIRONMENT_SHOWN_SIZE];
    static const char *const variables[] = {"ORTEX", "ORTEXOPT", "ORTVIEW", "ORTVIEWOPT"};
    for (const char *name : variables) {
        const char *value = getenv(name);
        if (value == nullptr || *value == '\0') {
            show_message(0, "%16s:  %s\n", name, "[none]");
            continue;
        }
        hide_password_values(value, shown, sizeof shown);
        show_message(0, "%16s:  %.1024s\n", name, shown);
    }
    return RC_OK;
}
