// library_member.h: the body shared by the fuzz targets of the
// decompressors that take a member's data through the byte fetch and may
// refuse a member for its memory need (LZMA, XZ, Zstandard, PPMd).
//
// The first input byte chooses the input path (bit 0: through the archive
// input in 8 KiB blocks from a memory file, the refill path of a real
// entry; else memory mode, the stream placed right before an inaccessible
// page so that a read past it faults at once), the output room in memory
// mode (bits 1-2), the start of the entry within the first block (bits
// 3-6) and, for LZMA, general-purpose bit 1 (bit 7: the stream ends with
// its marker).  The next two bytes are the uncompressed size the local
// header would state; the rest is the member's data.  Every result must
// be one a decompressor may give, the output must fit the room, and no
// input may take more memory than the dictionary limit allows (the
// runner's RSS limit watches that).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"

namespace fuzz_library {

inline unsigned char input_buffer[INPUT_BUFFER_SIZE];
inline unsigned char *guarded = nullptr;  // end of the readable pages
constexpr size_t GUARDED_SIZE = 1 << 20;
inline int memory_file = -1;

inline int quiet_message(RunState *, unsigned char *, size_t, unsigned) { return 0; }

inline void set_up() {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = GUARDED_SIZE + static_cast<size_t>(page);
    unsigned char *map = static_cast<unsigned char *>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map == MAP_FAILED)
        std::abort();
    guarded = map + GUARDED_SIZE;
    if (mprotect(guarded, static_cast<size_t>(page), PROT_NONE) != 0)
        std::abort();
    memory_file = memfd_create("fuzz_library", 0);
    if (memory_file < 0)
        std::abort();
}

inline bool acceptable(int rc) { return (rc >= 0 && rc <= 3) || rc == DECODE_TOO_LARGE || rc >= 50; }

// run_member: one input through decode (lzma_entry, xz_entry, zstd_entry
// or ppmd_entry).
inline int run_member(const uint8_t *data, size_t size, int (*decode)()) {
    if (guarded == nullptr)
        set_up();
    if (size < 3 || size - 3 > GUARDED_SIZE)
        return 0;
    unsigned control = data[0];
    const unsigned char *stream = data + 3;
    size_t length = size - 3;
    static const size_t rooms[4] = {0, 100, 70000, 1 << 20};
    size_t room = rooms[(control >> 1) & 3];

    // The decoders kept from input to input stay; the record is fresh.
    void *lzma_decoder = work.lzma_decoder;
    void *zstd_decoder = work.zstd_decoder;
    void *ppmd_model = work.ppmd_model;
    std::free(run.crc_table);
    init_run_state();
    work.lzma_decoder = lzma_decoder;
    work.zstd_decoder = zstd_decoder;
    work.ppmd_model = ppmd_model;
    run.message_hook = quiet_message;
    run.opt.quiet = 1;
    work.input_buffer = input_buffer;
    static EntryInfo entry;
    entry = EntryInfo{};
    work.current_entry = &entry;
    work.local_header.general_flags = control & 0x80 ? 0x0002 : 0;
    work.local_header.uncompressed_size = data[1] | static_cast<uint64_t>(data[2]) << 8;
    static std::vector<unsigned char> target(rooms[3]);

    if (control & 1) {
        size_t offset = ((control >> 3) & 15) * 509;
        std::vector<unsigned char> file(offset, 0x77);
        file.insert(file.end(), stream, stream + length);
        file.insert(file.end(), 16, 0x50);
        if (ftruncate(memory_file, 0) != 0 ||
            pwrite(memory_file, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()) ||
            lseek(memory_file, 0, SEEK_SET) != 0)
            std::abort();
        run.archive_fd = memory_file;
        ssize_t got = read(memory_file, input_buffer, INPUT_BLOCK_SIZE);
        work.read_offset = got > 0 ? got : 0;
        if (got < static_cast<ssize_t>(offset))
            std::abort();
        work.input_ptr = input_buffer + offset;
        work.input_count = static_cast<int>(got - static_cast<ssize_t>(offset));
        work.compressed_left = static_cast<off64>(length);
        limit_input_to_entry();
        run.opt.test_mode = 1;  // flush_output computes the CRC and writes nothing
        int rc = decode();
        release_input_limit();
        if (!acceptable(rc))
            std::abort();
        return 0;
    }

    unsigned char *at = guarded - length;
    if (length > 0)
        std::memcpy(at, stream, length);
    work.output_to_memory = 1;
    work.memory_out_ptr = target.data();
    work.memory_out_room = room;
    work.output_count = 0;
    work.input_ptr = at;
    work.input_count = static_cast<int>(length);
    int rc = decode();
    if (!acceptable(rc) || work.output_count > room || work.input_ptr > guarded ||
        work.input_ptr < at)
        std::abort();
    return 0;
}

}  // namespace fuzz_library
