// extract.h: the extraction engine: the extract/test loop, local headers,
// member extraction and output files.
#pragma once

#include <cstddef>

// Runs extraction, testing or output to stdout over the archive's entries.
int extract_or_test_archive();

// Receives a block of produced data: CRC, text conversion, write.  Returns
// 0, or 50 (RC_DISK) for a write problem.  from_unshrink selects the second
// conversion buffer.
int flush_output(unsigned char *data, size_t length, int from_unshrink);
