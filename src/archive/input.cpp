// input.cpp: the archive input buffer: exact reads for headers, the byte
// fetch for entry data (with decryption of encrypted entries), seeking to
// logical offsets, and limiting the buffer to one entry's data.
//
// The buffer holds one block of INPUT_BLOCK_SIZE bytes read from a block
// boundary of the file (or the tail of the file).  Invariant while no limit
// is in force: input_ptr .. input_ptr + input_count are the next bytes of
// the archive, and buffer_start_offset + (input_ptr - input_buffer) is the
// physical offset of the next byte.  The file position of archive_fd is
// always just after the bytes of the current block, so a refill continues
// with the following block.
//
// Offsets recorded in the archive are logical; physical = logical +
// extra_bytes.  The sums are taken modulo 2^64, so hostile values never
// overflow; a result before the start of the file is rejected.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/display_names.h"
#include "archive/archive_internal.h"
#include "console/console.h"
#include "crypt/crypt.h"

static const char BINARY_MODE_HINT[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ortex properly)\n";

ssize_t read_fully(int fd, unsigned char *dest, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = read(fd, dest + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t read_fully_at(int fd, unsigned char *dest, size_t length, off64 position) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = pread(fd, dest + done, length - done,
                            static_cast<off_t>(position + static_cast<off64>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

void report_read_error() { show_text(MSG_ERROR | MSG_TO_STDERR, "error:  zipfile read error\n"); }

// fill_next_block: reads the block after the current one into the buffer
// (input_count is at or below 0).  Returns the count read (input_count is
// set to it), 0 at the end of the file, -1 after a read error.
// buffer_start_offset advances only when something was read; when nothing
// was, input_count is left as it was: a negative count after a seek past
// the data of the block still marks where those data end, and a later
// seek inside the block must not take the bytes after them for data.
static int fill_next_block() {
    ssize_t got = archive_read(work.input_buffer, INPUT_BLOCK_SIZE);
    if (got <= 0)
        return got < 0 ? -1 : 0;
    work.buffer_start_offset += INPUT_BLOCK_SIZE;
    work.input_ptr = work.input_buffer;
    work.input_count = static_cast<int>(got);
    work.buffer_decrypted = 0;
    return work.input_count;
}

// read_input_exact: copies the next n archive bytes to dest.  Returns n, the
// number copied when the file ends first, or 0 after a read error.  Reads
// neither decrypt nor look at compressed_left.
unsigned read_input_exact(unsigned char *dest, unsigned n) {
    unsigned remaining = n;
    while (remaining > 0) {
        if (work.input_count <= 0) {
            int got = fill_next_block();
            if (got == 0)
                return n - remaining;
            if (got < 0) {
                report_read_error();
                return 0;
            }
        }
        unsigned take = static_cast<unsigned>(work.input_count);
        if (take > remaining)
            take = remaining;
        std::memcpy(dest, work.input_ptr, take);
        dest += take;
        work.input_ptr += take;
        work.input_count -= static_cast<int>(take);
        remaining -= take;
    }
    return n;
}

// refill_entry_block: reads the next block of the archive into the input
// buffer as entry data: the view is limited to the entry and, for an
// encrypted entry, decrypted.  Each byte of an encrypted entry is decrypted
// exactly once, here, when a refill brings it in; the bytes hidden by the
// limit are not the entry's and stay as read.  Returns the count read
// before the limit, 0 at the end of the file or -1 after a read error
// (the buffer is left as it was for both).
ssize_t refill_entry_block() {
    ssize_t got = archive_read(work.input_buffer, INPUT_BLOCK_SIZE);
    if (got <= 0)
        return got;
    work.buffer_start_offset += INPUT_BLOCK_SIZE;
    work.input_ptr = work.input_buffer;
    work.input_count = static_cast<int>(got);
    limit_input_to_entry();
    work.buffer_decrypted = 0;
    if (work.current_entry != nullptr && work.current_entry->is_encrypted)
        decrypt_refilled_input(work.input_ptr, work.input_count);
    return got;
}

// next_input_byte: refill of the byte fetch, called when input_count ran
// out.  Returns the next byte of the entry's data or -1 at its end; each
// request past the end lowers compressed_left by one more, so that the
// decompressors can tell how far they overran.  A read error ends the
// process with RC_BADERR, terminal echo restored.
int next_input_byte() {
    // In memory mode the whole input was placed in the buffer beforehand.
    if (work.output_to_memory || work_cancelled())
        return -1;
    if (work.compressed_left <= 0) {
        work.compressed_left -= 1;
        work.input_count = 0;
        return -1;
    }
    ssize_t got = refill_entry_block();
    if (got == 0) {
        work.input_count = 0;
        return -1;
    }
    if (got < 0) {
        report_read_error();
        // A worker's member ends the process in its turn.
        if (on_worker_thread()) {
            work.exit_in_turn(RC_BADERR);
            work.input_count = 0;
            return -1;
        }
        restore_terminal_echo();
        std::exit(RC_BADERR);
    }
    work.input_count -= 1;
    return *work.input_ptr++;
}

// seek_archive: positions the input at a logical offset.  Returns RC_OK;
// RC_BADERR when the physical offset lies before the start of the file
// (reported; the buffer is unchanged); RC_EOF when nothing could be read in
// the block that holds the offset.  A seek inside the buffered block costs
// no system call, unless bytes of it were decrypted.  A target beyond the
// data of its block leaves input_count at or below zero, so the next read
// reports the end.
int seek_archive(off64 logical_offset) {
    off64 physical = static_cast<off64>(static_cast<uint64_t>(logical_offset) +
                                        static_cast<uint64_t>(work.extra_bytes));
    if (physical < 0) {
        show_message(MSG_TO_STDERR, "error [%s]:  attempt to seek before beginning of zipfile\n%s",
                     shown_archive_name(), BINARY_MODE_HINT);
        return RC_BADERR;
    }
    off64 within = physical % INPUT_BLOCK_SIZE;
    off64 block_start = physical - within;

    // The buffered block serves unless some of its bytes were decrypted in
    // place: they are no longer the file's, and a second look at them (an
    // entry read twice, a header inside encrypted data) must see the file.
    if (block_start == work.buffer_start_offset && !work.buffer_decrypted) {
        // Valid bytes of the block = consumed + unread.
        off64 valid = (work.input_ptr - work.input_buffer) + work.input_count;
        work.input_count = static_cast<int>(valid - within);
        work.input_ptr = work.input_buffer + within;
        return RC_OK;
    }

    bool reached = archive_seek_to(block_start);
    ssize_t got = -1;
    if (reached)
        got = archive_read(work.input_buffer, INPUT_BLOCK_SIZE);
    if (got <= 0) {
        // Nothing of this block is in the buffer: a later seek into it must
        // not take the old bytes for its contents.
        work.buffer_start_offset = reached ? block_start : -INPUT_BLOCK_SIZE;
        work.input_ptr = work.input_buffer;
        work.input_count = 0;
        return RC_EOF;
    }
    work.buffer_start_offset = block_start;
    work.buffer_decrypted = 0;
    work.input_count = static_cast<int>(got - within);
    work.input_ptr = work.input_buffer + within;
    return RC_OK;
}

// current_logical_offset: the logical archive offset of the next byte.
off64 current_logical_offset() {
    uint64_t physical = static_cast<uint64_t>(work.buffer_start_offset) +
                        static_cast<uint64_t>(work.input_ptr - work.input_buffer);
    return static_cast<off64>(physical - static_cast<uint64_t>(work.extra_bytes));
}

// limit_input_to_entry: hides the buffered bytes that follow the entry's
// compressed data (compressed_left counts the entry's bytes not yet in the
// view).  Afterwards compressed_left counts only the bytes still in the
// file, and leftover_ptr/leftover_count describe the hidden bytes.
void limit_input_to_entry() {
    // A view that ran dry (negative count) holds no bytes of the entry.
    if (work.input_count < 0)
        work.input_count = 0;
    off64 entry_left = work.compressed_left;
    int buffered = work.input_count;
    if (entry_left >= buffered) {
        work.leftover_count = 0;
        work.compressed_left = entry_left - buffered;
        return;
    }
    int kept = entry_left > 0 ? static_cast<int>(entry_left) : 0;
    work.leftover_ptr = work.input_ptr + kept;
    work.leftover_count = buffered - kept;
    work.input_count = kept;
    work.compressed_left = 0;
}

// release_input_limit: gives the hidden bytes back.  Unconsumed entry bytes
// return to compressed_left, and the view again covers them and everything
// after them.
void release_input_limit() {
    if (work.input_count > 0)
        work.compressed_left += work.input_count;
    if (work.leftover_count > 0) {
        if (work.compressed_left < 0)
            work.compressed_left = 0;
        // The unconsumed entry bytes lie directly before the hidden ones.
        off64 before = work.leftover_ptr - work.input_buffer;
        off64 unconsumed = work.compressed_left < before ? work.compressed_left : before;
        work.input_count = work.leftover_count + static_cast<int>(unconsumed);
        work.input_ptr = work.leftover_ptr - unconsumed;
        work.leftover_count = 0;
    } else if (work.input_count < 0) {
        work.input_count = 0;
    }
}
