// ortview.h: the pieces of the Ortview personality shared by its files:
// the gathered listing text, the host and method tables, the attribute
// texts, the one-line format, the verbose report and its extra-field walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/run_state.h"

// ---- Gathered listing text (ortview_text.cpp) ----
//
// Ortview prints a million entry lines or reports as fast as the reader
// delivers them, so its text is gathered in run.listing_text and handed to
// the message printer in large pieces; the extractor's listings gather
// their entry lines the same way when standard output is not a terminal.
// While a pass runs, message_hook is a small wrapper that hands over the
// gathered text first, so that every other message (warnings of the
// readers, comments, errors, questions) still appears in order with the
// listing.

// Installs the wrapper; the pass must end with listing_text_end.
void listing_text_begin();
// Hands over what is gathered and puts back the hook of before.
void listing_text_end();
// Hands over what is gathered now.
void listing_text_flush();
// Appends formatted text (a piece longer than the whole buffer is cut).
void listing_add(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends length bytes of text, in as many pieces as it takes.
void listing_add_bytes(const char *text, size_t length);
// Appends a NUL-terminated text.
void listing_add_text(const char *text);
// Appends entry_name with control characters in their visible form, and
// "\n".
void listing_add_entry_name();

// ---- Tables (ortview_tables.cpp) ----

// Three-letter host abbreviation of the one-line formats (host 0 to 31;
// host_system is clamped to 31).
const char *host_abbreviation(unsigned host);
// Name of the host in the verbose report, or null for a host without one.
const char *host_name(unsigned host);


// The method the data are compressed with: the AES block's actual method
// for an AES entry (method 99 with a block), else the header's method.
unsigned shown_method();
// The bytes of the current entry's compressed size that are not its data:
// the 12-byte header of traditional encryption, or an AES entry's salt,
// verifier and authentication code; 0 for an entry that is not encrypted.
uint64_t encryption_overhead();
// Four-character method code of the one-line formats into out (at least 5
// bytes) for method with the general-purpose flags of the current entry.
void method_code(unsigned method, unsigned general_flags, char *out);
// Description of a method in the verbose report; unknown numbers use
// scratch (at least 16 bytes).
const char *method_description(unsigned method, char *scratch);
// AES key length in bits by strength (0 for an unknown strength).
unsigned aes_key_bits(unsigned strength);

// ---- Attribute texts (ortview_attributes.cpp) ----

// The attribute field of the one-line formats of the current entry into
// out (at least 20 bytes): 15 characters with the version from position
// 12 (16 for versions of 10.0 and above).
void attribute_field(char *out);
// ls-style form of a Unix mode into out (11 bytes).
void unix_mode_text(unsigned mode, char *out);
// Amiga type and protection bits into out (10 bytes).
void amiga_mode_text(unsigned mode, char *out);
// VMS protection "(owner,group,world)" into out (at least 20 bytes).
void vms_protection_text(unsigned mode, char *out);
// Theos type and attribute letters into out (at least 21 bytes).
void theos_attribute_text(unsigned mode, char *out);

// ---- The entry forms ----

// One line of the current entry at listing_format 3, 4 or 5; RC_OK.
int ortview_entry_line();
// The verbose report of the current entry.  *expected_end is the end of
// the previous entry's data (0: no check), updated for the next entry;
// extra_result is the result of reading the extra field.  Returns the
// comment display's result, extra_result when it is above RC_WARN, or
// RC_ERR when the extra field is missing.
int ortview_entry_report(uint64_t *expected_end, int extra_result);
// The description of every block of the central extra field (the report's
// extra-field section), updating *expected_end for local blocks that
// differ from their central form.
void report_extra_blocks(const unsigned char *extra, unsigned length, uint64_t *expected_end);
// ".\n    The associated file has type code ..." of 8 bytes (type, creator).
void show_mac_type_creator(const unsigned char *codes);
