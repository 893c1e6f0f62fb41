// extract_loop.cpp: PROVISIONAL stand-in for the extract/test loop, so that
// the driver links.  It touches no entry and reports success; the real
// extract/test loop replaces this file.

#include "cli/run_state.h"
#include "extract/extract.h"

int extract_or_test_archive() { return RC_OK; }
