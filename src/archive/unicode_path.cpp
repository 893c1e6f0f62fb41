// unicode_path.cpp: the entry's Unicode name, from general-purpose bit 11
// (the stored name is UTF-8, APPNOTE 4.4.4 and appendix D) or from an
// Unicode Path extra field (ID 0x7075, APPNOTE 4.6.9): version 1,
// the CRC-32 of the stored name, and the name in UTF-8.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/names.h"
#include "archive/zip_format.h"
#include "console/console.h"
#include "util/util.h"

static const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;
static const size_t NAME_LIMIT = ENTRY_NAME_SIZE - 1;
// Version byte and name CRC before the name itself.
static const unsigned UNICODE_PATH_HEADER_SIZE = 5;

// find_unicode_path: walks the extra field for Unicode Path blocks whose
// stored-name CRC matches full_name; the last such block wins.  Leaves the
// name (NUL-terminated, possibly empty) in unicode_name, or null when no
// block qualified.  Returns false only when the name's copy could not be
// allocated.  A block of a later version or with a wrong CRC ends the walk
// (reported).  Sets unicode_version and unicode_checksum.
static bool find_unicode_path(const unsigned char *extra, unsigned length) {
    unsigned pos = 0, id, data_length;
    const unsigned char *data;
    while (next_extra_block(extra, length, &pos, &id, &data, &data_length)) {
        // A block too short for its version and CRC is treated as absent.
        if (id != EXTRA_UNICODE_PATH || data_length < UNICODE_PATH_HEADER_SIZE)
            continue;

        run.unicode_version = data[0];
        if (run.unicode_version > 1) {
            show_text(ERROR_FLAGS, "\nwarning:  Unicode Path version > 1\n");
            return true;
        }
        run.unicode_checksum = get_le32(data + 1);
        if (run.full_name == nullptr)
            return true;
        const unsigned char *stored = reinterpret_cast<const unsigned char *>(run.full_name);
        if (crc32_update(0, stored, std::strlen(run.full_name)) != run.unicode_checksum) {
            show_text(ERROR_FLAGS, "\nwarning:  Unicode Path checksum invalid\n");
            return true;
        }

        size_t name_length = data_length - UNICODE_PATH_HEADER_SIZE;
        char *copy = static_cast<char *>(std::malloc(name_length + 1));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, data + UNICODE_PATH_HEADER_SIZE, name_length);
        copy[name_length] = '\0';
        std::free(run.unicode_name);
        run.unicode_name = copy;
    }
    return true;
}

// set_entry_name: copies up to 4,095 bytes of name into entry_name.
// Returns RC_WARN when the name was cut (reported), else RC_OK.
static int set_entry_name(const char *name) {
    size_t length = std::strlen(name);
    int result = RC_OK;
    if (length > NAME_LIMIT) {
        show_text(ERROR_FLAGS, "warning:  Converted Unicode filename too long--truncating.\n");
        length = NAME_LIMIT;
        result = RC_WARN;
    }
    std::memcpy(work.entry_name, name, length);
    work.entry_name[length] = '\0';
    return result;
}

// apply_unicode_path: makes entry_name the local form of the entry's
// Unicode name when the entry has one.  The stored-name form of entry_name
// (character set, -L, volume label) is kept when there is none or it is
// unusable.  Returns the worse of result and RC_WARN (name cut) or RC_ERR
// (not UTF-8, or no memory: reported).  unicode_name is null on return.
// Untrusted: the extra field and full_name.
int apply_unicode_path(const unsigned char *extra, unsigned length, int result) {
    const char *source = run.full_name;
    if (!work.current_entry->utf8_name) {
        run.unicode_name = nullptr;
        bool ok = find_unicode_path(extra, length);
        if (!ok || run.unicode_name == nullptr) {
            std::free(run.unicode_name);
            run.unicode_name = nullptr;
            return result;
        }
        if (run.unicode_name[0] == '\0') {
            // An empty Unicode Path says the stored name is UTF-8 already.
            std::free(run.unicode_name);
            run.unicode_name = nullptr;
        } else {
            source = run.unicode_name;
        }
    }
    if (source == nullptr)
        return result;

    if (run.native_is_utf8 && !run.escape_all_unicode) {
        result = worse_result(result, set_entry_name(source));
    } else {
        char *local = unicode_name_to_local(source, run.escape_all_unicode);
        if (local == nullptr) {
            show_text(ERROR_FLAGS, "error: Unicode filename corrupt.\n");
            result = worse_result(result, RC_ERR);
        } else {
            result = worse_result(result, set_entry_name(local));
            std::free(local);
        }
    }
    std::free(run.unicode_name);
    run.unicode_name = nullptr;
    return result;
}
