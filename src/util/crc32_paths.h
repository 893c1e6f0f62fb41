// crc32_paths.h: the bulk ways of crc32_update, named so that tests and
// benchmarks can hold each against the byte-at-a-time definition.  Same
// contract as crc32_update (null data gives 0), without building
// run.crc_table.
#pragma once

#include <cstddef>
#include <cstdint>

// Slicing by 16 with static tables; every processor.
uint32_t crc32_update_sliced(uint32_t crc, const unsigned char *data, size_t length);
// Carry-less multiply folding where the processor has it (and the length
// makes it worth it), else slicing.
uint32_t crc32_update_folded(uint32_t crc, const unsigned char *data, size_t length);
// Folding with 256-bit registers where the processor has them, else the
// folded path.
uint32_t crc32_update_wide(uint32_t crc, const unsigned char *data, size_t length);
// 1 when the folding path, or the 256-bit one, can run on this processor.
int crc32_folding_available();
int crc32_wide_available();
