// library_input.h: input steps of the library-driven decompressors, and
// their shared limit on dictionary and window memory.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest LZMA or XZ dictionary and the largest Zstandard window a
// member may ask for.  A member that wants more is refused before its
// decoder allocates anything, so a small archive can never make the
// program take gigabytes.
constexpr uint64_t DECODER_MEMORY_LIMIT = uint64_t{128} << 20;

// Makes the input buffer hold more of the entry's data (refilled, limited
// to the entry and decrypted like the byte fetch's).  False at the end.
bool refill_library_input();
// Marks used bytes at input_ptr as consumed.
void consume_library_input(size_t used);
