// names.h: entry names and comments: character sets, UTF-8 and display
// filtering.
#pragma once

#include <cstddef>
#include <cstdint>

struct EntryInfo;

// Copies into oem_charset the archive character set that pairs with the
// locale's codeset (compared ignoring case); no match leaves it empty.  For
// a UTF-8 codeset the set follows the locale's name (LC_CTYPE, such as
// "de_DE.UTF-8"), as utf8_locale_oem_charset gives it.
void set_default_oem_charset(const char *codeset, const char *locale_name);
// The DOS code page assumed for archives in the UTF-8 locale locale_name:
// the OEM code page of its language and territory, else "CP437".
const char *utf8_locale_oem_charset(const char *locale_name);

// Returns oem_charset or iso_charset for the entry's text; from_local_header
// is 1 for a name read from a local header.
const char *choose_archive_charset(const EntryInfo *entry, int from_local_header);
// Converts a NUL-terminated text in place from charset to the locale's
// codeset; the buffer must hold 4096 bytes.  Any failure leaves it as it was.
void convert_charset(char *text, const char *charset);
// Closes the converter convert_charset keeps between calls.
void release_charset_converter();
// Number of code points before the NUL, or -1 for invalid UTF-8; stores at
// most capacity values (with the terminating 0 when it fits) when out is set.
long decode_utf8(const unsigned char *text, uint32_t *out, size_t capacity);
// A new "#Uxxxx" / "#Lxxxxxx" / "#Lxxxxxxxx" text; the caller frees it.
char *escape_code_point(uint32_t code_point);
// A new text in the locale's multibyte encoding, or null on invalid UTF-8 or
// lack of memory; the caller frees it.
char *unicode_name_to_local(const char *utf8_name, int escape_all);
// Room for one visible form (visible_form).
constexpr size_t VISIBLE_FORM_SIZE = 64;
// A display form is at most this many bytes for each byte it shows.
constexpr size_t VISIBLE_FORM_EXPANSION = 4;
// The character that starts text (left bytes, at least 1) as it may reach
// the terminal: itself when it is no control in the locale's character
// set, else its visible form (^[ and ^? for C0 and DEL, <9B> for C1 and
// for a byte that starts no valid character, <U+2028> for other controls).
// Writes the form into form (VISIBLE_FORM_SIZE bytes, not NUL-terminated),
// the bytes it covers into *used, and returns the form's length.
size_t visible_form(const unsigned char *text, size_t left, char *form, size_t *used);
// Copies name into out (size bytes) with every control character in its
// visible form, cut with "..." when too long.
char *filter_name_for_display(const char *name, char *out, size_t size);
