// names.cpp: entry names and comments for the local system: the archive
// character set of an entry, conversion through iconv, UTF-8 decoding with
// visible escapes (PKWARE APPNOTE 4.4.4 bit 11 and 4.6.9 Unicode path extra
// field), and the visible forms through which every name and comment
// reaches the terminal without a control in it.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>

#include "archive/names.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "console/console.h"

// Room of every converted text: the size of entry_name.
constexpr size_t CONVERT_AREA_SIZE = 4096;

// choose_archive_charset: the character set of an entry's name or comment.
// FAT, HPFS and NTFS hosts write the OEM code page, except that some Windows
// archivers (version-made-by 2.5, 2.6 and 4.0) store ISO names and say so by
// Unix attributes; their local headers are taken as ISO in any case.
// Untrusted: host_system and host_version come from the archive.
const char *choose_archive_charset(const EntryInfo *entry, int from_local_header) {
    if (entry->host_system == HOST_FAT) {
        uint8_t version = entry->host_version;
        bool iso_writer = version == 25 || version == 26 || version == 40;
        if (iso_writer && (from_local_header || entry->unix_attributes))
            return iso_charset;
        return oem_charset;
    }
    if (entry->host_system == HOST_HPFS || entry->host_system == HOST_NTFS)
        return oem_charset;
    return iso_charset;
}

// convert_charset: converts text in place from charset to the locale's
// codeset.  text must have room for 4096 bytes.  An empty or unknown charset
// name, an unconvertible byte or a result longer than 4095 bytes leave the
// text as it was; nothing is ever reported.
// The converter of the last character set asked for.  Every name of an
// archive usually comes from the same set, and opening a converter costs far
// more than converting a name, so it is kept until another set is asked for
// or the run ends.  Set names come from oem_charset and iso_charset, which
// always fit the key.
static iconv_t cached_converter = reinterpret_cast<iconv_t>(-1);
static char cached_charset[CHARSET_NAME_SIZE];
static char cached_codeset[64];  // the locale's codeset it converts to

// charset_converter: a converter from charset to the locale's codeset, reset
// to its initial shift state, or (iconv_t)-1 when there is none.
static iconv_t charset_converter(const char *charset) {
    const char *codeset = nl_langinfo(CODESET);
    if (cached_converter != reinterpret_cast<iconv_t>(-1) &&
        std::strcmp(cached_charset, charset) == 0 && std::strcmp(cached_codeset, codeset) == 0) {
        iconv(cached_converter, nullptr, nullptr, nullptr, nullptr);
        return cached_converter;
    }
    release_charset_converter();
    if (std::strlen(charset) >= sizeof cached_charset || std::strlen(codeset) >= sizeof cached_codeset)
        return reinterpret_cast<iconv_t>(-1);
    cached_converter = iconv_open(codeset, charset);
    if (cached_converter != reinterpret_cast<iconv_t>(-1)) {
        std::strcpy(cached_charset, charset);
        std::strcpy(cached_codeset, codeset);
    }
    return cached_converter;
}

void release_charset_converter() {
    if (cached_converter != reinterpret_cast<iconv_t>(-1))
        iconv_close(cached_converter);
    cached_converter = reinterpret_cast<iconv_t>(-1);
    cached_charset[0] = '\0';
}

void convert_charset(char *text, const char *charset) {
    if (charset == nullptr || charset[0] == '\0')
        return;
    // A text that fills its whole buffer has no terminator to convert up to.
    size_t text_length = strnlen(text, CONVERT_AREA_SIZE);
    if (text_length == CONVERT_AREA_SIZE)
        return;
    iconv_t converter = charset_converter(charset);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return;

    char area[CONVERT_AREA_SIZE];
    std::memset(area, 0, sizeof area);
    char *in = text;
    size_t in_left = text_length;
    char *out = area;
    size_t out_left = CONVERT_AREA_SIZE - 1;  // the last byte stays NUL

    bool ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) &&
              in_left == 0;
    // A stateful target set may still owe its closing shift sequence.
    if (ok)
        ok = iconv(converter, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
    if (ok)
        std::memcpy(text, area, CONVERT_AREA_SIZE);
}

// Length of the UTF-8 sequence a lead byte opens, 0 for a byte that cannot
// start one (a continuation byte, 0xFE or 0xFF).
static int utf8_sequence_length(unsigned lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    if (lead < 0xFE)
        return 6;
    return 0;
}

// decode_utf8: counts (and, with out, stores) the code points of a NUL-
// terminated UTF-8 text.  Returns the count before the NUL, or -1 for an
// invalid lead or continuation byte (a NUL inside a sequence included).
// Sequences of up to six bytes, overlong forms and surrogates are accepted.
// At most capacity values are stored, the terminating 0 among them when it
// fits.  Untrusted: text.
long decode_utf8(const unsigned char *text, uint32_t *out, size_t capacity) {
    long count = 0;
    size_t stored = 0;
    const unsigned char *p = text;
    for (;;) {
        unsigned lead = *p++;
        int length = utf8_sequence_length(lead);
        if (length == 0)
            return -1;
        // The lead byte gives its low bits, each continuation byte 6 more.
        uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
        for (int k = 1; k < length; k++) {
            unsigned next = *p++;
            // A continuation byte is 10xxxxxx; this also rejects the NUL.
            if ((next & 0xC0u) != 0x80u)
                return -1;
            value = (value << 6) | (next & 0x3Fu);
        }
        if (out != nullptr && stored < capacity)
            out[stored++] = value;
        if (value == 0 && length == 1)
            return count;
        count++;
    }
}

// escape_code_point: a new text "#U" and 4 hex digits for values of up to
// 16 bits, else "#L" and 6 or 8 digits, one pair per significant byte.
// Returns null when memory is short; the caller frees the text.
char *escape_code_point(uint32_t code_point) {
    unsigned char bytes[4];
    int byte_count = 0;
    uint32_t rest = code_point;
    do {
        bytes[byte_count++] = static_cast<unsigned char>(rest & 0xFFu);
        rest >>= 8;
    } while (rest != 0);

    char *text = static_cast<char *>(std::malloc(2 + 8 + 1));
    if (text == nullptr)
        return nullptr;
    if (byte_count <= 2) {
        unsigned high = byte_count == 2 ? bytes[1] : 0;
        std::snprintf(text, 11, "#U%02x%02x", high, static_cast<unsigned>(bytes[0]));
        return text;
    }
    char *p = text;
    *p++ = '#';
    *p++ = 'L';
    for (int k = byte_count - 1; k >= 0; k--, p += 2)
        std::snprintf(p, 3, "%02x", static_cast<unsigned>(bytes[k]));
    *p = '\0';
    return text;
}

// Output under construction of unicode_name_to_local: a block of
// capacity + 1 bytes of which length are used.
struct LocalName {
    char *text;
    size_t length;
    size_t capacity;
};

static const char NAME_TRUNCATED[] = "warning:  filename too long (P1) -- truncating.\n";

// append_bounded: appends up to n bytes, cut to the room left; a cut is
// reported with the truncation warning.
static void append_bounded(LocalName *name, const char *bytes, size_t n) {
    size_t room = name->capacity - name->length;
    if (n > room) {
        n = room;
        show_text(MSG_ERROR | MSG_TO_STDERR, NAME_TRUNCATED);
    }
    std::memcpy(name->text + name->length, bytes, n);
    name->length += n;
    name->text[name->length] = '\0';
}

// append_escape: appends the escape of code_point.  Returns false when
// memory is short.
static bool append_escape(LocalName *name, uint32_t code_point) {
    char *escape = escape_code_point(code_point);
    if (escape == nullptr)
        return false;
    append_bounded(name, escape, std::strlen(escape));
    std::free(escape);
    return true;
}

// unicode_name_to_local: converts a UTF-8 name to a new text in the locale's
// multibyte encoding.  A character without a local form becomes its escape;
// with escape_all every character but plain ASCII does.  The output has room
// for max(MB_CUR_MAX, 8) bytes per character; what would not fit is cut with
// a warning.  Returns null for invalid UTF-8 or lack of memory (nothing is
// reported here); the caller frees the text.  Untrusted: utf8_name.
char *unicode_name_to_local(const char *utf8_name, int escape_all) {
    const unsigned char *utf8 = reinterpret_cast<const unsigned char *>(utf8_name);
    long count = decode_utf8(utf8, nullptr, 0);
    if (count < 0)
        return nullptr;
    size_t points_size = static_cast<size_t>(count) + 1;
    uint32_t *points = static_cast<uint32_t *>(std::malloc(points_size * sizeof(uint32_t)));
    if (points == nullptr)
        return nullptr;
    decode_utf8(utf8, points, points_size);

    size_t per_char = MB_CUR_MAX > 8 ? MB_CUR_MAX : 8;
    if (static_cast<size_t>(count) > (SIZE_MAX - 1) / per_char) {
        std::free(points);
        return nullptr;
    }
    LocalName name;
    name.capacity = static_cast<size_t>(count) * per_char;
    name.length = 0;
    name.text = static_cast<char *>(std::malloc(name.capacity + 1));
    if (name.text == nullptr) {
        std::free(points);
        return nullptr;
    }
    name.text[0] = '\0';

    bool ok = true;
    // Start from the initial shift state (the result only says whether the
    // encoding has states at all).
    (void)wctomb(nullptr, 0);
    char local[MB_LEN_MAX];
    for (long k = 0; k < count && ok; k++) {
        uint32_t point = points[k];
        // wchar_t holds 31-bit values on this platform; larger ones (which
        // six-byte sequences cannot produce) have no local form anyway.
        int n = point <= 0x7FFFFFFFu ? wctomb(local, static_cast<wchar_t>(point)) : -1;
        if (escape_all) {
            if (n == 1 && static_cast<unsigned char>(local[0]) < 0x80)
                append_bounded(&name, local, 1);
            else
                ok = append_escape(&name, point);
        } else if (n > 0) {
            append_bounded(&name, local, static_cast<size_t>(n));
        } else {
            ok = append_escape(&name, point);
        }
    }
    std::free(points);
    if (!ok) {
        std::free(name.text);
        return nullptr;
    }

    char *result = static_cast<char *>(std::malloc(name.length + 1));
    if (result != nullptr)
        std::memcpy(result, name.text, name.length + 1);
    std::free(name.text);
    return result;
}

// ---- What reaches the terminal ----
//
// No byte of an archive or of a file name reaches the screen as a control:
// a terminal acts on C0 controls and DEL, on the C1 controls U+0080 to
// U+009F (U+009B alone opens a control sequence, as ESC [ does), and a
// UTF-8 terminal on C1 controls in UTF-8 form.  So every character of such
// a text is shown as it is only when it is no control in the locale's
// character set; otherwise it shows in a visible form:
//   - C0 controls and DEL in caret form: ^A .. ^_ (ESC is ^[), DEL is ^?;
//   - C1 controls by their value in hexadecimal between angle brackets,
//     <80> .. <9F>, whatever the encoding they came in;
//   - other control characters (the line and paragraph separators
//     U+2028 and U+2029) as <U+2028>;
//   - in a multibyte locale, a byte that does not start a valid character
//     (invalid or cut UTF-8) as its value, <E9>, so that no terminal can
//     read a control out of a malformed sequence.
// Which bytes are controls depends on the locale's character set, as
// LC_CTYPE classifies them:
//   - a multibyte locale (UTF-8 and the like): the text is decoded with
//     mbrtowc and a character is a control when iswcntrl says so or its
//     value lies in U+0080 .. U+009F;
//   - a single-byte locale: a byte from 0x80 on is a control when iscntrl
//     says so (0x80 .. 0x9F of the ISO-8859 sets), printable when isprint
//     says so (KOI8-R's or CP1252's letters and signs in that range); a
//     byte the locale does not classify at all (every byte from 0x80 on in
//     the C locale, the holes of CP1252) is taken for a C1 control when it
//     lies in 0x80 .. 0x9F, since the terminal may read it as one, and is
//     copied as before otherwise.
// Every visible form is printable ASCII and at most four bytes per byte it
// stands for.

constexpr size_t VISIBLE_BYTE_FORM = 4;  // "<9B>"

static size_t byte_form(unsigned char c, char *form) {
    static const char HEX[] = "0123456789ABCDEF";
    form[0] = '<';
    form[1] = HEX[c >> 4];
    form[2] = HEX[c & 0x0Fu];
    form[3] = '>';
    return VISIBLE_BYTE_FORM;
}

// control_form: the visible form of control character value, which stood
// in `used` bytes at bytes.  Returns its length (at most 4 * used).
static size_t control_form(uint32_t value, const unsigned char *bytes, size_t used, char *form) {
    if (value < 0x20 || value == 0x7F) {
        form[0] = '^';
        form[1] = static_cast<char>(value == 0x7F ? '?' : value + 0x40);
        return 2;
    }
    if (value <= 0xFF)
        return byte_form(static_cast<unsigned char>(value), form);
    char text[16];
    int length = std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(value));
    if (length > 0 && static_cast<size_t>(length) <= VISIBLE_BYTE_FORM * used) {
        std::memcpy(form, text, static_cast<size_t>(length));
        return static_cast<size_t>(length);
    }
    // A short character with a long value shows byte by byte instead, so
    // that no form is longer than four bytes per byte.
    size_t length_out = 0;
    for (size_t k = 0; k < used; k++)
        length_out += byte_form(bytes[k], form + length_out);
    return length_out;
}

// visible_form: the form in which the character at text reaches the
// terminal (see names.h).  Untrusted: text, of which left bytes may be
// read.
size_t visible_form(const unsigned char *text, size_t left, char *form, size_t *used) {
    unsigned char c = text[0];
    *used = 1;
    if (c < 0x20 || c == 0x7F)
        return control_form(c, text, 1, form);
    if (c < 0x80) {
        form[0] = static_cast<char>(c);
        return 1;
    }
    if (MB_CUR_MAX == 1) {
        bool control = std::iscntrl(c) || (!std::isprint(c) && c <= 0x9F);
        if (control)
            return byte_form(c, form);
        form[0] = static_cast<char>(c);
        return 1;
    }
    mbstate_t state;
    std::memset(&state, 0, sizeof state);
    wchar_t wide = 0;
    size_t length = std::mbrtowc(&wide, reinterpret_cast<const char *>(text), left, &state);
    // Invalid (-1), cut short (-2) or a NUL inside the sequence (0): the
    // byte alone is shown and the next one starts afresh.
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0)
        return byte_form(c, form);
    *used = length;
    uint32_t value = static_cast<uint32_t>(wide);
    if (std::iswcntrl(static_cast<wint_t>(wide)) || (value >= 0x80 && value <= 0x9F))
        return control_form(value, text, length, form);
    std::memcpy(form, text, length);
    return length;
}

// filter_name_for_display: copies name into out (size bytes) with every
// control character in its visible form (see above).  A form of n bytes is
// written only while it ends at least two bytes before the end of out;
// the first that does not fit stops the copy and "..." with the NUL is
// written where the position first reached size - 4 (or, when a character
// of more than one byte or a visible form other than a caret pair lies
// across that position, where that character begins, so that no
// character is cut in two; or where the copy stopped, when that is
// before).  Returns out.  Untrusted: name.
char *filter_name_for_display(const char *name, char *out, size_t size) {
    if (size == 0)
        return out;
    // Positions are kept signed so that buffers of under four bytes follow
    // the same rules: a form of n bytes is written from a position of at
    // most size - 2 - n, so that "..." and the NUL always fit from size - 4
    // on (a caret pair from at most size - 4, a plain byte from size - 3).
    const long limit = static_cast<long>(size > LONG_MAX ? LONG_MAX : size) - 4;
    long position = 0;
    long cut = limit;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *end = nullptr;  // found at the first byte that needs it
    for (;;) {
        // A run of printable ASCII (nearly every name is one) is found
        // first and copied at once, as far as plain bytes may go (up to
        // position limit + 1).
        const unsigned char *run_start = p;
        while (static_cast<unsigned char>(*p - 0x20) < 0x5F)
            p++;
        size_t run_bytes = static_cast<size_t>(p - run_start);
        if (run_bytes > 0) {
            long room = limit + 2 - position;
            if (static_cast<long>(run_bytes) > room) {
                if (room < 0)
                    room = 0;
                std::memcpy(out + position, run_start, static_cast<size_t>(room));
                position += room;
                p = run_start + room;  // the first byte that did not fit
                break;
            }
            std::memcpy(out + position, run_start, run_bytes);
            position += static_cast<long>(run_bytes);
        }
        if (*p == '\0')
            break;
        if (end == nullptr)
            end = p + std::strlen(reinterpret_cast<const char *>(p));
        char form[VISIBLE_FORM_SIZE];
        size_t used = 0;
        long length = static_cast<long>(visible_form(p, static_cast<size_t>(end - p), form, &used));
        if (position > limit + 2 - length)
            break;
        bool caret_pair = length == 2 && form[0] == '^' && used == 1;
        if (!caret_pair && position < limit && position + length > limit)
            cut = position;
        std::memcpy(out + position, form, static_cast<size_t>(length));
        position += length;
        p += used;
    }
    if (*p == '\0') {
        out[position] = '\0';
        return out;
    }
    // The ellipsis goes where the limit was reached: at size - 4 (a caret
    // pair that stepped over that position loses its second byte), where a
    // longer character across it begins, or where a form too long to fit
    // would have begun before it.  A buffer of under four bytes gets as
    // many dots as fit.
    if (position < cut)
        cut = position;
    size_t at = cut > 0 ? static_cast<size_t>(cut) : 0;
    size_t dots = size - 1 - at < 3 ? size - 1 - at : 3;
    std::memset(out + at, '.', dots);
    out[at + dots] = '\0';
    return out;
}
