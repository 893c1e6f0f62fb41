// legacy_support.h: what the explode, unshrink and bzip2 fuzz targets
// share: one entry's data put into a memory file after a chosen number of
// leading bytes and read through the archive input in 8 KiB blocks, as an
// entry's data are, in test mode (flush_output computes the CRC and writes
// nothing), with a fresh run record for every input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"
#include "fuzz_support.h"

namespace fuzz {

inline EntryInfo legacy_entry;

// Opens data (size bytes) as an entry whose compressed bytes start offset
// bytes into the file; the limit is in force afterwards.
inline void open_entry(const uint8_t *data, size_t size, size_t offset, uint64_t uncompressed,
                       uint16_t flags) {
    begin_run();
    std::vector<unsigned char> file(offset, 0x77);
    file.insert(file.end(), data, data + size);
    file.insert(file.end(), 16, 0x50);  // bytes after the entry must stay hidden
    open_archive(file.data(), file.size());
    run.opt.test_mode = 1;
    run.opt.quiet = 1;
    legacy_entry = EntryInfo{};
    work.current_entry = &legacy_entry;
    work.local_header = LocalHeader{};
    work.local_header.compressed_size = size;
    work.local_header.uncompressed_size = uncompressed;
    work.local_header.general_flags = flags;
    if (seek_archive(static_cast<off64>(offset)) != RC_OK && size > 0)
        std::abort();
    work.compressed_left = static_cast<off64>(size);
    limit_input_to_entry();
}

// Every decoder result is one of the documented ones; the input view is
// sound once the limit is released.
inline void close_entry(int rc, int highest_small) {
    if (rc < 0 || (rc > highest_small && rc < 50))
        std::abort();
    release_input_limit();
    check_input_view();
    end_run();
}

}  // namespace fuzz
