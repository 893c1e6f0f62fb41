// fuzz_lzma: libFuzzer target for lzma_entry (see library_member.h for the
// layout of an input).

#include "library_member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_library::run_member(data, size, lzma_entry);
}
