// fuzz_unshrink: libFuzzer target for unshrink_entry.  The first byte
// chooses where the data start in the first input block (bits 4-7); the
// rest is the stream.
#include "codecs/codecs.h"
#include "legacy_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    fuzz::open_entry(data + 1, size - 1, (data[0] >> 4) * 509, 0, 0);
    int rc = unshrink_entry();
    fuzz::close_entry(rc, 2);
    return 0;
}
