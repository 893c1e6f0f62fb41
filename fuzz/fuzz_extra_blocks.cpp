// fuzz_extra_blocks: libFuzzer target for test_extra_field_blocks (and
// through it test_compressed_block and decompress_block_in_memory): the
// input is the local extra field of an entry being tested.  Blocks that
// state an expanded size above 16 MiB are left out, so that the target's
// allocation stays within the fuzzer's memory limit.
#include <cstring>

#include "codecs/codecs.h"
#include "fuzz_support.h"
#include "core/records.h"

namespace {

bool sizes_are_small(const uint8_t *data, size_t size) {
    while (size >= 8) {
        unsigned block = get_le16(data + 2);
        if (get_le32(data + 4) > (1u << 24))
            return false;
        if (block + 4u > size)
            break;
        data += 4 + block;
        size -= 4 + block;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65535 || !sizes_are_small(data, size))
        return 0;
    fuzz::begin_run();
    run.opt.test_mode = 1;
    run.opt.quiet = size & 1;
    std::strcpy(work.entry_name, "fuzz.txt");
    run.archive_name = "fuzz.zip";
    work.input_ptr = work.input_buffer;
    work.input_count = 0;
    int rc = test_extra_field_blocks(data, static_cast<unsigned>(size));
    if (rc != 0 && rc != RC_WARN && rc != RC_ERR && rc != RC_MEM3 && rc != RC_MEM4 && rc != RC_EF)
        std::abort();
    // The entry's input state is as it was.
    if (work.input_ptr != work.input_buffer || work.input_count != 0 || work.output_to_memory)
        std::abort();
    fuzz::end_run();
    return 0;
}
