// Names and comments: archive character set choice, iconv conversion, UTF-8
// decoding and escapes, and the display filter.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/names.h"
#include "core/run_state.h"

namespace {

// Switches LC_CTYPE for the life of the object and restores it after.
class CtypeLocale {
  public:
    explicit CtypeLocale(const char *name) {
        // The name returned here lives in storage that the next setlocale call may overwrite, so
        // it is copied into a string before the switch below.
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        // setlocale returns null for a locale the system does not have and leaves the current one
        // in force. Tests therefore assert ok() first; otherwise a case would run under the wrong
        // locale and its expected bytes would mean nothing.
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    // Because the restore runs at scope end, a loop that declares one of these in its body gives a
    // case its own locale and puts the old one back before the next case starts.
    ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

std::string captured_messages;
unsigned captured_flags;

// Appends the text by its length, so several messages sent within one case show up joined, while
// the flags kept are those of the last message alone. A test that checks more than one step must
// clear the text between steps.
int capture_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    captured_messages.append(reinterpret_cast<char *>(text), length);
    captured_flags = flags;
    return 0;
}

// Resets the run state first and installs the hook last, so that messages sent after this call
// land in captured_messages. Call it before creating a CtypeLocale, since init_run_state sets
// LC_CTYPE too and would undo the choice.
void start_capture() {
    init_run_state();
    captured_messages.clear();
    captured_flags = 0;
    run.message_hook = capture_message;
}

// Fills a 4096-byte name buffer the way the central reader does.
void set_text(char *buffer, const std::string &bytes) {
    // The non-zero fill makes the bytes behind the text recognisable: a zero found there after a
    // conversion was written by the conversion and was not there before.
    std::memset(buffer, 0x5A, 4096);
    // The extra byte copies the terminating NUL, so the text may have at most 4095 bytes. Nothing
    // here checks that limit.
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
}

// Takes ownership of a malloc'ed result and frees it after copying, so the pointer must not be
// used again. A null becomes "<null>", which makes a comparison fail with a readable value instead
// of building a string from null; free accepts the null as well.
std::string owned(char *text) {
    std::string result = text != nullptr ? text : "<null>";
    std::free(text);
    return result;
}

}  // namespace

// --- choose_archive_charset --------------------------------------------------

struct CharsetChoiceCase {
    const char *what;
    // The version is stored as ten times the printed number, so 25 stands for 2.5.
    uint8_t host, version;
    bool unix_attributes;
    int from_local_header;
    bool expect_oem;
};

// For host 0 the rows pin both sides of a range. At version 20 the answer is OEM whatever the
// other inputs are. From 25 on, Unix attributes or a local header switch it to ISO, but a plain 25
// stays OEM, and a local header at 45 is OEM again. Hosts 6 and 11 give OEM regardless, even with
// Unix attributes and a local header set for host 11.
static const CharsetChoiceCase charset_choice_cases[] = {
    {"FAT, version 2.0", 0, 20, false, 0, true},
    {"FAT, version 2.0, local header", 0, 20, false, 1, true},
    {"FAT, version 2.0, Unix attributes", 0, 20, true, 0, true},
    {"FAT, version 2.5, plain", 0, 25, false, 0, true},
    {"FAT, version 2.5, Unix attributes", 0, 25, true, 0, false},
    {"FAT, version 2.5, local header", 0, 25, false, 1, false},
    {"FAT, version 2.6, Unix attributes", 0, 26, true, 0, false},
    {"FAT, version 4.0, local header", 0, 40, false, 1, false},
    {"FAT, version 4.5, local header", 0, 45, false, 1, true},
    {"HPFS", 6, 20, false, 0, true},
    {"NTFS with Unix attributes", 11, 25, true, 1, true},
    {"Unix", 3, 30, true, 0, false},
    {"Macintosh", 7, 20, false, 0, false},
    {"host above 31", 31, 20, false, 0, false},
};

TEST(ChooseArchiveCharset, ByHostVersionAndFlags) {
    init_run_state();
    for (const CharsetChoiceCase &c : charset_choice_cases) {
        // Value-initialised afresh for each row, so fields the table does not set are zero and
        // nothing carries over from the row before.
        EntryInfo entry{};
        entry.host_system = c.host;
        entry.host_version = c.version;
        entry.unix_attributes = c.unix_attributes;
        const char *chosen = choose_archive_charset(&entry, c.from_local_header);
        EXPECT_EQ(chosen, c.expect_oem ? oem_charset : iso_charset) << c.what;
    }
}

// --- convert_charset ---------------------------------------------------------

struct ConvertCase {
    const char *what;
    const char *charset;
    std::string input;
    std::string expect;
};

TEST(ConvertCharset, ToUtf8Locale) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // Some literals are split after a hex escape because the escape swallows every hex digit that
    // follows. In "\xa2" "d\xab" the letter d would otherwise become part of the first escape.
    // Expected values are UTF-8 bytes: 0x82 in CP850 is U+00E9, hence c3 a9. A failed conversion
    // expects the input back whole, with no partly converted prefix, as in "\x93\xfa\x80", where
    // the valid first pair stays as stored too.
    const ConvertCase cases[] = {
        {"CP850 e acute", "CP850", "caf\x82", "caf\xc3\xa9"},
        {"CP850 box drawing", "CP850", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        {"CP866 Cyrillic", "CP866", "\x8f\xe0\xa8", "\xd0\x9f\xd1\x80\xd0\xb8"},
        {"ISO-8859-1", "ISO-8859-1", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
        {"CP437 ae and a ring", "CP437", "\x91o\x86", "\xc3\xa6o\xc3\xa5"},
        {"CP852 Polish", "CP852", "\x88\xa2" "d\xab", "\xc5\x82\xc3\xb3" "d\xc5\xba"},
        {"CP737 Greek", "CP737", "\x84\xa2\xa2", "\xce\x95\xce\xbb\xce\xbb"},
        {"CP857 Turkish", "CP857", "\xa7\x8d\x9f", "\xc4\x9f\xc4\xb1\xc5\x9f"},
        {"CP775 Baltic", "CP775", "\xd0\xd8", "\xc4\x85\xc5\xbe"},
        {"CP862 Hebrew", "CP862", "\x99\x8c", "\xd7\xa9\xd7\x9c"},
        // Double-byte code pages: a lead byte and a trail byte make one
        // character, and a trail byte may look like ASCII ("\\" in 0x83 0x5C).
        {"CP932 kanji", "CP932", "\x93\xfa\x96\x7b.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"CP932 trail byte 0x5C", "CP932", "\x83\x5c\x95\x5c", "\xe3\x82\xbd\xe8\xa1\xa8"},
        {"CP932 backslash alone", "CP932", "a\\b", "a\\b"},
        {"CP932 half-width katakana", "CP932", "\xb1", "\xef\xbd\xb1"},
        {"CP936 Simplified Chinese", "CP936", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"},
        {"CP949 Korean", "CP949", "\xc7\xd1\xb1\xdb", "\xed\x95\x9c\xea\xb8\x80"},
        {"CP950 Traditional Chinese", "CP950", "\xa4\xa4\xa4\xe5", "\xe4\xb8\xad\xe6\x96\x87"},
        // What the code page cannot map leaves the whole name as stored.
        {"CP932 unmapped byte", "CP932", "\x93\xfa\x80", "\x93\xfa\x80"},
        {"CP932 invalid trail byte", "CP932", "a\x81\x20" "b", "a\x81\x20" "b"},
        {"CP932 lead byte at the end", "CP932", "ab\x93", "ab\x93"},
        {"ASCII unchanged", "CP850", "plain/name.txt", "plain/name.txt"},
        {"empty charset name", "", "caf\x82", "caf\x82"},
        {"unknown charset name", "NO-SUCH-CHARSET", "caf\x82", "caf\x82"},
        {"invalid source sequence", "UTF-8", "ab\xff", "ab\xff"},
        {"empty text", "CP850", "", ""},
    };
    for (const ConvertCase &c : cases) {
        char text[4096];
        set_text(text, c.input);
        convert_charset(text, c.charset);
        EXPECT_EQ(std::string(text), c.expect) << c.what;
    }
}

TEST(ConvertCharset, ResultPaddedWithNul) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    char text[4096];
    set_text(text, "\x82");
    convert_charset(text, "CP850");
    EXPECT_EQ(std::string(text), "\xc3\xa9");
    // The one input byte becomes two, so index 2 is the first byte after the text. From there to
    // the end set_text had left 0x5A, which the conversion must have replaced.
    for (size_t k = 2; k < sizeof text; k++)
        ASSERT_EQ(text[k], '\0') << "byte " << k;
}

TEST(ConvertCharset, LengthLimit) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // 2047 two-byte results and one ASCII byte fill exactly 4095 bytes.
    std::string fits(2047, '\x82');
    fits += 'a';
    char text[4096];
    set_text(text, fits);
    convert_charset(text, "CP850");
    // 2047 x 2 + 1 = 4095 bytes of text, which leaves index 4095 for the NUL. The letter checked
    // next sits at 4094, the last usable place.
    EXPECT_EQ(std::strlen(text), 4095u);
    EXPECT_EQ(text[4094], 'a');

    // One more two-byte result does not fit: the text stays as stored.
    std::string too_long(2048, '\x82');
    // 2048 x 2 = 4096 bytes would fill the buffer and leave no place for the NUL, so the
    // conversion must be dropped as a whole and not cut.
    set_text(text, too_long);
    convert_charset(text, "CP850");
    EXPECT_EQ(std::string(text), too_long);

    // A buffer full to the last byte, without its NUL, is left alone.
    std::memset(text, '\x82', sizeof text);
    // With no NUL among the 4096 bytes, the length has to be searched for within the buffer; an
    // unbounded strlen would read past the array. The comparison below passes the size explicitly
    // for the same reason.
    convert_charset(text, "CP850");
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\x82'));
}

// The C locale has no form for the accented letter, so the name keeps its stored byte and gets no
// replacement character. The plain name shows that ASCII text still comes through under the same
// locale.
TEST(ConvertCharset, AsciiLocaleKeepsUnconvertible) {
    CtypeLocale locale("C");
    ASSERT_TRUE(locale.ok());
    char text[4096];
    set_text(text, "caf\x82");
    convert_charset(text, "CP850");
    EXPECT_EQ(std::string(text), "caf\x82");
    set_text(text, "plain");
    convert_charset(text, "CP850");
    EXPECT_EQ(std::string(text), "plain");
}

// --- decode_utf8 -------------------------------------------------------------

struct DecodeCase {
    const char *what;
    const char *bytes;
    // Counts code points, not bytes; -1 means the bytes are malformed, which differs from 0 for
    // empty text.
    long expect_count;
    uint32_t expect_first;  // checked when the count is positive
};

// Values come from joining the payload bits: e2 82 ac gives 0x2000 + 0x80 + 0x2C = 0x20AC, and in
// f8 88 80 80 80 the second byte gives 8 << 18 = 0x200000. The decoder accepts the old five- and
// six-byte forms, overlong forms and surrogates, so callers must not take a decoded value for a
// valid Unicode character.
static const DecodeCase decode_cases[] = {
    {"empty", "", 0, 0},
    {"ASCII", "abc", 3, 'a'},
    {"two-byte e acute", "\xc3\xa9", 1, 0xE9},
    {"three-byte euro", "\xe2\x82\xac", 1, 0x20AC},
    {"four-byte emoji", "\xf0\x9f\x98\x80", 1, 0x1F600},
    {"five-byte form", "\xf8\x88\x80\x80\x80", 1, 0x200000},
    {"six-byte maximum", "\xfd\xbf\xbf\xbf\xbf\xbf", 1, 0x7FFFFFFF},
    {"overlong NUL is a code point", "\xc0\x80", 1, 0},
    {"surrogate accepted", "\xed\xa0\x80", 1, 0xD800},
    {"lead then ASCII", "\xc3" "A", -1, 0},
    {"lone continuation byte", "a\x80", -1, 0},
    {"lead byte 0xFE", "\xfe", -1, 0},
    {"lead byte 0xFF", "\xff", -1, 0},
    {"sequence cut by the NUL", "\xe2\x82", -1, 0},
    {"mixed", "a\xc3\xa9z", 3, 'a'},
};

TEST(DecodeUtf8, Cases) {
    for (const DecodeCase &c : decode_cases) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.bytes);
        // With a null output and capacity 0 the call only counts, and it must report the same
        // number as the storing call below, malformed input included.
        EXPECT_EQ(decode_utf8(bytes, nullptr, 0), c.expect_count) << c.what;
        uint32_t out[8] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
        long count = decode_utf8(bytes, out, 8);
        EXPECT_EQ(count, c.expect_count) << c.what;
        if (count > 0) {
            EXPECT_EQ(out[0], c.expect_first) << c.what;
        }
        // The terminator is checked at out[count] and not by searching for the first 0, because an
        // overlong NUL decodes to a real code point 0: there count is 1 and both out[0] and out[1]
        // are 0.
        if (count >= 0) {
            EXPECT_EQ(out[count], 0u) << c.what << ": terminating 0 stored";
        }
    }
}

TEST(DecodeUtf8, CapacityBoundsStores) {
    const unsigned char *text = reinterpret_cast<const unsigned char *>("a\xc3\xa9z");
    uint32_t out[5] = {7, 7, 7, 7, 7};
    // The return value is the full count even when only two values were stored, and no terminator
    // is written then. A count equal to or above the capacity therefore tells the caller that the
    // output is incomplete or unterminated.
    EXPECT_EQ(decode_utf8(text, out, 2), 3);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0xE9u);
    EXPECT_EQ(out[2], 7u);  // beyond the capacity: untouched
    // Capacity 4 is the exact fit: three code points and the terminator. The fifth slot keeps its
    // 7 to show that nothing was stored beyond.
    EXPECT_EQ(decode_utf8(text, out, 4), 3);
    EXPECT_EQ(out[2], 'z');
    EXPECT_EQ(out[3], 0u);
    EXPECT_EQ(out[4], 7u);
}

// --- escape_code_point -------------------------------------------------------

TEST(EscapeCodePoint, Forms) {
    // The value alone picks the width: four digits after #U up to 0xFFFF, six after #L up to
    // 0xFFFFFF, eight after #L above that. The rows sit on both sides of these borders, where a
    // wrong comparison would change the prefix or the digit count.
    const struct {
        uint32_t value;
        const char *expect;
    } cases[] = {
        {0, "#U0000"},           {0xE9, "#U00e9"},         {0xFFFF, "#Uffff"},
        {0x10000, "#L010000"},   {0x1F600, "#L01f600"},    {0xFFFFFF, "#Lffffff"},
        {0x1000000, "#L01000000"}, {0x7FFFFFFF, "#L7fffffff"}, {0xFFFFFFFF, "#Lffffffff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(owned(escape_code_point(c.value)), c.expect) << std::hex << c.value;
}

// --- unicode_name_to_local ---------------------------------------------------

struct LocalNameCase {
    const char *what;
    const char *locale;
    const char *utf8;
    // Non-zero escapes non-ASCII characters even where the locale could show them; ASCII,
    // including the slash between directories, stays as it is.
    int escape_all;
    const char *expect;  // null: the conversion fails
};

static const LocalNameCase local_name_cases[] = {
    {"ASCII locale escapes e acute", "C", "caf\xc3\xa9", 0, "caf#U00e9"},
    {"ASCII locale escapes emoji", "C", "\xf0\x9f\x98\x80", 0, "#L01f600"},
    {"ASCII locale keeps ASCII", "C", "dir/file.txt", 0, "dir/file.txt"},
    {"UTF-8 locale keeps e acute", "C.UTF-8", "caf\xc3\xa9", 0, "caf\xc3\xa9"},
    {"UTF-8 locale, escape all", "C.UTF-8", "caf\xc3\xa9/\xe2\x82\xac", 1, "caf#U00e9/#U20ac"},
    {"escape all keeps ASCII", "C.UTF-8", "plain", 1, "plain"},
    {"empty name", "C", "", 0, ""},
    {"invalid UTF-8", "C.UTF-8", "ab\xc3", 0, nullptr},
};

TEST(UnicodeNameToLocal, Cases) {
    for (const LocalNameCase &c : local_name_cases) {
        start_capture();  // before the locale: start-up sets LC_CTYPE itself
        CtypeLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        char *result = unicode_name_to_local(c.utf8, c.escape_all);
        // Null stands for malformed UTF-8 only in this table; an empty name must give an allocated
        // empty string. The message check below applies to failures too: the null is the sole
        // sign, and nothing is printed.
        if (c.expect == nullptr) {
            EXPECT_EQ(result, nullptr) << c.what;
        } else {
            EXPECT_EQ(owned(result), c.expect) << c.what;
        }
        EXPECT_EQ(captured_messages, "") << c.what;
    }
}

TEST(UnicodeNameToLocal, OverlongEscapeIsCutWithWarning) {
    start_capture();
    CtypeLocale locale("C");
    ASSERT_TRUE(locale.ok());
    // One five-byte character: room for 8 bytes, its escape needs 10.
    EXPECT_EQ(owned(unicode_name_to_local("\xf9\x80\x80\x80\x80", 0)), "#L010000");
    EXPECT_EQ(captured_messages, "warning:  filename too long (P1) -- truncating.\n");
    EXPECT_EQ(captured_flags, 0x401u);

    // The same bound holds when every character is escaped, and for bytes
    // that follow once the room is used up.
    captured_messages.clear();
    // Three characters give 3 x 8 = 24 bytes of room, while the escape and two letters need only
    // 12. The room is shared by the whole name, so short characters make up for a long one and no
    // warning appears.
    EXPECT_EQ(owned(unicode_name_to_local("\xf9\x80\x80\x80\x80" "ab", 1)), "#L01000000ab");
    EXPECT_EQ(captured_messages, "");
    captured_messages.clear();
    // Eleven 10-byte escapes and three letters: 113 bytes for a room of
    // 14 x 8 = 112, so the last letter is cut.
    std::string many;
    for (int k = 0; k < 11; k++)
        many += "\xf9\x80\x80\x80\x80";
    many += "xyz";
    std::string result = owned(unicode_name_to_local(many.c_str(), 1));
    EXPECT_EQ(result.size(), 112u);
    EXPECT_EQ(result.substr(0, 20), "#L01000000#L01000000");
    EXPECT_EQ(result.substr(110), "xy");
    EXPECT_EQ(captured_messages, "warning:  filename too long (P1) -- truncating.\n");
}

// --- filter_name_for_display -------------------------------------------------

struct FilterCase {
    const char *what;
    const char *locale;  // LC_CTYPE of the case
    std::string name;
    // The size handed to the filter, counting the NUL, and not the size of the array behind it.
    size_t size;
    std::string expect;
};

TEST(FilterNameForDisplay, Cases) {
    // In the small sizes, text of up to size - 2 bytes is shown whole; longer text keeps at most
    // size - 4 bytes and gets "...". For size 8, "abcdef" fits, while "abcdefg" becomes "abcd...",
    // 7 bytes and the NUL. A caret pair may be split at the cut, giving "abc^...", but a bracketed
    // form or a multi-byte letter is dropped whole, giving "abc...", so no broken character
    // reaches the screen.
    const FilterCase cases[] = {
        {"plain", "C", "dir/file.txt", 64, "dir/file.txt"},
        {"newline", "C", "a\nb", 64, "a^Jb"},
        {"tab", "C", "a\tb", 64, "a^Ib"},
        {"escape", "C", "\x1b[31m", 64, "^[[31m"},
        {"byte 0x01 and 0x1f", "C", "\x01\x1f", 64, "^A^_"},
        {"DEL", "C", "a\x7f", 64, "a^?"},
        {"ASCII locale: 0x80-0x9F shown, letters from 0xA0 kept", "C", "\xc3\xa9\xc2\x9b\x80\xff", 64,
         "\xc3\xa9\xc2<9B><80>\xff"},
        {"UTF-8: letters kept", "C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 64,
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"UTF-8: the one-character CSI", "C.UTF-8", "evil.sh\xc2\x9b" "2K\xc2\x9b" "1A", 64,
         "evil.sh<9B>2K<9B>1A"},
        {"UTF-8: first and last C1", "C.UTF-8", "\xc2\x80\xc2\x9f\xc2\xa0", 64, "<80><9F>\xc2\xa0"},
        {"UTF-8: line separator", "C.UTF-8", "a\xe2\x80\xa8" "b", 64, "a<U+2028>b"},
        {"UTF-8: invalid bytes", "C.UTF-8", "\xff\xfe\x9b", 64, "<FF><FE><9B>"},
        {"UTF-8: overlong ESC", "C.UTF-8", "\xc0\x9b[2J", 64, "<C0><9B>[2J"},
        {"UTF-8: sequence cut by the end", "C.UTF-8", "a\xe2\x82", 64, "a<E2><82>"},
        {"UTF-8: Latin-1 letter", "C.UTF-8", "caf\xe9.txt", 64, "caf<E9>.txt"},
        {"empty", "C", "", 64, ""},
        {"ten letters in 8 bytes", "C", "abcdefghij", 8, "abcd..."},
        {"six letters fit in 8", "C", "abcdef", 8, "abcdef"},
        {"seven letters do not", "C", "abcdefg", 8, "abcd..."},
        {"caret pair at the limit", "C", "abcd\x01", 8, "abcd^A"},
        {"caret pair past the limit", "C", "abcde\x01", 8, "abcd..."},
        {"caret pair before the limit", "C", "abc\x01" "d", 8, "abc^Ad"},
        {"caret pair stepping over the mark", "C", "abc\x01" "de", 8, "abc^..."},
        {"C1 form that fits exactly", "C.UTF-8", "ab\xc2\x9b", 8, "ab<9B>"},
        {"C1 form too long to fit", "C.UTF-8", "abc\xc2\x9b", 8, "abc..."},
        {"C1 form across the mark", "C.UTF-8", "ab\xc2\x9b" "cd", 8, "ab..."},
        {"two-byte letter across the mark", "C.UTF-8", "abc\xc3\xa9" "de", 8, "abc..."},
        {"size 4", "C", "abcdef", 4, "..."},
        {"size 4, short name", "C", "ab", 4, "ab"},
        {"size 3", "C", "abcdef", 3, ".."},
        {"size 1", "C", "abcdef", 1, ""},
    };
    for (const FilterCase &c : cases) {
        CtypeLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        char out[80];
        // The array is larger than the largest size in the table, 64, so the marks behind the
        // given size reveal an overrun without the test writing outside its own memory.
        std::memset(out, '#', sizeof out);
        char *result = filter_name_for_display(c.name.c_str(), out, c.size);
        EXPECT_EQ(result, out) << c.what;
        EXPECT_EQ(std::string(out), c.expect) << c.what;
        for (size_t k = c.size; k < sizeof out; k++)
            ASSERT_EQ(out[k], '#') << c.what << ": wrote past the buffer at " << k;
    }
}

// The listings keep four bytes of room for every byte of a name (and two
// for the end): the longest forms of every kind fit it in full.
TEST(FilterNameForDisplay, WorstNamesFitFourBytesPerByte) {
    struct WorstCase {
        const char *what;
        const char *locale;
        std::string unit;
        std::string form;
    };
    // The steepest growth is one byte to four, for a lone 0x9B or 0xFF. The line separator has the
    // longest form, 8 bytes, but takes three bytes of input, so it grows less than threefold.
    const WorstCase cases[] = {
        {"caret pairs", "C", "\x1b", "^["},
        {"C1 bytes of the ASCII locale", "C", "\x9b", "<9B>"},
        {"C1 in UTF-8", "C.UTF-8", "\xc2\x9b", "<9B>"},
        {"invalid UTF-8 bytes", "C.UTF-8", "\xff", "<FF>"},
        {"line separators", "C.UTF-8", "\xe2\x80\xa8", "<U+2028>"},
    };
    constexpr size_t NAME_BYTES = 4095;
    // At four bytes for one, 4095 bytes of 0xFF need 16380 bytes. The 2 more matter because the
    // filter shows text whole only up to size - 2; with room for just the NUL, the longest name
    // would end in "...".
    constexpr size_t ROOM = VISIBLE_FORM_EXPANSION * NAME_BYTES + 2;
    static char out[ROOM];
    for (const WorstCase &c : cases) {
        CtypeLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        std::string name, expect;
        // Adds whole units only, since a unit cut at the limit would be shown in another form. The
        // three-byte unit fits 1365 times and fills the 4095 bytes exactly; the two-byte unit fits
        // 2047 times and leaves one byte unused.
        while (name.size() + c.unit.size() <= NAME_BYTES) {
            name += c.unit;
            expect += c.form;
        }
        filter_name_for_display(name.c_str(), out, ROOM);
        EXPECT_EQ(std::string(out), expect) << c.what;
    }
}

TEST(FilterNameForDisplay, LongNameOfControlBytes) {
    // Every byte doubles; the output must stay within its buffer.
    std::string name(5000, '\x01');
    // The 16 bytes beyond the size passed to the filter are a guard zone, checked at the end of
    // the test.
    static char out[4096 + 16];
    std::memset(out, '#', sizeof out);
    filter_name_for_display(name.c_str(), out, 4096);
    std::string shown(out);
    // The full form would take 10000 bytes. The cut keeps 4092, which is 2046 complete caret
    // pairs, and the three dots bring it to 4095, with the NUL in the last byte.
    EXPECT_EQ(shown.size(), 4095u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(shown.substr(0, 4), "^A^A");
    for (size_t k = 4096; k < sizeof out; k++)
        ASSERT_EQ(out[k], '#');
}
