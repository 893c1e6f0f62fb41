// extract_loop.cpp: the extract/test loop over an archive's central
// directory (APPNOTE 4.3.12), entry selection by the member-name patterns,
// admission of the entries we can handle, and the archive's final result.
//
// The central directory and the member data lie in different places of
// the file.  The loop therefore reads up to ENTRY_BATCH_SIZE central
// entries sequentially into the batch array, saves the input position,
// visits the batch's members by seeking, and returns to the saved position
// for the next batch.  The saved position is physical (a buffer start in
// the file), so it stays right when re-compensation changes extra_bytes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "extract/engine.h"
#include "extract/extract.h"
#include "archive/display_names.h"
#include "extract/extract_internal.h"
#include "util/util.h"

namespace {

const char PLEASE_CHECK[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ortex properly)\n";

// Names of the methods we may have to refuse, in search order.
struct MethodName {
    unsigned method;
    const char *name;
};
const MethodName METHOD_NAMES[] = {
    {0, "store"},      {1, "shrink"},        {2, "reduce"},    {3, "reduce"},
    {4, "reduce"},     {5, "reduce"},        {6, "implode"},   {7, "tokenize"},
    {8, "deflate"},    {9, "deflate64"},     {10, "DCL implode"}, {12, "bzip2"},
    {14, "LZMA"},      {18, "IBM/Terse"},    {19, "IBM LZ77"}, {97, "WavPack"},
    {98, "PPMd"},
};

constexpr unsigned VMS_VERSION_LIMIT = 42;
constexpr unsigned PK_VERSION_LIMIT = 46;
// AES entries need version 5.1, which names that encryption; the LZMA,
// Zstandard, XZ and PPMd methods came with version 6.3, and their entries
// (AES ones among them) ask for it.  The other methods keep the 4.6 limit.
constexpr unsigned AES_VERSION_LIMIT = 51;
constexpr unsigned NEWER_METHODS_VERSION_LIMIT = 63;

// pk_version_limit: the highest version an entry may need, by the method
// its data decode with and whether they are AES-encrypted.
unsigned pk_version_limit(unsigned method, bool aes) {
    if (method == 14 || method == 93 || method == 95 || method == 98)
        return NEWER_METHODS_VERSION_LIMIT;
    return aes ? AES_VERSION_LIMIT : PK_VERSION_LIMIT;
}

// The state of one run of the loop over one archive.
struct LoopState {
    uint64_t entries_read;    // central entries read, selected or not
    int batch_count;          // entries admitted into the current batch
    unsigned long batch_base; // number of the batch's first entry
    unsigned long processed;  // entries visited, over all batches
    unsigned long bad_passwords;
    unsigned long unsupported;
    int level;                // most severe result so far
    int batch_level;          // running level of the batch being visited
    int directory_done;       // the end of the directory was reached
    int end_note;             // no end signature behind the last entry
    int *include_matched;     // per include pattern: it matched something
    int *exclude_matched;
    // Where the next central entry begins.
    off64 saved_start;
    long saved_index;
    int saved_count;
};

void save_position(LoopState *loop) {
    loop->saved_start = work.buffer_start_offset;
    loop->saved_index = work.input_ptr - work.input_buffer;
    loop->saved_count = work.input_count;
}

// restore_position: reads the saved block again and puts the input
// pointer and count back.  A block that reads shorter than before leaves
// only the bytes really there (the count may go below zero, marking where
// they end).  Returns false when the block cannot be read: nothing is
// buffered then, so that no later seek takes the old bytes for the file's.
bool restore_position(const LoopState *loop) {
    ssize_t got = -1;
    if (archive_seek_to(loop->saved_start))
        got = archive_read(work.input_buffer, INPUT_BLOCK_SIZE);
    if (got < 0) {
        work.buffer_start_offset = -INPUT_BLOCK_SIZE;
        work.input_ptr = work.input_buffer;
        work.input_count = 0;
        return false;
    }
    work.buffer_start_offset = loop->saved_start;
    work.buffer_decrypted = 0;
    work.input_ptr = work.input_buffer + loop->saved_index;
    long valid = static_cast<long>(got) - loop->saved_index;
    work.input_count = loop->saved_count < valid ? loop->saved_count : static_cast<int>(valid);
    return true;
}

// pattern_matches: the member-name match with the run's case and "/"
// settings; only a real match counts.
bool pattern_matches(const char *pattern) {
    return match_wildcard(pattern, work.entry_name, run.opt.match_nocase,
                          run.opt.wild_stop_at_dir ? '/' : 0) == MATCH_YES;
}

// entry_selected: whether the patterns select the entry in entry_name,
// marking the first include and exclude pattern that matched.
bool entry_selected(LoopState *loop) {
    if (run.process_all_files)
        return true;
    bool selected = true;
    if (run.filespec_count > 0) {
        selected = false;
        for (int i = 0; i < run.filespec_count; i++) {
            if (pattern_matches(run.include_patterns[i])) {
                if (loop->include_matched != nullptr)
                    loop->include_matched[i] = 1;
                selected = true;
                break;
            }
        }
        if (!selected)
            return false;
    }
    for (int i = 0; i < run.xfilespec_count; i++) {
        if (pattern_matches(run.exclude_patterns[i])) {
            if (loop->exclude_matched != nullptr)
                loop->exclude_matched[i] = 1;
            return false;
        }
    }
    return true;
}

// end_of_directory: a record other than a central header follows the
// entries read.  Checks the count against the end record and whether the
// expected end signature is there.
void end_of_directory(LoopState *loop) {
    const EndRecord &end = run.end_record;
    uint64_t counted = end.has_zip64_end_record ? loop->entries_read : (loop->entries_read & 0xFFFF);
    if (counted != end.cd_total_entries) {
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "error:  expected central file header signature not found (file #%lu).\n",
                     loop->batch_base + static_cast<unsigned long>(loop->batch_count));
        show_text(MSG_ERROR | MSG_TO_STDERR, PLEASE_CHECK);
        loop->level = worse_result(loop->level, RC_BADERR);
    } else {
        loop->end_note = 0;
        const unsigned char *expected =
            end.has_zip64_end_record ? ZIP64_END_RECORD_SIGNATURE : END_RECORD_SIGNATURE;
        if (std::memcmp(run.signature, expected, 4) != 0 && !end.zip64_required &&
            std::memcmp(run.signature, END_RECORD_SIGNATURE, 4) != 0)
            loop->end_note = 1;
    }
    save_position(loop);
    loop->directory_done = 1;
}

// collect_batch: reads central entries into the batch until it is full or
// the directory ends.  Leaves the saved position behind the last entry read.
void collect_batch(LoopState *loop) {
    loop->batch_count = 0;
    for (;;) {
        EntryInfo *entry = &run.entries[loop->batch_count];
        work.current_entry = entry;
        if (read_input_exact(run.signature, 4) < 4) {
            loop->level = worse_result(loop->level, RC_EOF);
            save_position(loop);
            loop->directory_done = 1;
            return;
        }
        if (std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0) {
            end_of_directory(loop);
            return;
        }
        int result = read_central_header();
        if (result != RC_OK) {
            loop->level = worse_result(loop->level, result);
            save_position(loop);
            loop->directory_done = 1;
            return;
        }
        result = read_entry_string(run.central_header.name_length, STRING_NAME);
        loop->level = worse_result(loop->level, result);
        if (result > RC_WARN) {
            show_message(MSG_ERROR | MSG_TO_STDERR, "%s:  bad filename length (%s)\n",
                         display_name(work.entry_name, 0), "central");
            save_position(loop);
            loop->directory_done = 1;
            return;
        }
        entry->zip64_extra = 0;
        result = read_entry_string(run.central_header.extra_length, STRING_EXTRA);
        loop->level = worse_result(loop->level, result);
        if (result > RC_WARN) {
            show_message(MSG_ERROR | MSG_TO_STDERR, "%s:  bad extra field length (%s)\n",
                         display_name(work.entry_name, 0), "central");
            save_position(loop);
            loop->directory_done = 1;
            return;
        }
        if (run.central_header.comment_length != 0)
            seek_archive(current_logical_offset() + run.central_header.comment_length);

        loop->entries_read++;
        if (!entry_selected(loop))
            continue;
        if (!admit_entry()) {
            loop->unsupported++;
            continue;
        }
        if (++loop->batch_count == ENTRY_BATCH_SIZE) {
            save_position(loop);
            loop->directory_done = 0;
            return;
        }
    }
}

// Outcomes of visiting a batch.
enum BatchEnd { BATCH_DONE, BATCH_BROKEN_OFF, BATCH_STOP_RUN };

// batch_bytes: the compressed data of the batch's entries.
uint64_t batch_bytes(const LoopState *loop) {
    uint64_t total = 0;
    for (int i = 0; i < loop->batch_count; i++) {
        uint64_t size = run.entries[i].compressed_size;
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

// visit_member: the decisions for entry i of the batch, then its data to
// the engine.  Returns how the batch stands (TURN_*).
int visit_member(LoopState *loop, int i) {
    EntryInfo *entry = &run.entries[i];
    work.current_entry = entry;
    open_member(i, {loop->processed, loop->bad_passwords});
    loop->processed++;
    int level = RC_OK;

    int outcome = verify_local_header(loop->processed, &level);
    if (outcome == ENTRY_END_BATCH)
        return close_member_without_data(level, true);
    if (outcome != ENTRY_GO_ON || member_undone())
        return close_member_without_data(level, false);
    if (entry->is_encrypted) {
        outcome = obtain_password(&level);
        if (outcome == ENTRY_BAD_PASSWORD)
            loop->bad_passwords++;
        if (outcome != ENTRY_GO_ON || member_undone())
            return close_member_without_data(level, false);
    }
    bool to_file = !run.opt.test_mode && !run.opt.to_stdout;
    if (to_file && (!settle_output_path(&level) || member_undone()))
        return close_member_without_data(level, false);
    // A test, or a file its decisions made new, may run ahead of the
    // members before it; a file that replaces one waits for them, and so
    // does one in a directory others may change (what they do there
    // meets each member as it would one at a time).
    bool may_run_ahead = run.opt.test_mode ||
                         (to_file && work.output_claimed && work.output_walked && walk_is_private());
    return close_member_with_data(level, may_run_ahead);
}

// visit_batch: verifies and extracts the admitted entries of the batch in
// order.  BATCH_BROKEN_OFF: an outcome ended the batch early (batch_level
// was set); BATCH_STOP_RUN: the user declined to go on after a write
// error.  The central name copies of entries not visited are released.
//
// Each member's decisions are made here, in order; its data are worked on
// by the engine (extract/engine.h), at once or by a worker, and each
// member's results reach the batch in its turn.  A step's level goes to
// the member's own level, which the engine applies in that turn.
BatchEnd visit_batch(LoopState *loop) {
    loop->batch_level = loop->level;
    engine_shares_batch(loop->batch_count, batch_bytes(loop));
    start_batch(loop->batch_level, loop->batch_count);
    LoopCounters counters = {loop->processed, loop->bad_passwords};
    int turn = TURN_GO_ON;
    int next = 0;
    int last_opened = -1;
    for (;;) {
        for (int i = next; i < loop->batch_count && turn == TURN_GO_ON; i++) {
            if (i > last_opened)
                last_opened = i;
            turn = visit_member(loop, i);
        }
        if (turn != TURN_AGAIN) {
            counters = {loop->processed, loop->bad_passwords};
            turn = finish_batch(&loop->batch_level, &counters);
            loop->processed = counters.processed;
            loop->bad_passwords = counters.bad_passwords;
        }
        if (turn != TURN_AGAIN)
            break;
        // Members undone after a full disk are visited again.
        counters = {loop->processed, loop->bad_passwords};
        next = resume_member(&counters);
        loop->processed = counters.processed;
        loop->bad_passwords = counters.bad_passwords;
        turn = TURN_GO_ON;
    }
    for (int k = last_opened + 1; k < loop->batch_count; k++) {
        std::free(run.entries[k].central_name_copy);
        run.entries[k].central_name_copy = nullptr;
    }
    if (turn == TURN_STOP_RUN)
        return BATCH_STOP_RUN;
    return turn == TURN_END_BATCH ? BATCH_BROKEN_OFF : BATCH_DONE;
}

void print_summary(const LoopState *loop) {
    const char *name = shown_archive_name();
    if (loop->level == RC_WARN) {
        show_message(0, "At least one %serror was detected in %s.\n", "warning-", name);
    } else if (loop->level != RC_OK) {
        show_message(0, "At least one %serror was detected in %s.\n", "", name);
    } else {
        unsigned long tested = loop->processed - loop->bad_passwords;
        if (tested == 0)
            show_message(0, "Caution:  zero files tested in %s.\n", name);
        else if (run.process_all_files && loop->unsupported + loop->bad_passwords == 0)
            show_message(0, "No errors detected in compressed data of %s.\n", name);
        else
            show_message(0, "No errors detected in %s for the %lu file%s tested.\n", name, tested,
                         tested == 1 ? "" : "s");
    }
    if (loop->unsupported > 0)
        show_message(0, "%lu file%s skipped because of unsupported compression or encoding.\n",
                     loop->unsupported, loop->unsupported == 1 ? "" : "s");
    if (loop->bad_passwords > 0)
        show_message(0, "%lu file%s skipped because of incorrect password.\n",
                     loop->bad_passwords, loop->bad_passwords == 1 ? "" : "s");
}

// final_result: the archive's result from the level and the counts.
int final_result(const LoopState *loop) {
    int level = loop->level;
    if (loop->processed == 0) {
        if (level > RC_WARN)
            return level;
        return loop->unsupported > 0 ? RC_UNSUP : RC_FIND;
    }
    if (loop->bad_passwords == loop->processed)
        return level > RC_WARN ? level : RC_BADPWD;
    if (loop->unsupported > 0 && level <= RC_WARN)
        return RC_UNSUP;
    if (loop->bad_passwords > 0 && level == RC_OK)
        return RC_WARN;
    return level;
}

// finish_run: deferred work, cautions, the test summary and the result.
int finish_run(LoopState *loop) {
    finish_deferred_links();
    loop->level = worse_result(loop->level, apply_directory_attributes());
    if (!loop->directory_done)
        return loop->level;

    if (loop->include_matched != nullptr) {
        for (int i = 0; i < run.filespec_count; i++) {
            if (loop->include_matched[i])
                continue;
            show_message(MSG_TO_STDERR, "caution: filename not matched:  %s\n",
                         display_name(run.include_patterns[i], 0));
            if (loop->level <= RC_WARN)
                loop->level = RC_FIND;
        }
    }
    if (loop->exclude_matched != nullptr) {
        for (int i = 0; i < run.xfilespec_count; i++)
            if (!loop->exclude_matched[i])
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "caution: excluded filename not matched:  %s\n",
                             display_name(run.exclude_patterns[i], 0));
    }
    if (loop->end_note) {
        show_text(MSG_ERROR | MSG_TO_STDERR,
                  "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
        show_text(MSG_ERROR | MSG_TO_STDERR, PLEASE_CHECK);
        if (loop->level == RC_OK)
            loop->level = RC_WARN;
    }
    if (run.opt.test_mode && run.opt.quiet <= 1)
        print_summary(loop);
    return final_result(loop);
}

// note_aes_entry: fills the AES members of entry from the central header
// and extra field, and returns the method the entry's data decode with:
// the header's method for an entry that is not method 99; the block's
// actual method for an AES entry with a valid 0x9901 block (strength 1 to
// 3, vendor version 1 or 2), which counts as encrypted whatever its flag
// bit 0 says, as its data are AES ciphertext either way; 99 itself, which
// no decoder takes, for method 99 without a valid block (aes_strength
// stays 0).  Untrusted: the extra field.
unsigned note_aes_entry(EntryInfo *entry) {
    const CentralHeader &header = run.central_header;
    entry->aes_strength = 0;
    entry->aes_version = 0;
    entry->aes_method = 0;
    if (header.method != AES_METHOD)
        return header.method;
    AesBlock block;
    if (!find_aes_block(work.extra_field, central_extra_length(), &block))
        return AES_METHOD;
    entry->aes_strength = static_cast<uint8_t>(block.strength);
    entry->aes_version = static_cast<uint8_t>(block.vendor_version);
    entry->aes_method = static_cast<uint16_t>(block.actual_method);
    entry->is_encrypted = 1;
    return entry->aes_method;
}

// ---- An archive read forward from a stream ----

// collect_stream_entry: takes local headers from the input position until
// one is selected and admitted, which is then the batch (batch_count 1);
// the others are stepped over.  Returns false when the pass ends: at the
// central directory (directory_done set, the input at its first record),
// or after an error (reported, level raised), *not_zip when the stream
// does not begin like an archive.
bool collect_stream_entry(LoopState *loop, bool *not_zip) {
    loop->batch_count = 0;
    for (;;) {
        EntryInfo *entry = &run.entries[0];
        work.current_entry = entry;
        int found = take_local_entry(&loop->level);
        if (found == STREAM_DIRECTORY) {
            loop->directory_done = 1;
            return false;
        }
        if (found == STREAM_NOT_ZIP)
            *not_zip = true;
        if (found != STREAM_MEMBER)
            return false;
        loop->entries_read++;
        if (entry_selected(loop)) {
            if (check_stream_member() != ENTRY_GO_ON) {
                loop->level = worse_result(loop->level, RC_ERR);
                return false;
            }
            if (admit_entry()) {
                // A link is the central directory's to say: a mode in the
                // local extra field makes none.
                entry->symlink = 0;
                note_stream_visit();
                loop->batch_count = 1;
                return true;
            }
            loop->unsupported++;
        }
        if (!step_past_stream_member(&loop->level))
            return false;
    }
}

// stream_pass: visits the members of a stream one at a time, in the order
// they come.  Returns false when the run is to stop (as after a batch that
// stops it), true when the pass has ended otherwise.
bool stream_pass(LoopState *loop, bool *not_zip) {
    while (collect_stream_entry(loop, not_zip)) {
        BatchEnd how = visit_batch(loop);
        loop->level = worse_result(loop->level, loop->batch_level);
        if (how == BATCH_STOP_RUN || work.disk_full > 1 || loop->level == RC_ABORT)
            return false;
        if (!step_past_stream_member(&loop->level))
            return true;
    }
    return true;
}

// The extractor's search for the end record (see process_archive.cpp).
constexpr off64 STREAM_END_SEARCH_LENGTH = 66000;

// finish_stream: the central directory of a stream, after the members:
// kept in memory, its end record read (the comment shown), then what it
// knows applied to what was made.  Returns false when the archive ends
// here with *result (no directory, or an empty one).
bool finish_stream(LoopState *loop, int *result) {
    int kept = keep_stream_tail(current_logical_offset());
    if (kept != RC_OK) {
        if (kept == RC_BADERR)
            report_read_error();
        *result = worse_result(loop->level, kept);
        return false;
    }
    int found = find_end_record(STREAM_END_SEARCH_LENGTH);
    if (found > RC_WARN) {
        *result = worse_result(loop->level, found);
        return false;
    }
    int checked = found;
    if (!check_end_record(&checked)) {
        *result = loop->processed == 0 ? checked : worse_result(loop->level, checked);
        return false;
    }
    loop->level = worse_result(loop->level, checked);
    loop->level = worse_result(loop->level, settle_stream_members());
    return true;
}

// Allocates a zeroed flag per pattern; null for no patterns or no memory
// (then nothing is recorded).
int *new_match_flags(int count) {
    if (count <= 0)
        return nullptr;
    return static_cast<int *>(std::calloc(static_cast<size_t>(count), sizeof(int)));
}

}  // namespace

// admit_entry: decides whether the current central entry (CentralHeader,
// entry_name, current_entry) can be handled, and fills the members of
// current_entry that extraction needs.  Returns 1 admitted, 0 refused (with
// a skip line unless -q).  Untrusted: every central value.  May ask the
// VMS-format question; sets central_name_copy, file_mode and symlink.
int admit_entry() {
    EntryInfo *entry = work.current_entry;
    const CentralHeader &header = run.central_header;
    // The display form stays in its slot: nothing below prints a name or
    // uses the window in between.
    const char *shown = display_name(work.entry_name, 0);

    entry->is_encrypted = (header.general_flags & FLAG_ENCRYPTED) != 0;
    entry->has_data_descriptor = (header.general_flags & FLAG_DATA_DESCRIPTOR) != 0;
    entry->is_text = header.internal_attributes & 1u;
    entry->convert_text = run.opt.text_conversion == 0   ? 0
                          : run.opt.text_conversion == 1 ? entry->is_text
                                                         : 1;
    entry->compressed_size = header.compressed_size;
    entry->uncompressed_size = header.uncompressed_size;
    entry->crc32 = header.crc32;

    // The method the data decode with, and the AES members of the entry.
    // Method 99 entries may need version 5.1; one whose block is unusable
    // is then refused for that, not for its version.
    unsigned method = note_aes_entry(entry);
    unsigned pk_limit = pk_version_limit(method, header.method == AES_METHOD);

    unsigned version = header.version_needed;
    if (header.host_needed == 2) {
        if (version > VMS_VERSION_LIMIT) {
            if (!run.opt.quiet)
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown,
                             "VMS", version / 10, version % 10, 4u, 2u);
            return 0;
        }
        if (!run.opt.test_mode && run.overwrite_mode != 1) {
            show_message(MSG_ERROR | MSG_QUESTION | MSG_TO_STDERR,
                         "\n%s:  stored in VMS format.  Extract anyway? (y/n) ", shown);
            read_answer(9);
            if (run.answer[0] != 'y' && run.answer[0] != 'Y')
                return 0;
        }
    } else if (version > pk_limit) {
        if (!run.opt.quiet)
            show_message(MSG_ERROR | MSG_TO_STDERR,
                         "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", shown, "PK",
                         version / 10, version % 10, pk_limit / 10, pk_limit % 10);
        return 0;
    }

    // An AES entry is decoded with the method its block names; one
    // without a usable block (or of an unknown strength) is refused as
    // method 99.
    if (!method_available(method)) {
        if (!run.opt.quiet) {
            const char *method_name = nullptr;
            for (const MethodName &row : METHOD_NAMES)
                if (row.method == method) {
                    method_name = row.name;
                    break;
                }
            if (method_name != nullptr)
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "   skipping: %-22s  `%s' method not supported\n", shown, method_name);
            else
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "   skipping: %-22s  unsupported compression method %u\n", shown,
                             method);
        }
        return 0;
    }

    std::free(entry->central_name_copy);
    entry->central_name_copy = strdup(work.entry_name);
    if (entry->central_name_copy == nullptr)
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "%s:  warning, no memory for comparison with local header\n", shown);

    map_file_mode();
    entry->attribute_directory = has_directory_attribute();
    note_central_ntfs_times();

    // No file holds 2^63 bytes; a larger offset is just one that is past
    // the end.
    // In a spanned set the offset counts from the start of the entry's own
    // disk; a disk the set lacks puts the header past the end.
    off64 disk_start = disk_start_offset(header.disk_number_start);
    uint64_t room = disk_start < 0 ? 0 : static_cast<uint64_t>(INT64_MAX - disk_start);
    entry->offset = disk_start < 0 || header.local_header_offset > room
                        ? INT64_MAX
                        : disk_start + static_cast<off64>(header.local_header_offset);
    entry->disk_number = header.disk_number_start;
    return 1;
}

// extract_or_test_archive: extracts, tests or shows (-c/-p) the selected
// entries of the open archive, whose input is at the first central header.
// Returns the archive's ResultCode (RC_FIND when nothing matched or was
// processed, RC_UNSUP when nothing could be handled, RC_BADPWD when every
// visited entry had a wrong password, RC_BOMB for overlapping entries).
int extract_or_test_archive() {
    if (run.crc_table == nullptr) {
        make_crc_table();
        if (run.crc_table == nullptr)
            return RC_MEM;
    }
    if (run.opt.extract_dir != nullptr && run.extracting) {
        int result = prepare_extract_root();
        if (result != RC_OK)
            return result;
    }
    // Read forward, no member can overlap another.
    if (run.opt.zipbomb_detection && !archive_is_stream()) {
        int result = init_span_list();
        if (result != RC_OK)
            return result;
    }

    run.password_pending = 1;
    run.backslash_warned = 0;
    reset_recompensation();
    work.current_entry = &run.entries[0];
    LoopState loop;
    std::memset(&loop, 0, sizeof loop);
    loop.batch_base = 1;
    loop.level = RC_OK;
    loop.include_matched = new_match_flags(run.filespec_count);
    loop.exclude_matched = new_match_flags(run.xfilespec_count);

    if (archive_is_stream()) {
        // Read forward, the members come first and the directory last;
        // what goes wrong in the directory was met by now.
        int zipbomb_detection = run.opt.zipbomb_detection;
        run.opt.zipbomb_detection = 0;
        bool not_zip = false;
        bool go_on = stream_pass(&loop, &not_zip);
        run.opt.zipbomb_detection = zipbomb_detection;
        int result = RC_OK;
        if (not_zip) {
            result = report_stream_not_zip();
        } else if (!go_on || !loop.directory_done) {
            loop.directory_done = 0;
            result = finish_run(&loop);
        } else if (finish_stream(&loop, &result)) {
            result = finish_run(&loop);
        } else {
            finish_deferred_links();
            apply_directory_attributes();
        }
        release_stream_members();
        end_archive_passwords();
        std::free(loop.include_matched);
        std::free(loop.exclude_matched);
        return result;
    }

    for (;;) {
        collect_batch(&loop);
        if (loop.batch_count == 0 && loop.directory_done)
            break;
        BatchEnd how = visit_batch(&loop);
        loop.level = worse_result(loop.level, loop.batch_level);
        if (how == BATCH_STOP_RUN || work.disk_full > 1 || loop.level == RC_ABORT ||
            (how == BATCH_BROKEN_OFF && loop.batch_level == RC_BOMB)) {
            loop.directory_done = 0;
            break;
        }
        bool restored = restore_position(&loop);
        loop.batch_base += ENTRY_BATCH_SIZE;
        if (loop.directory_done)
            break;
        if (!restored) {
            // The rest of the directory cannot be read: it ends here, as
            // at a read error inside it.
            report_read_error();
            loop.level = worse_result(loop.level, RC_EOF);
            loop.directory_done = 1;
            break;
        }
    }

    int result = finish_run(&loop);
    end_archive_passwords();
    std::free(loop.include_matched);
    std::free(loop.exclude_matched);
    return result;
}
