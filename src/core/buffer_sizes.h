// buffer_sizes.h: the sizes of the run's fixed buffers and tables.
#pragma once

constexpr int ENTRY_BATCH_SIZE = 16384;
constexpr int INPUT_BLOCK_SIZE = 8192;            // every archive read
constexpr int INPUT_BUFFER_SIZE = INPUT_BLOCK_SIZE + 4;  // plus the hold area
constexpr int OUTPUT_BUFFER_SIZE = 65537;         // 64 KiB plus one
constexpr int STORED_BUFFER_SIZE = 1 << 20;       // long stored data, in pieces
constexpr int WINDOW_SIZE = 65536;                // message buffer / window
constexpr int ENTRY_NAME_SIZE = 4096;             // entry_name incl. NUL
// An archive name: the longest argument accepted (16,224 bytes) plus a
// directory entry's name (at most 255 bytes), with room for the ".zip"
// retry suffix and the NUL.  A name is never cut, so a long name can never
// turn into a shorter one that names a different file.
constexpr int MATCH_NAME_SIZE = 16224 + 255 + 4 + 1;
constexpr int CHARSET_NAME_SIZE = 26;             // 25 characters and NUL
constexpr int LISTING_TEXT_SIZE = 65536;          // Ortview text per write
// Days since 1970 for which dos_to_unix_time remembers the zone's offset:
// those within a few days of a DOS stamp (1979-12-31 to 2108).
constexpr int ZONE_FIRST_DAY = 3640;
constexpr int ZONE_DAYS = 46900;
constexpr int ZONE_OFFSET_LIMIT = 255;            // distinct offsets kept
