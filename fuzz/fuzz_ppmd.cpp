// fuzz_ppmd: libFuzzer target for ppmd_entry (see library_member.h for the
// layout of an input: control byte, the uncompressed size, then the
// member's data, whose first two bytes name the order, the model's memory
// and the restoration method).

#include "library_member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_library::run_member(data, size, ppmd_entry);
}
