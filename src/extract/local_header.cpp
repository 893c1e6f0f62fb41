// local_header.cpp: finding and checking an entry's local file header
// (APPNOTE 4.3.7) against its central directory record, and entering the
// entry's extent into the overlap list.
//
// The central directory is what we trust for sizes and names; the local
// header is read to find the data, and a disagreement is reported and
// settled for the central values.  When the archive's leading-bytes
// estimate (extra_bytes) turns out wrong for the first entry, the other
// estimate is tried once ("re-compensation"), and the value given up is
// remembered for the rest of the run.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "extract/extract.h"
#include "archive/display_names.h"
#include "extract/extract_internal.h"
#include "listing/format.h"

namespace {


const char PLEASE_CHECK[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ortex properly)\n";
const char BAD_OFFSET[] = "file #%lu:  bad zipfile offset (%s):  %ld\n";

// The low 32 bits of an offset, as the messages show it.
long low_bits(off64 offset) { return static_cast<long>(static_cast<uint32_t>(offset)); }

void report_seek_before_start() {
    show_message(MSG_ERROR | MSG_TO_STDERR,
                 "error [%s]:  attempt to seek before beginning of zipfile\n%s", shown_archive_name(),
                 PLEASE_CHECK);
}

// position_at_local_header: positions the input at physical offset
// header_offset (not negative).  Returns 0, or 1 when nothing can be read
// there (reported with the block start).
int position_at_local_header(unsigned long entry_number, off64 header_offset) {
    off64 block_start = header_offset - header_offset % INPUT_BLOCK_SIZE;
    if (seek_archive(header_offset - work.extra_bytes) != RC_OK) {
        show_message(MSG_ERROR | MSG_TO_STDERR, BAD_OFFSET, entry_number, "lseek",
                     low_bits(block_start));
        return 1;
    }
    return 0;
}

void release_central_copy(EntryInfo *entry) {
    std::free(entry->central_name_copy);
    entry->central_name_copy = nullptr;
}

// find_local_signature: reads the 4-byte signature at the entry's local
// header, trying the other leading-bytes estimate once when it is not
// there.  Returns ENTRY_GO_ON with the input behind the signature (and
// *header_offset updated when re-compensation moved it) or ENTRY_SKIP with
// the batch level set.  Every message names the offset first looked at.
int find_local_signature(unsigned long entry_number, off64 *header_offset, int *batch_level) {
    const long first_offset = low_bits(*header_offset);
    unsigned char signature[4];
    if (read_input_exact(signature, 4) < 4) {
        show_message(MSG_ERROR | MSG_TO_STDERR, BAD_OFFSET, entry_number, "EOF", first_offset);
        set_level(batch_level, RC_BADERR);
        return ENTRY_SKIP;
    }
    if (std::memcmp(signature, LOCAL_HEADER_SIGNATURE, 4) == 0)
        return ENTRY_GO_ON;

    show_message(MSG_ERROR | MSG_TO_STDERR, BAD_OFFSET, entry_number, "local header sig",
                 first_offset);
    bool try_other = (work.extra_bytes != 0 && entry_number == 1) ||
                     (work.extra_bytes == 0 && run.have_remembered_extra);
    if (!try_other) {
        set_level(batch_level, RC_ERR);
        return ENTRY_SKIP;
    }
    show_text(MSG_ERROR | MSG_TO_STDERR, "  (attempting to re-compensate)\n");
    if (work.extra_bytes != 0) {
        run.remembered_extra_bytes = work.extra_bytes;
        run.have_remembered_extra = 1;
        work.extra_bytes = 0;
    } else {
        work.extra_bytes = run.remembered_extra_bytes;
    }
    off64 offset = work.current_entry->offset;
    *header_offset = add_offsets(offset, work.extra_bytes);
    int seek_result = seek_archive(offset);
    if (seek_result == RC_BADERR) {
        set_level(batch_level, RC_BADERR);
        return ENTRY_SKIP;
    }
    if (seek_result != RC_OK || read_input_exact(signature, 4) < 4) {
        show_message(MSG_ERROR | MSG_TO_STDERR, BAD_OFFSET, entry_number, "EOF", first_offset);
        set_level(batch_level, RC_BADERR);
        return ENTRY_SKIP;
    }
    set_level(batch_level, RC_ERR);
    if (std::memcmp(signature, LOCAL_HEADER_SIGNATURE, 4) != 0) {
        show_message(MSG_ERROR | MSG_TO_STDERR, BAD_OFFSET, entry_number, "local header sig",
                     first_offset);
        set_level(batch_level, RC_BADERR);
        return ENTRY_SKIP;
    }
    return ENTRY_GO_ON;
}

// fill_local_header: the fixed part after the signature.  Entries with a
// data descriptor carry no trustworthy sizes or CRC locally; the central
// values stand in for them.
void fill_local_header(const unsigned char *fixed) {
    LocalHeader &header = work.local_header;
    const EntryInfo *entry = work.current_entry;
    header.version_needed = fixed[0];
    header.host_needed = fixed[1];
    header.general_flags = get_le16(fixed + 2);
    header.method = get_le16(fixed + 4);
    header.dos_datetime = get_le32(fixed + 6);
    header.crc32 = get_le32(fixed + 10);
    header.compressed_size = get_le32(fixed + 14);
    header.uncompressed_size = get_le32(fixed + 18);
    header.name_length = get_le16(fixed + 22);
    header.extra_length = get_le16(fixed + 24);
    if (header.general_flags & FLAG_DATA_DESCRIPTOR) {
        header.compressed_size = entry->compressed_size;
        header.uncompressed_size = entry->uncompressed_size;
        header.crc32 = entry->crc32;
    }
    // No archive holds 2^63 bytes: a larger size just reads to the end.
    work.compressed_left = header.compressed_size > static_cast<uint64_t>(INT64_MAX)
                              ? INT64_MAX
                              : static_cast<off64>(header.compressed_size);
    // A member read forward without sizes ends where its decoder says.
    if (run.archive_stream != nullptr && run.stream_size_unknown)
        work.compressed_left = INT64_MAX;
}

// check_stored_sizes: a stored entry's two sizes must agree (less the
// encryption header, and for AES the salt, verifier and authentication
// code); the compressed one wins.  The uncompressed size of the central
// header counts too: where only it differs, it is the one shown, so that
// no stored entry writes other than it declares without the warning.
// Returns ENTRY_GO_ON, or ENTRY_END_BATCH for an encrypted entry too short
// for what its encryption adds.
int check_stored_sizes(int *batch_level) {
    LocalHeader &header = work.local_header;
    const EntryInfo *entry = work.current_entry;
    uint64_t compared = header.compressed_size;
    if (entry->is_encrypted) {
        unsigned overhead = entry->aes_strength != 0 ? aes_overhead_bytes(entry->aes_strength)
                                                     : CRYPT_HEADER_SIZE;
        if (header.compressed_size < overhead) {
            show_message(MSG_ERROR | MSG_TO_STDERR, "\n  error:  %s%s\n",
                         "invalid compressed data to ", "inflate");
            set_level(batch_level, RC_ERR);
            return ENTRY_END_BATCH;
        }
        compared -= overhead;
    }
    uint64_t declared = compared != header.uncompressed_size ? header.uncompressed_size
                                                              : declared_size(entry, header);
    if (compared != declared) {
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "%s:  ucsize %s <> csize %s for STORED entry\n"
                     "         continuing with \"compressed\" size value\n",
                     display_name(work.entry_name, 0), format_offset(declared, "", "u"),
                     format_offset(compared, "", "u"));
        header.uncompressed_size = compared;
        *batch_level = worse_result(*batch_level, RC_WARN);
    }
    return ENTRY_GO_ON;
}

// read_crypt_header: what an encrypted entry holds in front of its data,
// read inside the entry's limit: the traditional 12-byte header into
// crypt_header, or the AES salt and verifier into aes_header.  For AES the
// 10-byte authentication code behind the data is then taken out of
// compressed_left, so that the decoders and the refill's decryption stop
// at the end of the encrypted data.  Returns ENTRY_GO_ON, or ENTRY_SKIP
// (an entry too short for these bytes, reported like a password that
// cannot be had, with the level raised to RC_ERR).
int read_crypt_header(int *batch_level) {
    EntryInfo *entry = work.current_entry;
    bool aes = entry->aes_strength != 0;
    unsigned header_bytes =
        aes ? aes_salt_length(entry->aes_strength) + AES_VERIFIER_BYTES : CRYPT_HEADER_SIZE;
    unsigned char *header = aes ? work.aes_header : work.crypt_header;
    // The refill decrypts nothing while the header itself is read.
    entry->is_encrypted = 0;
    limit_input_to_entry();
    bool complete = true;
    for (unsigned i = 0; i < header_bytes && complete; i++) {
        int byte = fetch_input_byte();
        complete = byte >= 0;
        header[i] = static_cast<unsigned char>(byte);
    }
    release_input_limit();
    entry->is_encrypted = 1;
    if (complete && aes) {
        complete = work.compressed_left >= AES_AUTH_CODE_BYTES;
        work.compressed_left -= complete ? AES_AUTH_CODE_BYTES : 0;
    }
    if (!complete)
        return cannot_get_password(batch_level, RC_ERR);
    return ENTRY_GO_ON;
}

}  // namespace

void reset_recompensation() {
    run.remembered_extra_bytes = 0;
    run.have_remembered_extra = 0;
}

// verify_local_header: finds the local header of current_entry (number
// entry_number among the entries visited in this run), checks it against
// the central values, reads its name and extra field, and leaves the input
// at the entry's data (behind the encryption header of an encrypted entry,
// which is in crypt_header, or behind the salt and verifier of an AES
// entry, in aes_header; the method in local_header is then the block's).  Returns ENTRY_GO_ON, ENTRY_SKIP with
// *batch_level raised or set, or ENTRY_END_BATCH with *batch_level set to
// RC_BOMB (the header lies in accounted bytes) or RC_ERR (a stored,
// encrypted entry shorter than its encryption header).  Untrusted:
// everything read from the local header.  Sets local_header,
// compressed_left, entry_span_start, and entry_name (the central name
// stays in force).  Releases central_name_copy.
int verify_local_header(unsigned long entry_number, int *batch_level) {
    EntryInfo *entry = work.current_entry;

    // An offset from the archive plus our estimate of the leading bytes.
    off64 header_offset = add_offsets(entry->offset, work.extra_bytes);

    // The header must not lie in bytes already accounted for.
    if (run.opt.zipbomb_detection && offset_in_spans(&run.spans, header_offset)) {
        report_overlap();
        release_central_copy(entry);
        set_level(batch_level, RC_BOMB);
        return ENTRY_END_BATCH;
    }
    // Members still in flight are not accounted for yet: the check is made
    // again in this member's turn (extract/engine.h).
    run.header_checked = 1;
    run.checked_header_offset = header_offset;

    if (header_offset < 0) {
        report_seek_before_start();
        if (entry_number == 1 && work.extra_bytes != 0) {
            show_text(MSG_ERROR | MSG_TO_STDERR, "  (attempting to re-compensate)\n");
            run.remembered_extra_bytes = work.extra_bytes;
            run.have_remembered_extra = 1;
            work.extra_bytes = 0;
            set_level(batch_level, RC_ERR);
            header_offset = entry->offset;
            if (header_offset < 0) {
                report_seek_before_start();
                set_level(batch_level, RC_BADERR);
                release_central_copy(entry);
                return ENTRY_SKIP;
            }
        } else {
            set_level(batch_level, RC_BADERR);
            release_central_copy(entry);
            return ENTRY_SKIP;
        }
    }

    if (position_at_local_header(entry_number, header_offset) != 0) {
        set_level(batch_level, RC_BADERR);
        release_central_copy(entry);
        return ENTRY_SKIP;
    }
    if (find_local_signature(entry_number, &header_offset, batch_level) != ENTRY_GO_ON) {
        release_central_copy(entry);
        return ENTRY_SKIP;
    }
    // The extent of this entry starts where its header was actually found.
    run.entry_span_start = header_offset;

    unsigned char fixed[LOCAL_HEADER_FIXED_SIZE];
    if (read_input_exact(fixed, LOCAL_HEADER_FIXED_SIZE) < LOCAL_HEADER_FIXED_SIZE) {
        show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR, "file #%lu:  bad local header\n",
                     entry_number);
        set_level(batch_level, RC_EOF);
        release_central_copy(entry);
        return ENTRY_SKIP;
    }
    fill_local_header(fixed);
    LocalHeader &header = work.local_header;

    // The central flag for UTF-8 names stays in force.
    if (((header.general_flags & FLAG_UTF8) != 0) != (entry->utf8_name != 0)) {
        if (!run.opt.quiet)
            show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR,
                         "file #%lu (%s):\n"
                         "         mismatch between local and central GPF bit 11 (\"UTF-8\"),\n"
                         "         continuing with central flag (IsUTF8 = %d)\n",
                         entry_number,
                         display_name(entry->central_name_copy != nullptr ? entry->central_name_copy
                                                                          : work.entry_name,
                                      0),
                         entry->utf8_name ? 1 : 0);
        *batch_level = worse_result(*batch_level, RC_WARN);
    }

    int result = read_entry_string(header.name_length, STRING_LOCAL_NAME);
    *batch_level = worse_result(*batch_level, result);
    if (result > RC_WARN) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "%s:  bad filename length (%s)\n",
                     display_name(work.entry_name, 0), "local");
        release_central_copy(entry);
        return ENTRY_SKIP;
    }

    // The central extra field must not pass for the local one.
    std::free(work.extra_field);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    work.reading_local_header = 1;
    result = read_entry_string(header.extra_length, STRING_EXTRA);
    work.reading_local_header = 0;
    *batch_level = worse_result(*batch_level, result);
    if (result > RC_WARN) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "%s:  bad extra field length (%s)\n",
                     display_name(work.entry_name, 0), "local");
        release_central_copy(entry);
        return ENTRY_SKIP;
    }

    if (entry->central_name_copy != nullptr) {
        if (std::strcmp(entry->central_name_copy, work.entry_name) != 0) {
            show_message(MSG_ERROR | MSG_TO_STDERR,
                         "%s:  mismatching \"local\" filename (%s),\n"
                         "         continuing with \"central\" filename version\n",
                         display_name(entry->central_name_copy, 0),
                         display_name(work.entry_name, 1));
            std::strncpy(work.entry_name, entry->central_name_copy, ENTRY_NAME_SIZE - 1);
            work.entry_name[ENTRY_NAME_SIZE - 1] = '\0';
            *batch_level = worse_result(*batch_level, RC_WARN);
        }
        release_central_copy(entry);
    }
    // An AES entry's data decode with the method its central block named
    // at admission, whatever the local header says.
    if (entry->aes_strength != 0)
        header.method = entry->aes_method;
    if (header.method == 0 && check_stored_sizes(batch_level) != ENTRY_GO_ON)
        return ENTRY_END_BATCH;
    if (entry->is_encrypted)
        return read_crypt_header(batch_level);
    return ENTRY_GO_ON;
}

// record_span_to: see extract.h.
int record_span_to(off64 start, off64 end, int *batch_level) {
    int result = add_span(&run.spans, start, end);
    if (result == 1) {
        report_overlap();
        set_level(batch_level, RC_BOMB);
        return ENTRY_END_BATCH;
    }
    if (result < 0) {
        show_text(MSG_ERROR | MSG_TO_STDERR, "error: not enough memory for bomb detection\n");
        set_level(batch_level, RC_MEM);
        return ENTRY_END_BATCH;
    }
    return ENTRY_GO_ON;
}
