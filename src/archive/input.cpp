// input.cpp: PROVISIONAL stand-in for the archive input so that the
// decompressors link and can be tested before the real reader is merged;
// the reader's version of this file replaces it.  Follows the byte fetch's
// refill contract without decryption: memory mode answers -1, otherwise
// blocks of INPUT_BLOCK_SIZE bytes are read from archive_fd while the
// entry's compressed_left lasts.

#include <unistd.h>

#include "archive/archive.h"
#include "cli/run_state.h"

int next_input_byte() {
    if (run.output_to_memory)
        return -1;
    if (run.compressed_left <= 0) {
        run.compressed_left -= 1;
        run.input_count = 0;
        return -1;
    }
    ssize_t got = read(run.archive_fd, run.input_buffer, INPUT_BLOCK_SIZE);
    if (got <= 0) {
        run.input_count = 0;
        return -1;
    }
    run.input_count = static_cast<int>(got);
    run.buffer_start_offset += INPUT_BLOCK_SIZE;
    run.input_ptr = run.input_buffer;
    limit_input_to_entry();
    run.input_count -= 1;
    return *run.input_ptr++;
}

void limit_input_to_entry() {
    off64 c = run.compressed_left;
    off64 i = run.input_count;
    if (c >= i) {
        run.leftover_count = 0;
        run.compressed_left = c - i;
        return;
    }
    off64 m = c > 0 ? c : 0;
    run.leftover_ptr = run.input_ptr + m;
    run.leftover_count = static_cast<int>(i - m);
    run.input_count = static_cast<int>(m);
    run.compressed_left = 0;
}

void release_input_limit() {
    if (run.input_count > 0)
        run.compressed_left += run.input_count;
    if (run.leftover_count > 0) {
        if (run.compressed_left < 0)
            run.compressed_left = 0;
        run.input_count = run.leftover_count + static_cast<int>(run.compressed_left);
        run.input_ptr = run.leftover_ptr - run.compressed_left;
        run.leftover_count = 0;
    } else if (run.input_count < 0) {
        run.input_count = 0;
    }
}
