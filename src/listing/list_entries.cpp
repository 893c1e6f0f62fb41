// list_entries.cpp: the extractor's short (-l) and verbose (-v) listings.
//
// One pass over the central directory (APPNOTE 4.3.12), one line per
// selected entry followed by its comment, and a totals line.  Only the
// central directory is read; the pass keeps nothing per entry, so an
// archive of any number of entries lists in constant memory.
//
// Into a file or a pipe the entry lines are gathered and handed to the
// printer in pieces of up to 64 KiB (listing/ortview.h): one write a line
// costs more than all the rest of a long listing.  Every other message of
// the pass (comments, warnings, errors) hands over the gathered lines
// first, so the order of everything on both streams is that of a listing
// printed line by line.  On a terminal each line is shown as it is made.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/names.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "listing/format.h"
#include "listing/listing.h"
#include "listing/ortview.h"

static const char SHORT_HEADER_1[] = "  Length      Date    Time    Name";
static const char SHORT_HEADER_2[] = "---------  ---------- -----   ----";
static const char VERBOSE_HEADER_1[] =
    " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name";
static const char VERBOSE_HEADER_2[] =
    "--------  ------  ------- ---- ---------- ----- --------  ----";

// Method names of the verbose listing (at most 7 characters).  Deflate and
// Deflate64 get the compression level letter appended; numbers without a
// name are shown as Unk:NNN.
struct MethodName {
    uint16_t method;
    const char *name;
};
static const MethodName METHOD_NAMES[] = {
    {0, "Stored"},   {1, "Shrunk"},   {2, "Reduce1"}, {3, "Reduce2"}, {4, "Reduce3"},
    {5, "Reduce4"},  {6, "Implode"},  {7, "Token"},   {8, "Defl:"},   {9, "Def64"},
    {10, "ImplDCL"}, {12, "BZip2"},   {14, "LZMA"},   {18, "Terse"},  {19, "IBMLZ77"},
    {93, "Zstd"},    {95, "XZ"},      {97, "WavPack"}, {98, "PPMd"},  {99, "AES"},
};
// Deflate levels by general-purpose bits 1 and 2: normal, maximum, fast,
// super fast.
static const char DEFLATE_LEVELS[] = "NXFS";

constexpr size_t METHOD_TEXT_SIZE = 8;
constexpr size_t RATIO_TEXT_SIZE = 13;
// The longest name a listing line shows, as in every report that names an
// entry; the filtered name ends with "..." when it is longer.
constexpr size_t LISTED_NAME_ROOM = 32768;

// method_text: the method's name for the verbose listing into out.
static void method_text(uint16_t method, uint16_t general_flags, char *out) {
    for (const MethodName &known : METHOD_NAMES) {
        if (known.method != method)
            continue;
        if (method == 8 || method == 9)
            std::snprintf(out, METHOD_TEXT_SIZE, "%s%c", known.name,
                          DEFLATE_LEVELS[(general_flags >> 1) & 3]);
        else
            std::snprintf(out, METHOD_TEXT_SIZE, "%s", known.name);
        return;
    }
    if (method < 1000)
        std::snprintf(out, METHOD_TEXT_SIZE, "Unk:%03u", static_cast<unsigned>(method));
    else
        std::snprintf(out, METHOD_TEXT_SIZE, "Unk%04X", static_cast<unsigned>(method));
}

// ratio_text: the space saved, rounded to whole percent, with a sign column:
// " 75%", "-3%", and "100%" for a full saving (which has no room for the
// sign column).  A grown entry always keeps its minus sign, also at -100%.
static void ratio_text(uint64_t uncompressed, uint64_t compressed, char *out) {
    int ratio = compression_ratio(uncompressed, compressed);
    char sign = ' ';
    int percent;
    if (ratio >= 0) {
        percent = (ratio + 5) / 10;
    } else {
        sign = '-';
        percent = (5 - ratio) / 10;
    }
    if (percent == 100 && sign == ' ')
        std::snprintf(out, RATIO_TEXT_SIZE, "100%%");
    else
        std::snprintf(out, RATIO_TEXT_SIZE, "%c%d%%", sign, percent);
}

struct ListedTime {
    unsigned year, month, day, hour, minute;
};

// entry_time: the modification time to list for the current entry: the
// Unix time of its central extended-timestamp (or Unix) block in local
// time, else its DOS stamp as stored.
static ListedTime entry_time() {
    const CentralHeader &header = run.central_header;
    if (header.extra_length != 0 && work.extra_field != nullptr) {
        UnixTimes times;
        struct tm local;
        if ((scan_unix_extra(work.extra_field, header.extra_length, 1, header.dos_datetime,
                             &times) &
             UT_MTIME) &&
            localtime_r(&times.mtime, &local) != nullptr)
            return {static_cast<unsigned>(local.tm_year + 1900),
                    static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                    static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min)};
    }
    uint32_t dos = header.dos_datetime;
    return {(dos >> 25) + 1980, (dos >> 21) & 0x0F, (dos >> 16) & 0x1F, (dos >> 11) & 0x1F,
            (dos >> 5) & 0x3F};
}

// While it lives, the entry lines of the listing are gathered (when
// standard output is not a terminal); every way out of the pass hands
// them over.
struct GatheredLines {
    bool gathering;
    GatheredLines() : gathering(!isatty(1)) {
        if (gathering)
            listing_text_begin();
    }
    ~GatheredLines() {
        if (gathering)
            listing_text_end();
    }
    GatheredLines(const GatheredLines &) = delete;
    GatheredLines &operator=(const GatheredLines &) = delete;
};

// show_entry_line: prints the listing columns already formatted at the
// start of message_buffer (column_length bytes), then entry_name made safe
// for the terminal and a newline, as one message or, when gathering, into
// the gathered text.
static void show_entry_line(int column_length, bool gathering) {
    char *text = reinterpret_cast<char *>(work.message_buffer);
    size_t length = column_length > 0 ? static_cast<size_t>(column_length) : 0;
    filter_name_for_display(work.entry_name, text + length, LISTED_NAME_ROOM);
    length += std::strlen(text + length);
    text[length++] = '\n';
    if (gathering)
        listing_add_bytes(text, length);
    else
        run.message_hook(&run, work.message_buffer, length, 0);
}

// list_one_entry: the listing line of the current entry (central header,
// name and extra field read).  Returns the compressed size it showed.
static uint64_t list_one_entry(bool verbose, bool gathering) {
    const CentralHeader &header = run.central_header;
    ListedTime t = entry_time();

    // The 12-byte encryption header is not part of the member's data, nor
    // are an AES entry's salt, verifier and authentication code.  An AES
    // entry is listed with the method of its data.
    uint64_t shown_compressed = header.compressed_size;
    uint16_t method = header.method;
    unsigned overhead = header.general_flags & FLAG_ENCRYPTED ? CRYPT_HEADER_SIZE : 0;
    AesBlock aes;
    if (method == AES_METHOD && find_aes_block(work.extra_field, central_extra_length(), &aes)) {
        method = static_cast<uint16_t>(aes.actual_method);
        overhead = aes_overhead_bytes(aes.strength);
    }
    shown_compressed = shown_compressed >= overhead ? shown_compressed - overhead : 0;
    char case_mark = work.current_entry->lowercase_name ? '^' : ' ';

    // The columns take well under a hundred bytes; the name follows them.
    constexpr size_t column_room = MESSAGE_BUFFER_SIZE - LISTED_NAME_ROOM - 2;
    char *text = reinterpret_cast<char *>(work.message_buffer);
    int column_length;
    if (verbose) {
        char method_name[METHOD_TEXT_SIZE];
        char ratio[RATIO_TEXT_SIZE];
        method_text(method, header.general_flags, method_name);
        ratio_text(header.uncompressed_size, shown_compressed, ratio);
        column_length = std::snprintf(
            text, column_room, "%s  %-7s%s %4s %02u%c%02u%c%02u %02u:%02u %08lx %c",
            format_offset(header.uncompressed_size, "8", "u"), method_name,
            format_offset(shown_compressed, "8", "u"), ratio, t.year, '-', t.month, '-', t.day,
            t.hour, t.minute, static_cast<unsigned long>(header.crc32), case_mark);
    } else {
        column_length = std::snprintf(text, column_room, "%s  %02u%c%02u%c%02u %02u:%02u  %c",
                                      format_offset(header.uncompressed_size, "9", "u"), t.year,
                                      '-', t.month, '-', t.day, t.hour, t.minute, case_mark);
    }
    show_entry_line(column_length, gathering);
    return shown_compressed;
}

static void show_listing_header(bool verbose) {
    const char *first = verbose ? VERBOSE_HEADER_1 : SHORT_HEADER_1;
    const char *second = verbose ? VERBOSE_HEADER_2 : SHORT_HEADER_2;
    if (run.opt.lowercase_names)
        show_message(0, "%s (\"^\" ==> case\n%s   conversion)\n", first, second);
    else
        show_message(0, "%s\n%s\n", first, second);
}

static void show_listing_totals(bool verbose, uint64_t uncompressed, uint64_t compressed,
                                unsigned long listed) {
    const char *plural = listed == 1 ? "" : "s";
    if (verbose) {
        char ratio[RATIO_TEXT_SIZE];
        ratio_text(uncompressed, compressed, ratio);
        show_message(0,
                     "--------          -------  ---                            -------\n"
                     "%s         %s %4s                            %lu file%s\n",
                     format_offset(uncompressed, "8", "u"), format_offset(compressed, "8", "u"),
                     ratio, listed, plural);
    } else {
        show_message(0,
                     "---------                     -------\n"
                     "%s                     %lu file%s\n",
                     format_offset(uncompressed, "9", "u"), listed, plural);
    }
}

// list_entries: lists the selected entries of the archive, whose input is
// positioned at the first central header (end record read).  Returns
// RC_FIND when nothing was listed, RC_BADERR when the number of central
// headers disagrees with the end record, the reader's error (RC_EOF, ...)
// when a header or string cannot be read, else RC_OK or RC_WARN.
// Untrusted: every header field; sizes are summed modulo 2^64.
int list_entries() {
    ScratchEntry scratch;
    const CentralHeader &header = run.central_header;
    bool verbose = run.opt.list_level >= 2;
    int warning_level = RC_OK;

    GatheredLines lines;
    if (run.opt.quiet < 2)
        show_listing_header(verbose);

    unsigned long entry_number = 1;
    unsigned long listed = 0;
    uint64_t sum_uncompressed = 0;
    uint64_t sum_compressed = 0;
    for (;; entry_number++) {
        bool at_end = false;
        int result = read_next_central_entry(&warning_level, &at_end);
        if (result != RC_OK)
            return result;
        if (at_end)
            break;

        if (!entry_is_selected()) {
            read_entry_string(header.comment_length, STRING_SKIP);
            continue;
        }
        uint64_t shown_compressed = list_one_entry(verbose, lines.gathering);
        result = read_entry_string(header.comment_length,
                                   run.opt.quiet ? STRING_SKIP : STRING_DISPLAY_CONVERTED);
        if (result > RC_WARN)
            return result;
        warning_level = worse_result(warning_level, result);

        sum_uncompressed += header.uncompressed_size;
        sum_compressed += shown_compressed;
        listed++;
    }

    if (check_entry_count(entry_number) != RC_OK)
        return RC_BADERR;
    if (run.opt.quiet < 2)
        show_listing_totals(verbose, sum_uncompressed, sum_compressed, listed);
    check_end_signature(&warning_level);
    return listed == 0 ? RC_FIND : warning_level;
}
