// listing.h: the extractor's listings, the Ortview personality and the
// archive timestamp scan.
#pragma once

#include <ctime>

int list_entries();
int ortview_list();
// Newest modification time among the selected non-directory entries and
// the number of entries counted.
int newest_entry_time(time_t *newest, unsigned long *count);
