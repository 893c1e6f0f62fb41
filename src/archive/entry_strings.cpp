// entry_strings.cpp: the variable-length fields of central and local
// headers and the archive comment: names, extra fields and comments are
// read, shown or skipped here (PKWARE APPNOTE 4.3.7, 4.3.12, 4.3.16).
//
// full_name holds the whole stored name of the entry (up to 65,535 bytes)
// and only ever grows; entry_name holds the name as used (at most 4,095
// bytes, converted to the local character set, lower-cased for -L, or taken
// from the Unicode name).  extra_field is allocated for each extra field
// read, with exactly the field's size.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/names.h"
#include "console/console.h"

static const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;
static const unsigned NAME_LIMIT = ENTRY_NAME_SIZE - 1;   // 4,095 bytes
static const unsigned DISPLAY_BLOCK_SIZE = 65536;         // output_buffer minus the NUL
// The printed part of message_buffer is handed on before it could pass
// 65,535 bytes with the next visible form (one byte stays for the
// printer's newline).
static const size_t MESSAGE_FLUSH_LEVEL = 65535 - VISIBLE_FORM_SIZE;
static const unsigned char CTRL_S = 0x13;
static const char PAUSE_PROMPT[] = "--- Press `Q' to quit, or any other key to continue ---";

// skip_string: moves the input past length bytes.  The seek's result is not
// examined: a field past the end shows up at the next read.
static int skip_string(unsigned length) {
    seek_archive(static_cast<off64>(static_cast<uint64_t>(current_logical_offset()) + length));
    return RC_OK;
}

// remove_carriage_returns: drops every CR from the NUL-terminated block of
// at most length bytes; returns the new length (the block stays
// NUL-terminated).
static size_t remove_carriage_returns(unsigned char *block, size_t length) {
    size_t kept = 0;
    for (size_t i = 0; i < length && block[i] != 0; i++) {
        if (block[i] != '\r')
            block[kept++] = block[i];
    }
    block[kept] = 0;
    return kept;
}

static void print_messages(size_t length) { run.message_hook(&run, work.message_buffer, length, 0); }

// show_text_block: prints a block of comment text through message_buffer.
// Newlines and tabs pass (carriage returns are gone already); every other
// control shows in its visible form (names.h: ESC as "^[", U+009B as
// "<9B>"), except Ctrl-S, which prints what came before and pauses (only
// while extracting, where the comment would otherwise scroll away), taking
// a directly following LF with it.  Untrusted: block.
static void show_text_block(const unsigned char *block, size_t length) {
    unsigned char *out = work.message_buffer;
    size_t pos = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = block[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            out[pos++] = c;
        } else if (c == CTRL_S) {
            if (i + 1 < length && block[i + 1] == '\n') {
                out[pos++] = '\n';
                i++;
            }
            print_messages(pos);
            pos = 0;
            if (run.extracting)
                run.pause_hook(&run, PAUSE_PROMPT, 0);
        } else {
            size_t used = 1;
            pos += visible_form(block + i, length - i, reinterpret_cast<char *>(out + pos), &used);
            i += used - 1;
        }
        // No step adds more than VISIBLE_FORM_SIZE bytes, so the buffer
        // never holds more than 65,535 bytes and keeps one for the
        // printer's newline.
        if (pos > MESSAGE_FLUSH_LEVEL) {
            print_messages(pos);
            pos = 0;
        }
    }
    print_messages(pos);
}

// display_string: reads length bytes of comment text in blocks of up to
// 64 KiB and prints them, converted from the entry's character set when
// converted is set, ending with a line break.  RC_OK, or RC_EOF when the
// archive ended before the whole text was read.
static int display_string(unsigned length, bool converted) {
    unsigned char *block = work.output_buffer;
    unsigned remaining = length;
    while (remaining > 0) {
        unsigned want = remaining < DISPLAY_BLOCK_SIZE ? remaining : DISPLAY_BLOCK_SIZE;
        unsigned got = read_input_exact(block, want);
        if (got == 0)
            return RC_EOF;
        remaining -= got;
        block[got] = 0;
        size_t text_length = remove_carriage_returns(block, got);
        if (converted) {
            char *text = reinterpret_cast<char *>(block);
            convert_charset(text, choose_archive_charset(work.current_entry, 0));
            text_length = std::strlen(text);
        }
        show_text_block(block, text_length);
    }
    run.message_hook(&run, work.message_buffer, 0, MSG_ADD_NEWLINE);
    return RC_OK;
}

// grow_full_name: makes full_name hold a name of length bytes and its NUL.
// Returns RC_OK, or RC_MEM with full_name released and its size 0.
static int grow_full_name(unsigned length) {
    if (length < run.full_name_size)
        return RC_OK;
    std::free(run.full_name);
    run.full_name = nullptr;
    run.full_name_size = 0;
    size_t size = (length > NAME_LIMIT ? length : NAME_LIMIT) + 1;
    run.full_name = static_cast<char *>(std::malloc(size));
    if (run.full_name == nullptr)
        return RC_MEM;
    run.full_name_size = size;
    return RC_OK;
}

// read_name: reads a name of length bytes into full_name and its first
// 4,095 bytes into entry_name, then converts the character set, lower-cases
// for -L and joins an 8.3-style volume label.  Returns RC_OK, RC_WARN for a
// truncated name (reported), RC_MEM, or RC_EOF when nothing could be read.
static int read_name(unsigned length, int from_local_header) {
    int result = grow_full_name(length);
    if (result != RC_OK)
        return result;
    unsigned got = read_input_exact(reinterpret_cast<unsigned char *>(run.full_name), length);
    run.full_name[got] = '\0';
    if (got == 0)
        return RC_EOF;

    if (length > NAME_LIMIT) {
        show_text(ERROR_FLAGS, "warning:  filename too long--truncating.\n");
        result = RC_WARN;
    }
    unsigned used = got > NAME_LIMIT ? NAME_LIMIT : got;
    char *name = work.entry_name;
    std::memcpy(name, run.full_name, used);
    name[used] = '\0';

    convert_charset(name, choose_archive_charset(work.current_entry, from_local_header));

    if (work.current_entry->lowercase_name) {
        for (char *p = name; *p != '\0'; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (std::isupper(c))
                *p = static_cast<char>(std::tolower(c));
        }
    }
    // A label stored as NAME8.EXT reads as the 11 characters it stands for.
    if (work.current_entry->volume_label && length > 8 && name[8] == '.')
        std::memmove(name + 8, name + 9, std::strlen(name + 9) + 1);
    return result;
}

// read_extra_field: reads an extra field of length bytes into a new
// extra_field buffer, applies its Zip64 block and chooses the Unicode name.
// Returns RC_OK (also when the buffer cannot be allocated: the field is
// then skipped, reported); RC_WARN for a corrupt Zip64 block or a truncated
// Unicode name; RC_ERR for a Unicode name that cannot be used; RC_EOF when
// nothing could be read.  A short field is zero-filled to its full size.
static int read_extra_field(unsigned length) {
    std::free(work.extra_field);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    unsigned char *field = static_cast<unsigned char *>(std::malloc(length));
    if (field == nullptr) {
        show_message(ERROR_FLAGS, "warning:  extra field too long (%d).  Ignoring...\n",
                     static_cast<int>(length));
        return skip_string(length);
    }
    work.extra_field = field;
    work.extra_field_size = length;

    unsigned got = read_input_exact(field, length);
    if (got < length)
        std::memset(field + got, 0, length - got);
    if (got == 0)
        return RC_EOF;

    int result = apply_zip64_extra(field, got);
    run.unicode_name = nullptr;
    if (run.opt.unicode_level >= 2)
        return result;
    return apply_unicode_path(field, got, result);
}

// read_entry_string: reads, shows or skips a variable-length field of
// length bytes at the input position, by mode (STRING_*).  A length of 0
// reads nothing and leaves the buffers as they were (only the UTF-8 name of
// a bit-11 entry is still taken, for STRING_EXTRA); an unknown mode does
// nothing.
// Untrusted: the bytes of the field; length is at most 65,535 from the
// headers.
int read_entry_string(unsigned length, int mode) {
    if (length == 0) {
        // A name flagged as UTF-8 (bit 11) is one whether or not an extra
        // field follows it; the field's buffer is left alone.
        if (mode == STRING_EXTRA && work.current_entry->utf8_name && run.opt.unicode_level < 2)
            return apply_unicode_path(nullptr, 0, RC_OK);
        return RC_OK;
    }
    switch (mode) {
    case STRING_SKIP:
        return skip_string(length);
    case STRING_DISPLAY:
        return display_string(length, false);
    case STRING_DISPLAY_CONVERTED:
        return display_string(length, true);
    case STRING_NAME:
        return read_name(length, 0);
    case STRING_LOCAL_NAME:
        return read_name(length, 1);
    case STRING_EXTRA:
        return read_extra_field(length);
    default:
        return RC_OK;
    }
}

unsigned central_extra_length() {
    if (work.extra_field == nullptr)
        return 0;
    unsigned length = run.central_header.extra_length;
    return length < work.extra_field_size ? length : work.extra_field_size;
}
