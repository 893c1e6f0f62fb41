// fuzz_bzip2: libFuzzer target for bzip2_entry and its own refill.  The
// first byte chooses where the data start in the first input block (bits
// 4-7); the rest is the stream.  The seeds are streams of libbz2, so that
// the fuzzer starts past the stream header.
#include "codecs/codecs.h"
#include "legacy_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    fuzz::open_entry(data + 1, size - 1, (data[0] >> 4) * 509, 0, 0);
    int rc = bzip2_entry();
    fuzz::close_entry(rc, 3);
    return 0;
}
