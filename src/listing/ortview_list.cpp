// ortview_list.cpp: PROVISIONAL stand-in for the Ortview listing, so that
// the driver links and runs in the Ortview personality.  It reads nothing
// and reports success; the real listing replaces this file.

#include "cli/run_state.h"
#include "listing/listing.h"

int ortview_list() { return RC_OK; }
