// mapped_copy.cpp: the fast way of writing a long stored entry to a file.
// The archive's bytes are mapped into memory and written to the file from
// there, so they are copied once (page cache to page cache) instead of
// being read into a buffer first.  A second thread runs ahead of the
// writer: it has the kernel map the next pages in (so the writer does not
// stop at every page fault) and reads the same bytes to compute their
// CRC-32, which takes the CRC off the writer's path.  The result is the
// copy loop's: the same bytes in the file, the same CRC and the same input
// state afterwards.  What stops the fast way (a full disk, a file that
// shrinks meanwhile) is left to the copy loop, which meets it again and
// reports it as usual.
//
// The helper thread never touches the mapping itself: a page beyond the
// end of a file that shrank would kill the process there, while write()
// and madvise() merely fail on it.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "cli/run_state.h"
#include "extract/extract_internal.h"
#include "util/util.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {

// Shorter data go through the copy loop: a thread is not worth it.
constexpr off64 MAPPED_COPY_MINIMUM = 1 << 20;
// The writer writes and unmaps this much at a time.
constexpr size_t WRITE_SIZE = 1 << 20;
// and gives back the pages behind it this much at a time.
constexpr size_t UNMAP_SIZE = 1 << 24;
// The CRC thread maps in and reads this much at a time.
constexpr size_t CRC_READ_SIZE = 1 << 17;

struct CrcJob {
    int fd;
    off64 start;            // physical offset of the first byte
    off64 length;           // bytes to read
    unsigned char *mapped;  // the mapping of start, or null
    uint32_t crc;           // CRC-32 of the bytes read so far
    off64 done;             // bytes read and counted
    std::atomic<bool> stop;
};

// crc_worker: reads job->length bytes from job->start and keeps their
// CRC-32, until the end, a read that fails or finds the end of the file,
// or stop.  Before reading a piece, asks the kernel to map it in (a piece
// the writer has already unmapped makes that fail, which is harmless).
void *crc_worker(void *argument) {
    CrcJob *job = static_cast<CrcJob *>(argument);
    // Signals are the main thread's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Aligned like the pieces' file offsets, which the kernel copies fastest.
    alignas(4096) unsigned char buffer[CRC_READ_SIZE];
    while (job->done < job->length && !job->stop.load(std::memory_order_relaxed)) {
        off64 left = job->length - job->done;
        size_t want = left < static_cast<off64>(CRC_READ_SIZE) ? static_cast<size_t>(left)
                                                                : CRC_READ_SIZE;
        if (job->mapped != nullptr) {
            uintptr_t from = reinterpret_cast<uintptr_t>(job->mapped) +
                             static_cast<uintptr_t>(job->done);
            uintptr_t first = from & ~(page - 1);
            madvise(reinterpret_cast<void *>(first), from + want - first, MADV_POPULATE_READ);
        }
        ssize_t got = pread(job->fd, buffer, want, static_cast<off_t>(job->start + job->done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        job->crc = crc32_update(job->crc, buffer, static_cast<size_t>(got));
        job->done += got;
    }
    return nullptr;
}

// write_mapped: writes length bytes at mapped to out_fd, unmapping each
// piece once written; map_base/map_end bound the whole mapping, of which
// the part before the pieces is unmapped with the first.  Returns the bytes
// written: short when write() fails (a full disk, or a page the archive no
// longer has).
off64 write_mapped(int out_fd, unsigned char *map_base, unsigned char *mapped, off64 length,
                   unsigned char *map_end) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char *unmapped_to = map_base;
    off64 written = 0;
    while (written < length) {
        off64 left = length - written;
        size_t want = left < static_cast<off64>(WRITE_SIZE) ? static_cast<size_t>(left)
                                                             : WRITE_SIZE;
        ssize_t n = write(out_fd, mapped + written, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
        // Give back the whole pages now behind the writer.
        uintptr_t behind = reinterpret_cast<uintptr_t>(mapped + written) & ~(page - 1);
        unsigned char *to = reinterpret_cast<unsigned char *>(behind);
        if (to > unmapped_to && to - unmapped_to >= static_cast<ptrdiff_t>(UNMAP_SIZE)) {
            munmap(unmapped_to, static_cast<size_t>(to - unmapped_to));
            unmapped_to = to;
        }
    }
    munmap(unmapped_to, static_cast<size_t>(map_end - unmapped_to));
    return written;
}

// crc_of_range: the CRC-32 of length archive bytes at physical offset
// start, continuing crc; stops early at a read problem.
uint32_t crc_of_range(uint32_t crc, off64 start, off64 length) {
    CrcJob job{run.archive_fd, start, length, nullptr, crc, 0, {false}};
    crc_worker(&job);
    return job.crc;
}

}  // namespace

// mapped_copy_possible: see extract_internal.h.
int mapped_copy_possible() {
    const EntryInfo *entry = run.current_entry;
    return !run.opt.test_mode && !run.opt.to_stdout && run.output_stream != nullptr &&
           !entry->convert_text && !entry->is_encrypted && !run.make_symlink && !run.disk_full &&
           run.input_count <= 0 && run.leftover_count <= 0 &&
           run.compressed_left >= MAPPED_COPY_MINIMUM;
}

// copy_stored_mapped: see extract_internal.h.
off64 copy_stored_mapped() {
    if (!mapped_copy_possible())
        return 0;
    // The descriptor stands right after the consumed buffered block.
    off64 start = add_offsets(run.buffer_start_offset, INPUT_BLOCK_SIZE);
    struct stat info;
    if (start < 0 || lseek(run.archive_fd, 0, SEEK_CUR) != static_cast<off_t>(start) ||
        fstat(run.archive_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= start)
        return 0;
    // What the file lacks of the entry is for the copy loop to find.
    off64 length = run.compressed_left;
    if (info.st_size - start < length)
        length = info.st_size - start;
    if (length < MAPPED_COPY_MINIMUM)
        return 0;

    off64 page = static_cast<off64>(sysconf(_SC_PAGESIZE));
    off64 map_offset = start - start % page;
    size_t map_size = static_cast<size_t>(start + length - map_offset);
    void *base = mmap(nullptr, map_size, PROT_READ, MAP_SHARED, run.archive_fd,
                      static_cast<off_t>(map_offset));
    if (base == MAP_FAILED)
        return 0;
    unsigned char *map_base = static_cast<unsigned char *>(base);
    unsigned char *mapped = map_base + (start - map_offset);

    CrcJob job{run.archive_fd, start, length, mapped, run.running_crc, 0, {false}};
    pthread_t worker;
    bool threaded = pthread_create(&worker, nullptr, crc_worker, &job) == 0;
    off64 copied = write_mapped(fileno(run.output_stream), map_base, mapped, length,
                                map_base + map_size);
    if (threaded) {
        if (copied < length)
            job.stop.store(true, std::memory_order_relaxed);
        pthread_join(worker, nullptr);
    }
    // The CRC must cover exactly the bytes now in the file.
    if (threaded && job.done == copied)
        run.running_crc = job.crc;
    else
        run.running_crc = crc_of_range(run.running_crc, start, copied);

    // Leave the input as if the bytes had been read: positioned after
    // them, the block holding the next byte buffered, and the entry's
    // part of it in view.
    run.compressed_left -= copied;
    off64 next = static_cast<off64>(static_cast<uint64_t>(start + copied) -
                                    static_cast<uint64_t>(run.extra_bytes));
    seek_archive(next);
    limit_input_to_entry();
    return copied;
}
