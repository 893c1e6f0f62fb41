// run_state.cpp: the run-state record, the default include list and the
// record signatures.  The record's start values are set by init_run_state
// (cli/start_up.cpp), which also installs the hooks.

#include "core/run_state.h"

#include <cstdlib>

RunState run;
__thread MemberWork work;

// allocate_work_buffers: the input buffer starts on a cache line: blocks
// are read from block boundaries of the file, and the kernel copies several
// times faster into memory aligned like the source.
bool allocate_work_buffers() {
    constexpr size_t LINE = 64;
    constexpr size_t INPUT_ROOM = (INPUT_BUFFER_SIZE + LINE - 1) / LINE * LINE;
    work.input_buffer = static_cast<unsigned char *>(std::aligned_alloc(LINE, INPUT_ROOM));
    work.output_buffer = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
    work.hold_area = work.input_buffer != nullptr ? work.input_buffer + INPUT_BLOCK_SIZE : nullptr;
    return work.input_buffer != nullptr && work.output_buffer != nullptr;
}

static char default_pattern[] = "*";
char *default_include_list[2] = {default_pattern, nullptr};

unsigned char LOCAL_HEADER_SIGNATURE[4] = {0, 0, 3, 4};
unsigned char CENTRAL_HEADER_SIGNATURE[4] = {0, 0, 1, 2};
unsigned char END_RECORD_SIGNATURE[4] = {0, 0, 5, 6};
unsigned char ZIP64_LOCATOR_SIGNATURE[4] = {0, 0, 6, 7};
unsigned char ZIP64_END_RECORD_SIGNATURE[4] = {0, 0, 6, 6};

// complete_signatures: writes "PK" into the five record signatures.
void complete_signatures() {
    unsigned char *signatures[] = {LOCAL_HEADER_SIGNATURE, CENTRAL_HEADER_SIGNATURE,
                                   END_RECORD_SIGNATURE, ZIP64_LOCATOR_SIGNATURE,
                                   ZIP64_END_RECORD_SIGNATURE};
    for (unsigned char *s : signatures) {
        s[0] = 'P';
        s[1] = 'K';
    }
}
