// extract_member.cpp: extraction of one entry whose local header has been
// checked: destination, progress line, decompression, CRC-32 check, and
// the data descriptor that may follow the data (APPNOTE 4.3.9).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/library_input.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "crypt/crypt.h"
#include "extract/extract.h"
#include "archive/display_names.h"
#include "extract/extract_internal.h"
#include "listing/format.h"
#include "util/util.h"

namespace {

// read_blocks_directly: reads whole input blocks of the entry's data from
// the archive straight into dest (room bytes free), instead of through the
// input buffer, and leaves the input state as if those blocks had passed
// through it: the last block read is copied into the buffer, marked as
// consumed, and buffer_start_offset is its offset.  Only used when the
// buffer holds none of the entry's bytes and none are hidden behind a
// limit.  The bytes of an encrypted entry are decrypted where they land,
// as a refill would have decrypted them.  Returns the number of bytes
// read, 0 when the caller is to take the byte fetch instead (less than a block left, end of file, or a read error,
// which the byte fetch then meets and reports itself).
size_t read_blocks_directly(unsigned char *dest, size_t room) {
    if (work.input_count > 0 || work.leftover_count > 0 || work.compressed_left < INPUT_BLOCK_SIZE ||
        room < static_cast<size_t>(INPUT_BLOCK_SIZE))
        return 0;
    size_t want = room;
    if (static_cast<uint64_t>(work.compressed_left) < want)
        want = static_cast<size_t>(work.compressed_left);
    want -= want % INPUT_BLOCK_SIZE;
    // A read may return less than asked before the end of the file, and the
    // bookkeeping below needs the descriptor at the end of the last block:
    // read on until all is there, the file ends, or a read fails (which
    // the byte fetch then meets again).
    ssize_t got = archive_read(dest, want);
    if (got <= 0)
        return 0;
    size_t count = static_cast<size_t>(got);
    // The descriptor stood at the end of the consumed block.
    if (work.current_entry->is_encrypted) {
        decrypt_entry_bytes(dest, count);
        work.buffer_decrypted = 1;  // the copy below is plaintext
    }
    size_t last = (count - 1) / INPUT_BLOCK_SIZE * INPUT_BLOCK_SIZE;
    std::memcpy(work.input_buffer, dest + last, count - last);
    work.buffer_start_offset += INPUT_BLOCK_SIZE + static_cast<off64>(last);
    work.input_ptr = work.input_buffer + (count - last);
    work.input_count = 0;
    work.compressed_left -= static_cast<off64>(count);
    return count;
}

// stored_pieces: the buffer for the long stored data of an entry whose
// first byte lies at physical archive offset data_start; allocated on
// first use, null when memory is short (the window serves then).  Byte i
// of the entry's data goes to i mod STORED_BUFFER_SIZE, and its place in
// memory is chosen for the kernel, which copies several times slower when
// the destination lies 1 to 31 bytes after the source within a page: the
// buffer starts where data_start lies within its page, so that blocks come
// in aligned like their source, or 32 bytes later when the output file's
// pages (the destination of the writes, in step with byte i) would then
// sit just behind it.
unsigned char *stored_pieces(off64 data_start) {
    constexpr size_t PAGE = 4096;
    if (work.stored_buffer == nullptr)
        work.stored_buffer = static_cast<unsigned char *>(
            std::aligned_alloc(PAGE, STORED_BUFFER_SIZE + 2 * PAGE));
    if (work.stored_buffer == nullptr)
        return nullptr;
    size_t shift = static_cast<size_t>(static_cast<uint64_t>(data_start) % PAGE);
    if (PAGE - shift < 32)
        shift = (shift + 32) % PAGE;
    return work.stored_buffer + shift;
}

// flush_windows: hands n bytes of stored data on as flush_output would
// take them one window (65536 bytes) at a time, so that a write problem
// or the declared size stops the entry after the same bytes and with the
// same CRC.  Written to a file in one piece: the CRC then covers the
// windows up to the one the file did not take whole (taken beforehand at
// every window's end, as the question reuses the window's memory for its
// text).  Returns the flush result.
int flush_windows(unsigned char *data, size_t n) {
    const size_t window = static_cast<size_t>(WINDOW_SIZE);
    constexpr size_t MOST_WINDOWS = STORED_BUFFER_SIZE / WINDOW_SIZE;
    if (n > 0 && !run.opt.test_mode && !work.disk_full && !run.opt.to_stdout &&
        !work.current_entry->convert_text && n <= MOST_WINDOWS * window &&
        n <= work.output_room) {
        work.output_room -= n;
        uint32_t crc_after[MOST_WINDOWS];
        size_t windows = 0;
        for (size_t done = 0; done < n; done += window) {
            size_t piece = n - done < window ? n - done : window;
            work.running_crc = crc32_update(work.running_crc, data + done, piece);
            crc_after[windows++] = work.running_crc;
        }
        size_t stored = 0;
        int result = write_output_counted(data, n, &stored);
        if (result != 0) {
            size_t reached = stored / window;
            work.running_crc = crc_after[reached < windows ? reached : windows - 1];
        }
        return result;
    }
    for (size_t done = 0; done < n; done += window) {
        size_t piece = n - done < window ? n - done : window;
        int result = flush_output(data + done, piece, 0);
        if (result != 0 || work.disk_full)
            return result;
    }
    return 0;
}

// copy_stored_entry: the stored method.  Moves the entry's bytes into the
// window (or, for long data without text conversion or -c/-p, into the
// larger stored buffer, 16 windows at a time) and hands every full window,
// and the rest at the end, to flush_output.  Bytes already in the input
// buffer are copied as a block; long data are read in whole blocks
// straight into the buffer; the tail comes through the byte fetch, whose
// refill limits the input to the entry.  Returns 0 or the flush's output
// error.
int copy_stored_entry() {
    unsigned char *buffer = work.output_window;
    size_t capacity = static_cast<size_t>(WINDOW_SIZE);
    if (!work.current_entry->convert_text && !run.opt.to_stdout &&
        work.compressed_left > WINDOW_SIZE - work.input_count) {
        off64 data_start = add_offsets(work.buffer_start_offset, work.input_ptr - work.input_buffer);
        unsigned char *pieces = stored_pieces(data_start);
        if (pieces != nullptr) {
            buffer = pieces;
            capacity = static_cast<size_t>(STORED_BUFFER_SIZE);
        }
    }
    size_t filled = 0;
    int result = 0;
    for (;;) {
        if (work.input_count > 0) {
            size_t take = static_cast<size_t>(work.input_count);
            if (take > capacity - filled)
                take = capacity - filled;
            std::memcpy(buffer + filled, work.input_ptr, take);
            work.input_ptr += take;
            work.input_count -= static_cast<int>(take);
            filled += take;
        } else {
            size_t direct = read_blocks_directly(buffer + filled, capacity - filled);
            if (direct > 0) {
                filled += direct;
            } else {
                int byte = fetch_input_byte();
                if (byte < 0)
                    break;
                buffer[filled++] = static_cast<unsigned char>(byte);
            }
        }
        if (filled == capacity) {
            result = flush_windows(buffer, filled);
            filled = 0;
            if (result != 0 || work.disk_full)
                return result;
        }
    }
    if (filled > 0) {
        result = flush_windows(buffer, filled);
        if (result < 0)
            result = 0;
    }
    return result;
}

int decode_stored() { return copy_stored_entry(); }
int decode_deflate() { return inflate_entry(0); }
int decode_deflate64() { return inflate_entry(1); }
int decode_shrink() { return unshrink_entry(); }
int decode_implode() { return explode_entry(); }
int decode_bzip2() { return bzip2_entry(); }

// One row per method we can extract.  verb makes the progress word (verb
// + "ing"), error_name the "... to %s" of a failure message.  Methods
// without a row (the reduce family, tokenize, the newer methods, and the
// ones whose decompressors are not built in) are refused at admission and
// reported as unknown here, should a local header name them.
struct MethodSlot {
    unsigned method;
    const char *verb;
    const char *error_name;
    int (*decode)();
};

const MethodSlot METHOD_SLOTS[] = {
    {0, "extract", "", decode_stored},
    {1, "unshrink", "unshrink", decode_shrink},
    {6, "explod", "explode", decode_implode},
    {8, "inflat", "inflate", decode_deflate},
    {9, "inflat", "inflate", decode_deflate64},
    {12, "bortexp", "bortex", decode_bzip2},
    {14, "decod", "decode LZMA", lzma_entry},
    {93, "decod", "decode Zstandard", zstd_entry},
    {95, "decod", "decode XZ", xz_entry},
    {98, "decod", "decode PPMd", ppmd_entry},
};

const MethodSlot *find_method_slot(unsigned method) {
    for (const MethodSlot &slot : METHOD_SLOTS)
        if (slot.method == method)
            return &slot;
    return nullptr;
}

// The -a label of the progress line: only with exactly one -a.
const char *progress_label(unsigned method) {
    if (run.opt.text_conversion != 1)
        return "";
    if (method == 0 && work.local_header.uncompressed_size == 0)
        return "[empty] ";
    return work.current_entry->is_text ? "[text]  " : "[binary]";
}

// discard_output_file: closes and removes an output file that will get no
// data (its method turned out unknown).
void discard_output_file() {
    if (run.opt.test_mode || run.opt.to_stdout)
        return;
    close_output_stream();
    unlinkat(output_dir_fd(), output_leaf(), 0);
    work.output_made = 0;
}

// report_decode_error: the message for a decompressor result below 50: 3
// (and unshrink's 6, no buffer for -a) is lack of memory, an implode size
// mismatch (5) has its own message, anything else is invalid data.
// Returns the entry's level for it.
int report_decode_error(const MethodSlot *slot, int code, const char *shown) {
    if (slot->method == 6 && code == 5) {
        uint64_t used = static_cast<uint64_t>(work.compressed_used);
        bool warning = used <= work.local_header.compressed_size;
        bool quiet = run.opt.quiet != 0;
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "%s  %s:  %s bytes required to uncompress to %s bytes;\n"
                     "    %s      supposed to require %s bytes%s%s%s\n",
                     quiet ? "" : "\n", warning ? "warning" : "error",
                     format_offset(static_cast<uint64_t>(work.compressed_used), "", "d"),
                     format_offset(work.local_header.uncompressed_size, "", "u"),
                     warning ? "  " : "", format_offset(work.local_header.compressed_size, "", "u"),
                     quiet ? " [" : ".", quiet ? shown : "", quiet ? "]" : "");
        return warning ? RC_WARN : RC_ERR;
    }
    bool memory = code == 3 || (slot->method == 1 && code == RC_MEM3);
    const char *reason = memory ? "not enough memory to " : "invalid compressed data to ";
    if (run.opt.quiet)
        show_message(MSG_ERROR | MSG_TO_STDERR, "  error:  %s%s %s\n", reason, slot->error_name,
                     shown);
    else
        show_message(MSG_ERROR | MSG_TO_STDERR, "\n  error:  %s%s\n", reason, slot->error_name);
    return memory ? RC_MEM3 : RC_ERR;
}

// refuse_large_member: a member whose dictionary, window or model (PPMd)
// would need more memory than the program allows gets no memory and no
// output at all: the
// message names the entry and the need, an output file made for it is
// removed, and the entry's result is RC_ERR (the loop goes on with the
// next entry).
int refuse_large_member(const MethodSlot *slot) {
    constexpr uint64_t MIB = uint64_t{1} << 20;
    const char *what = slot->method == 93 ? "window" : slot->method == 98 ? "model" : "dictionary";
    uint64_t need_mib = work.decoder_memory_need / MIB + (work.decoder_memory_need % MIB != 0);
    show_message(MSG_ERROR | MSG_TO_STDERR,
                 "%s  error:  %s needs a %s MiB %s to %s (the limit is %s MiB)\n",
                 run.opt.quiet ? "" : "\n", display_name(work.entry_name, 0),
                 format_offset(need_mib, "", "u"), what,
                 slot->error_name, format_offset(DECODER_MEMORY_LIMIT / MIB, "", "u"));
    release_input_limit();
    discard_output_file();
    return RC_ERR;
}

// bound_entry_output: what the entry may produce.  The size its central
// header declares (Zip64 included; declared_size) and not a byte more: a
// member whose data make more is invalid, whatever its CRC says, so that
// what the listing shows is what extraction writes.  A stored entry's data are its
// compressed bytes, whose count the stored-size rule of the local header
// check has settled (with a warning where the sizes differ).
//
// Writers without Zip64 put the low 32 bits of a size over 4 GiB into the
// header.  An entry that may be one of theirs runs on past its size in
// steps of 4 GiB and is good only when it ends exactly on a step and its
// CRC matches; else it fails like any other that passes its size, and a
// file it ran on into is cut back to the declared size.  That is kept to
// deflated entries whose sizes all come from the 32-bit fields (no Zip64
// block), whose CRC is their check (not AES), and whose compressed bytes
// can make at least 4 GiB more than the declared size at all: deflate
// gives at most 1032 bytes for one compressed byte (a 258-byte match in
// two bits), so an entry with fewer compressed bytes cannot be one of
// those writers' and passing its size is just invalid; and no entry can
// make more than the same compressed bytes could under an honest size.
constexpr uint64_t DEFLATE_MOST_BYTES_PER_BYTE = 1032;

void bound_entry_output(const EntryInfo *entry, const LocalHeader &header) {
    bool may_wrap = header.method == 8 && !entry->zip64_extra && entry->aes_strength == 0 &&
                    entry->uncompressed_size < ZIP64_ESCAPE_32 &&
                    entry->compressed_size < ZIP64_ESCAPE_32 &&
                    entry->compressed_size * DEFLATE_MOST_BYTES_PER_BYTE + WINDOW_SIZE >=
                        entry->uncompressed_size + SIZE_WRAP_BYTES;
    // Read forward without sizes, an entry is bound only by the size its
    // local header states, if any: the central one comes later.
    if (run.archive_stream != nullptr && run.stream_size_unknown && header.uncompressed_size == 0) {
        bound_output(UINT64_MAX, false);
        return;
    }
    bound_output(header.method == 0 ? header.uncompressed_size : declared_size(entry, header),
                 may_wrap);
}

// stream_output_past_descriptor_size: whether a member read forward
// without sizes (its output bound by nothing, UINT64_MAX) made more than
// the size its descriptor declares; a file it made is then
// cut back to that size, so that a member that passes its size fails
// alike from a stream and from a file.  A descriptor of 32-bit sizes
// (no Zip64 block) may hold the low bits of a larger size: output that
// passes it in whole steps of 4 GiB is taken as that (its CRC still
// decides).
static bool stream_output_past_descriptor_size(uint64_t declared) {
    uint64_t produced = UINT64_MAX - work.output_room;
    if (produced <= declared)
        return false;
    if (work.current_entry->zip64_extra == 0 && (produced - declared) % SIZE_WRAP_BYTES == 0)
        return false;
    if (!run.opt.test_mode && !run.opt.to_stdout && work.output_stream != nullptr) {
        // Should the cut fail, the messages still tell that the member is bad.
        int cut = ftruncate(fileno(work.output_stream), static_cast<off_t>(declared));
        (void)cut;
    }
    return true;
}

// cut_back_unproven_output: a file that an entry ran on into past its
// declared size (in steps of 4 GiB) without being proven whole keeps only
// the declared bytes.
void cut_back_unproven_output(int code) {
    if (work.output_wraps == 0 || run.opt.test_mode || run.opt.to_stdout ||
        work.output_stream == nullptr)
        return;
    if (code == 0 && work.running_crc == work.local_header.crc32)
        return;
    // Should the cut fail, the messages still tell that the entry is bad.
    int cut = ftruncate(fileno(work.output_stream),
                        static_cast<off_t>(work.current_entry->uncompressed_size));
    (void)cut;
}

// step_over_data_descriptor: reads past the descriptor behind the entry's
// data, so that the input position marks the end of what the entry used.
// The descriptor may or may not start with its signature, and its CRC or
// sizes may themselves look like the signature; the header values (from
// the central directory, as bit 3 entries carry no sizes locally) settle
// which form it is.  Returns 0, or RC_ERR when the archive ends first.
int step_over_data_descriptor() {
    unsigned char bytes[24];
    if (read_input_exact(bytes, 12) < 12)
        return RC_ERR;
    uint32_t word0 = get_le32(bytes);
    uint32_t word1 = get_le32(bytes + 4);
    uint32_t word2 = get_le32(bytes + 8);
    const LocalHeader &header = work.local_header;
    bool wide_sizes = work.current_entry->zip64_extra != 0;
    bool has_signature = false;
    if (word0 != DATA_DESCRIPTOR_SIGNATURE)
        has_signature = false;
    else if (header.crc32 != DATA_DESCRIPTOR_SIGNATURE)
        has_signature = true;
    else if (word1 != DATA_DESCRIPTOR_SIGNATURE)
        has_signature = false;
    else if (static_cast<uint32_t>(header.compressed_size) != DATA_DESCRIPTOR_SIGNATURE)
        has_signature = true;
    else if (word2 != DATA_DESCRIPTOR_SIGNATURE)
        has_signature = false;
    else if (!wide_sizes)
        has_signature = header.uncompressed_size != DATA_DESCRIPTOR_SIGNATURE;
    else
        has_signature = (header.compressed_size >> 32) != DATA_DESCRIPTOR_SIGNATURE;
    unsigned total = (has_signature ? 16u : 12u) + (wide_sizes ? 8u : 0u);
    unsigned more = total - 12;
    if (more > 0 && read_input_exact(bytes + 12, more) < more)
        return RC_ERR;
    return 0;
}

// read_auth_code: the end of an AES entry's data.  The authentication
// code covers every encrypted byte, also those a decoder left unread (a
// stream that ended early): these are read through the refill, which
// decrypts and counts them, and dropped.  Then the input limit is released
// and the 10-byte code behind the data is read and compared.  Returns 0
// when it matches, -1 when not or when the archive ends before it.
int read_auth_code() {
    work.input_ptr += work.input_count > 0 ? work.input_count : 0;
    work.input_count = 0;
    while (next_input_byte() >= 0) {
        work.input_ptr += work.input_count;
        work.input_count = 0;
    }
    release_input_limit();
    unsigned char code[AES_AUTH_CODE_BYTES];
    if (read_input_exact(code, AES_AUTH_CODE_BYTES) < AES_AUTH_CODE_BYTES)
        return -1;
    return aes_check_auth_code(work.aes_state, code);
}

// report_bad_auth_code: the message for an AES entry whose code does not
// match: its data were changed, or a wrong password passed the verifier.
void report_bad_auth_code() {
    show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR,
                 "error [%s]:  bad authentication code for %s\n", shown_archive_name(),
                 display_name(work.entry_name, 0));
    show_text(MSG_ERROR | MSG_TO_STDERR, "    (may instead be incorrect password)\n");
}

}  // namespace

int method_available(unsigned method) { return find_method_slot(method) != nullptr; }

// start_decoding: the state every entry's decoding starts from: an empty
// bit buffer, input not yet used up, CRC 0 and output from a fresh window.
static void start_decoding() {
    work.bit_buffer = 0;
    work.bit_count = 0;
    work.input_exhausted = 0;
    work.running_crc = 0;
    work.new_output = 1;
}

int decode_without_output(off64 *consumed) {
    const CentralHeader &central = run.central_header;
    const MethodSlot *slot = find_method_slot(central.method);
    if (slot == nullptr)
        return 2;
    EntryInfo *entry = work.current_entry;
    entry->is_encrypted = 0;
    entry->convert_text = 0;
    entry->aes_strength = 0;
    LocalHeader &header = work.local_header;
    header.method = central.method;
    header.general_flags = central.general_flags;
    header.compressed_size = 0;
    header.uncompressed_size = 0;
    int test_mode = run.opt.test_mode;
    run.opt.test_mode = 1;
    start_decoding();
    // Bound by the size the member's own header states, if any (as when it
    // is extracted), never by what an earlier member left; a size escaped
    // to Zip64 bounds nothing here.
    uint64_t stated = central.uncompressed_size;
    bound_output(stated != 0 && stated < ZIP64_ESCAPE_32 ? stated : UINT64_MAX, false);
    work.compressed_left = INT64_MAX;
    limit_input_to_entry();
    int code = slot->decode();
    *consumed = current_logical_offset();
    release_input_limit();
    run.opt.test_mode = test_mode;
    return code;
}

// extract_and_check: tests, shows (-c) or writes the current entry, whose
// local header verify_local_header has read; the input is at its data.
// Returns the entry's ResultCode: RC_DISK when the output cannot be
// created or the user stopped after a write error, RC_WARN for an unknown
// method, RC_ERR for bad data, CRC or AES authentication code, RC_MEM3 when a decompressor ran out
// of memory.  Untrusted: the entry's data and its header values.  Leaves
// running_crc, disk_full and the input position behind the entry's data
// (and, with overlap detection, behind its data descriptor).  Sets
// *data_passed when the data decoded, converted and were written without
// fault and their CRC and authentication code matched.
static int extract_and_check(bool *data_passed) {
    EntryInfo *entry = work.current_entry;
    const LocalHeader &header = work.local_header;
    const bool quiet = run.opt.quiet != 0;
    // The display form lives in the upper half of the window: after the
    // decompressor has used the window, each message makes it anew.
    const char *shown = display_name(work.entry_name, 0);

    start_decoding();
    work.make_symlink = 0;
    bound_entry_output(entry, header);

    if (run.opt.test_mode) {
        if (!quiet)
            show_message(0, "%8sing: %-22s  %s%s", "test", shown, "", "");
    } else if (run.opt.to_stdout) {
        work.output_stream = stdout;
    } else {
        work.make_symlink = entry->symlink && header.uncompressed_size != 0;
        if (create_output_file() != 0)
            return RC_DISK;
    }

    limit_input_to_entry();

    const MethodSlot *slot = find_method_slot(header.method);
    if (slot == nullptr) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "%s:  unknown compression method\n", shown);
        release_input_limit();
        discard_output_file();
        return RC_WARN;
    }
    if (!run.opt.test_mode && !quiet) {
        if (slot->method == 0 && work.make_symlink)
            show_message(0, "%8sing: %-22s  %s%s", "link", shown, "", "");
        else
            show_message(0, "%8sing: %-22s  %s%s", slot->verb, shown, progress_label(slot->method),
                         run.opt.to_stdout ? "\n" : "");
    }

    if (entry->convert_text)
        prepare_text_conversion();
    int code = slot->decode();
    if (code == DECODE_TOO_LARGE)
        return refuse_large_member(slot);
    // Read forward without sizes: the descriptor behind the data gives them.
    if (run.archive_stream != nullptr && run.stream_size_unknown && code == 0) {
        uint64_t sizes[2];
        uint32_t crc = 0;
        if (find_descriptor_after_data(current_logical_offset(), work.running_crc, sizes, &crc) != 0) {
            release_input_limit();
            if (!run.opt.test_mode && !run.opt.to_stdout)
                close_output_stream();
            return RC_ERR;
        }
        LocalHeader &known = work.local_header;
        // Without a stated size the output was bound by nothing.
        bool unbound = known.uncompressed_size == 0;
        known.crc32 = crc;
        known.compressed_size = sizes[0];
        known.uncompressed_size = sizes[1];
        if (unbound && stream_output_past_descriptor_size(sizes[1]))
            code = OUTPUT_PAST_DECLARED_SIZE;
    }
    if (code == 0 && wrapped_output_unfinished())
        code = OUTPUT_PAST_DECLARED_SIZE;
    cut_back_unproven_output(code);
    int result = 0;
    // A decompressor failure stays part of the entry's result even when
    // the file is closed and its CRC happens to match.
    int decode_error = 0;
    if (code >= RC_DISK)
        result = code;
    else if (code != 0)
        result = decode_error = report_decode_error(slot, code, display_name(work.entry_name, 0));
    if (result == 0 && entry->convert_text)
        result = finish_text_conversion();

    if (run.opt.test_mode || run.opt.to_stdout) {
        if (result != 0 && result != RC_WARN && !work.disk_full) {
            release_input_limit();
            return result;
        }
    } else {
        result = finish_output_file();
    }

    if (work.disk_full > 1) {
        show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR,
                     "warning:  %s is probably truncated\n", display_name(work.entry_name, 0));
        release_input_limit();
        return RC_DISK;
    }
    if (work.disk_full == 1) {
        result = RC_WARN;
    } else if (result > RC_WARN) {
        release_input_limit();
        return worse_result(result, decode_error);
    }

    // An AES entry is good only with a matching authentication code; an
    // AE-2 entry's CRC field is not used (the code is its check).
    // Reading the code releases the input limit; other entries release it
    // below.
    bool is_aes = entry->aes_strength != 0;
    bool crc_checked = entry->aes_version != 2;
    int auth_code = is_aes ? read_auth_code() : 0;
    if (auth_code != 0) {
        report_bad_auth_code();
        result = RC_ERR;
    } else if (crc_checked && work.running_crc != header.crc32) {
        if (quiet)
            show_message(MSG_ERROR | MSG_TO_STDERR, "%-22s ", display_name(work.entry_name, 0));
        show_message(MSG_ERROR | MSG_TO_STDERR, " bad CRC %08lx  (should be %08lx)\n",
                     static_cast<unsigned long>(work.running_crc),
                     static_cast<unsigned long>(header.crc32));
        if (entry->is_encrypted)
            show_text(MSG_ERROR | MSG_TO_STDERR, "    (may instead be incorrect password)\n");
        result = RC_ERR;
    } else if (run.opt.test_mode) {
        // The tester prints " OK" itself when every block passes.
        unsigned extra_length = header.extra_length < work.extra_field_size ? header.extra_length
                                                                           : work.extra_field_size;
        if (work.extra_field != nullptr && extra_length > 0)
            result = worse_result(result, test_extra_field_blocks(work.extra_field, extra_length));
        else if (!quiet)
            show_text(0, " OK\n");
    } else if (result == 0 && !quiet) {
        show_text(0, "\n");
    }
    *data_passed = result == 0 && decode_error == 0;

    if (!is_aes)
        release_input_limit();

    if (run.opt.zipbomb_detection && (header.general_flags & FLAG_DATA_DESCRIPTOR) &&
        step_over_data_descriptor() != 0)
        result = RC_ERR;
    return worse_result(result, decode_error);
}

int extract_member(bool *data_passed) {
    *data_passed = false;
    return extract_and_check(data_passed);
}

// finish_member: a symbolic link the entry held is queued only when the
// entry's data passed every check.
void finish_member(bool data_passed) {
    settle_pending_link(data_passed);
    // Read forward, the file's mode (or its link) comes with the central
    // directory, for a member whose data passed; one that failed still
    // leaves its file at the path.
    if (run.archive_stream != nullptr && !run.opt.test_mode && !run.opt.to_stdout)
        note_stream_output(false, data_passed);
}
