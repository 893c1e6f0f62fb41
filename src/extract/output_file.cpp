// output_file.cpp: output files and the hand-off of produced data.
//
// Provisional: keeps the CRC and writes blocks to the output stream; text
// conversion and the disk-full question come with the output-file work.

#include <cstdio>

#include "cli/run_state.h"
#include "extract/extract.h"
#include "util/util.h"

int flush_output(unsigned char *data, size_t length, int) {
    run.running_crc = crc32_update(run.running_crc, data, length);
    if (run.output_stream != nullptr && length > 0 &&
        fwrite(data, 1, length, run.output_stream) != length)
        return RC_DISK;
    return 0;
}
