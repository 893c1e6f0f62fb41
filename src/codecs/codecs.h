// codecs.h: the decompressors.  Each takes the entry's compressed bytes
// through the archive input's byte fetch and hands full windows of output
// to hand_off_window().  Results: 0 success, 1 or 2 invalid data, 3 out of
// memory, 50 or more an output error passed on.
#pragma once

#include <cstddef>

// Hands the first n bytes of output_window to the output (flush_output),
// or in memory mode copies them to the memory target.  0 or an output code.
int hand_off_window(size_t n);

// Deflate (method 8) or, with is_deflate64, Deflate64 (method 9).
int inflate_entry(int is_deflate64);
// Releases the fixed-code tables built on first use.
void free_inflate_fixed_tables();
