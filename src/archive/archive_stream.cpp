// archive_stream.cpp: an archive that can only be read forward (a pipe, a
// FIFO, a socket or a terminal), read in one pass.
//
// The readers above ask for bytes by position, as they do of a file.  A
// stream serves every position from the one forward read of its
// descriptor: the last HISTORY_SIZE bytes read stay in a ring, so that a
// short step back (to a local header just parsed, or to where a decoder's
// read-ahead overshot the end of its data) is served from memory, and a
// position further on is reached by reading forward.  A position that has
// left the ring is a read error: the forward pass never needs one.
//
// The central directory, the end records and the comment behind them are
// the one part kept whole: when the forward pass meets the first record
// that is not a member, keep_stream_tail reads everything from there to
// the end of the stream into memory (at most TAIL_LIMIT bytes), and from
// then on the stream is an archive of known size whose directory can be
// read, searched and walked like a file's.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/display_names.h"
#include "console/console.h"

// Bytes of history: more than a local header (30 bytes, a 65,535-byte name
// and a 65,535-byte extra field) and more than any decoder reads ahead.
constexpr size_t HISTORY_SIZE = size_t{1} << 20;
// The most the directory and what follows it may take in memory.
constexpr size_t TAIL_LIMIT = size_t{1} << 30;
// Forward reads are taken from the descriptor in pieces of this size.
constexpr size_t STREAM_READ_PIECE = 64 * 1024;

struct ArchiveStream {
    unsigned char *ring;    // HISTORY_SIZE bytes; byte p of the stream at p % HISTORY_SIZE
    off64 read_total;       // bytes taken from the descriptor so far
    off64 ring_end;         // bytes placed in the ring (read_total until the tail is kept)
    off64 position;         // of the next sequential read
    int ended;              // the descriptor reported its end
    unsigned char *tail;    // the kept directory part, or null
    off64 tail_start;
    size_t tail_length;
};

bool archive_is_stream() { return run.archive_stream != nullptr; }



int open_archive_stream() {
    ArchiveStream *stream = static_cast<ArchiveStream *>(std::calloc(1, sizeof(ArchiveStream)));
    if (stream == nullptr)
        return RC_MEM;
    stream->ring = static_cast<unsigned char *>(std::malloc(HISTORY_SIZE));
    if (stream->ring == nullptr) {
        std::free(stream);
        return RC_MEM;
    }
    run.archive_stream = stream;
    // Nothing bounds a stream until its end is found.
    run.archive_size = INT64_MAX;
    return RC_OK;
}

void close_archive_stream() {
    ArchiveStream *stream = run.archive_stream;
    if (stream == nullptr)
        return;
    std::free(stream->ring);
    std::free(stream->tail);
    std::free(stream);
    run.archive_stream = nullptr;
}

// pull_forward: reads from the descriptor into the ring until read_total
// passes target or the stream ends.  False after a read error.
static bool pull_forward(ArchiveStream *stream, off64 target) {
    while (!stream->ended && stream->ring_end <= target) {
        size_t at = static_cast<size_t>(stream->ring_end % static_cast<off64>(HISTORY_SIZE));
        size_t room = HISTORY_SIZE - at;
        if (room > STREAM_READ_PIECE)
            room = STREAM_READ_PIECE;
        ssize_t got = read(run.archive_fd, stream->ring + at, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            stream->ended = 1;
        stream->read_total += got;
        stream->ring_end += got;
    }
    return true;
}

ssize_t stream_read_at(unsigned char *dest, size_t length, off64 position) {
    ArchiveStream *stream = run.archive_stream;
    if (position < 0)
        return -1;
    size_t done = 0;
    while (done < length) {
        off64 at = position + static_cast<off64>(done);
        if (stream->tail != nullptr && at >= stream->tail_start) {
            off64 within = at - stream->tail_start;
            if (static_cast<uint64_t>(within) >= stream->tail_length)
                break;  // the end of the stream
            size_t take = stream->tail_length - static_cast<size_t>(within);
            if (take > length - done)
                take = length - done;
            std::memcpy(dest + done, stream->tail + within, take);
            done += take;
            continue;
        }
        if (stream->tail == nullptr && !pull_forward(stream, at))
            return -1;
        // Gone from the history: the forward pass cannot go back that far.
        if (at < stream->ring_end - static_cast<off64>(HISTORY_SIZE)) {
            errno = ESPIPE;
            return -1;
        }
        if (at >= stream->ring_end)
            break;  // the end of the stream
        size_t index = static_cast<size_t>(at % static_cast<off64>(HISTORY_SIZE));
        size_t take = static_cast<size_t>(stream->ring_end - at);
        if (take > HISTORY_SIZE - index)
            take = HISTORY_SIZE - index;
        if (take > length - done)
            take = length - done;
        if (stream->tail != nullptr && static_cast<off64>(take) > stream->tail_start - at)
            take = static_cast<size_t>(stream->tail_start - at);
        std::memcpy(dest + done, stream->ring + index, take);
        done += take;
    }
    return static_cast<ssize_t>(done);
}

ssize_t stream_read(unsigned char *dest, size_t length) {
    ArchiveStream *stream = run.archive_stream;
    ssize_t got = stream_read_at(dest, length, stream->position);
    if (got > 0)
        stream->position += got;
    return got;
}

bool stream_seek(off64 position) {
    if (position < 0)
        return false;
    run.archive_stream->position = position;
    return true;
}

int keep_stream_tail(off64 start) {
    ArchiveStream *stream = run.archive_stream;
    if (stream->tail != nullptr)
        return RC_OK;
    if (!pull_forward(stream, start))
        return RC_BADERR;
    if (start < stream->ring_end - static_cast<off64>(HISTORY_SIZE) || start > stream->ring_end)
        return RC_BADERR;
    size_t capacity = HISTORY_SIZE;
    unsigned char *tail = static_cast<unsigned char *>(std::malloc(capacity));
    if (tail == nullptr)
        return RC_MEM;
    // What the ring holds from start on, then the rest of the stream.
    size_t length = 0;
    while (start + static_cast<off64>(length) < stream->ring_end) {
        off64 at = start + static_cast<off64>(length);
        size_t index = static_cast<size_t>(at % static_cast<off64>(HISTORY_SIZE));
        size_t take = static_cast<size_t>(stream->ring_end - at);
        if (take > HISTORY_SIZE - index)
            take = HISTORY_SIZE - index;
        std::memcpy(tail + length, stream->ring + index, take);
        length += take;
    }
    while (!stream->ended) {
        if (length == capacity) {
            unsigned char *larger = capacity >= TAIL_LIMIT
                                        ? nullptr
                                        : static_cast<unsigned char *>(std::realloc(tail, capacity * 2));
            if (larger == nullptr) {
                std::free(tail);
                show_message(MSG_ERROR | MSG_TO_STDERR,
                             "error [%s]:  central directory too large to be read from a stream\n",
                             shown_archive_name());
                return RC_MEM;
            }
            tail = larger;
            capacity *= 2;
        }
        ssize_t got = read(run.archive_fd, tail + length, capacity - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::free(tail);
            return RC_BADERR;
        }
        if (got == 0)
            stream->ended = 1;
        length += static_cast<size_t>(got);
        stream->read_total += got;
    }
    stream->tail = tail;
    stream->tail_start = start;
    stream->tail_length = length;
    run.archive_size = start + static_cast<off64>(length);
    return RC_OK;
}
