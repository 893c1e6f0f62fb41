// bzip2.cpp: method 12, bzip2 (APPNOTE 5.7), through libbz2's stream
// interface.  Unlike the other decompressors this one does not take bytes
// one at a time: the input buffer goes to the library as a block, is
// refilled here through the entry refill (which also decrypts encrypted
// entries), and output_window is the library's output space, handed off
// whenever it is full and at the end.
//
// Every failure the library reports is taken for invalid data except a
// lack of memory, and the next entry goes on as after any other damaged
// entry.  A stream that ends before the entry's compressed bytes are used
// up ends the entry there, as any complete stream does; the bytes after it
// are left unread and the CRC check judges the data produced.  A stream
// that needs more bytes than the entry has is invalid data.

#include <bzlib.h>
#include <cerrno>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "core/run_state.h"
#include "codecs/codecs.h"

namespace {

// refill_bzip2_input: the next block of the entry's data into the input
// buffer, limited to the entry and decrypted for an encrypted entry, by
// the same refill as the byte fetch's.  Returns the number of entry bytes
// now in the view, 0 when none could be had (no refill in memory mode,
// the end of the file, a read error).
int refill_bzip2_input() {
    if (work.output_to_memory)
        return 0;
    if (refill_entry_block() <= 0)
        return 0;
    return work.input_count;
}

// Ends the stream and passes rc on.
int end_bzip2_stream(bz_stream *stream, int rc) {
    BZ2_bzDecompressEnd(stream);
    return rc;
}

}  // namespace

// bzip2_entry: decompresses the current bzip2 entry into output_window.
// Returns 0; 2 for invalid or missing data (every library error but lack
// of memory, a refill that brought nothing, a stream cut short); 3 when
// the library ran out of memory; a hand-off result of 50 or more.
// Untrusted: the entry's data.  Leaves the input view just behind the last
// byte the library took, so that the bytes after the stream are handed
// back to compressed_left by release_input_limit.
int bzip2_entry() {
    // An entry without a single byte of data holds no stream.
    if (work.input_count <= 0 && work.compressed_left <= 0)
        return 2;
    if (work.input_count < 0)
        work.input_count = 0;

    bz_stream stream = {};
    stream.next_in = reinterpret_cast<char *>(work.input_ptr);
    stream.avail_in = static_cast<unsigned>(work.input_count);
    stream.next_out = reinterpret_cast<char *>(work.output_window);
    stream.avail_out = WINDOW_SIZE;
    int init = BZ2_bzDecompressInit(&stream, 0, 0);
    if (init == BZ_MEM_ERROR)
        return 3;
    if (init != BZ_OK)
        return 2;

    for (;;) {
        if (stream.avail_out == 0) {
            int rc = hand_off_window(WINDOW_SIZE);
            if (rc != 0)
                return end_bzip2_stream(&stream, rc);
            stream.next_out = reinterpret_cast<char *>(work.output_window);
            stream.avail_out = WINDOW_SIZE;
        }
        if (stream.avail_in == 0 && work.compressed_left > 0) {
            if (refill_bzip2_input() <= 0)
                return end_bzip2_stream(&stream, 2);
            stream.next_in = reinterpret_cast<char *>(work.input_ptr);
            stream.avail_in = static_cast<unsigned>(work.input_count);
        }
        unsigned in_before = stream.avail_in;
        unsigned out_before = stream.avail_out;
        int rc = BZ2_bzDecompress(&stream);
        // What the library took leaves the input view at once, so that
        // the view always starts at the first byte it has not taken.
        unsigned taken = in_before - stream.avail_in;
        work.input_ptr += taken;
        work.input_count -= static_cast<int>(taken);
        if (rc == BZ_STREAM_END)
            break;
        if (rc == BZ_MEM_ERROR)
            return end_bzip2_stream(&stream, 3);
        if (rc != BZ_OK)
            return end_bzip2_stream(&stream, 2);
        // Every call has input and output room, so a call that neither
        // takes nor gives anything met the end of the entry's data in the
        // middle of the stream.
        if (taken == 0 && stream.avail_out == out_before)
            return end_bzip2_stream(&stream, 2);
    }

    size_t produced = WINDOW_SIZE - stream.avail_out;
    int rc = produced > 0 ? hand_off_window(produced) : 0;
    return end_bzip2_stream(&stream, rc);
}
