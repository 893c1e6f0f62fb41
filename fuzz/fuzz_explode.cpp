// fuzz_explode: libFuzzer target for explode_entry.  The first byte
// chooses the variant (bits 0-1: general-purpose bits 1 and 2), the
// uncompressed size (bits 2-3: 0, 1000, 70000 or 4 GiB) and where the
// data start in the first input block (bits 4-7); the rest is the stream.
#include "codecs/codecs.h"
#include "legacy_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const uint64_t sizes[4] = {0, 1000, 70000, 0xFFFFFFFFu};
    unsigned control = data[0];
    fuzz::open_entry(data + 1, size - 1, (control >> 4) * 509, sizes[(control >> 2) & 3],
                     static_cast<uint16_t>((control & 3) << 1));
    int rc = explode_entry();
    fuzz::close_entry(rc, 5);
    return 0;
}
