// run_state.h: the process-wide record of a run.
//
// The state of the program lives in two records.  `run`, the single
// RunState instance, holds what belongs to the run and the archive: the
// options, the console state, the per-archive state, the entry batch, the
// decisions the main thread makes, and the hooks through which all
// terminal traffic passes.  `work` (core/member_work.h) holds what belongs
// to the member being worked on: its input, its decoder, its output; each
// thread has its own.  Every routine reaches the records directly; only
// the hooks receive a pointer to `run`.  init_run_state() clears both (the
// calling thread's `work`) and sets the few non-zero start values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

#include "core/buffer_sizes.h"
#include "core/member_work.h"
#include "core/records.h"
#include "core/result_codes.h"

// One field per option letter.  Flags are 0/1; counted options are raised
// by repeated letters and lowered by negation, never below 0.
struct Options {
    char *extract_dir;           // -d
    char *password;              // -P
    int ortview_mode;            // personality
    int text_conversion;         // -a count, -b clears; at most 2
    int backup_on_overwrite;     // -B
    int to_stdout;               // -c, -p
    int match_nocase;            // -C
    int skip_timestamps;         // -D count
    int freshen;                 // -f
    int acorn_filetype;          // -F
    int show_header;             // Ortview -h (derived)
    int junk_paths;              // -j
    int keep_setid_bits;         // -K
    int listing_format;          // Ortview -1 -2 -s -m -l -v; -1 not given
    int lowercase_names;         // -L count
    int never_overwrite;         // -n
    int overwrite_all;           // -o count
    int quiet;                   // -q count; -p adds 999
    int test_mode;               // -t; Ortview: totals
    int timestamp_archive;       // -T; Ortview: sortable times
    int update;                  // -u, -f
    int unicode_level;           // -U count
    int list_level;              // -l, -v
    int keep_vms_versions;       // -V
    int wild_stop_at_dir;        // -W
    int restore_owner;           // -X count
    int comment_only;            // -z count
    int allow_dotdot;            // -: count
    int allow_control_chars;     // -^ count
    int zipbomb_detection;       // environment
    int pager_enabled;           // -M
};

typedef int (*MessageHook)(struct RunState *, unsigned char *text, size_t length, unsigned flags);
typedef int (*InputHook)(struct RunState *, char *buffer, int *count, int flag);
typedef int (*PauseHook)(struct RunState *, const char *prompt, int mode);
typedef int (*PasswordHook)(struct RunState *, int *retry_count, char *buffer, int size,
                            const char *archive_name, const char *entry_name);
// Asked before a question is shown while messages are held back (see
// console.h); false: the question is not to be asked.
typedef bool (*QuestionGate)(struct RunState *);

struct DeferredLink;
struct DirEntry;
struct DirChain;
struct BackupNumbers;
struct AesState;
struct ArchiveParts;
struct ArchiveStream;

struct RunState {
    // 1. Options
    Options opt;

    // 2. Console state
    int page_rows;
    int page_lines;
    int screen_cols;
    int line_column;

    // 3. Settings derived from the command line
    int no_arguments;
    int filespec_count;
    int xfilespec_count;
    int process_all_files;
    int overwrite_mode;          // 0 ask, 1 always, 2 never
    int extracting;

    // 4. Archive offsets
    off64 real_end_offset;
    off64 expected_end_offset;

    // 5. Name lists and signature
    char **include_patterns;
    char **exclude_patterns;
    unsigned char signature[4];

    // 6. Entry batch
    EntryInfo entries[ENTRY_BATCH_SIZE];

    // 8. Archive input state
    uint32_t *crc_table;
    const char *archive_pattern;
    const char *archive_name;
    int archive_fd;
    ArchiveParts *archive_parts; // the parts of a split or spanned set; null for one file
    int archive_unusable;        // found but cannot be read (reported): a failure, not a missing name
    ArchiveStream *archive_stream;  // the archive is read forward from a pipe; null for a file
    int archive_on_stdin;           // the archive is standard input itself: no answers or keys from it
    off64 archive_size;

    // 9. Per-entry and per-archive records
    CentralHeader central_header;
    EndRecord end_record;
    struct stat archive_stat;
    SpanList spans;
    char answer[10];             // last line read for a question
    int new_name_given;          // a new name was typed at the replace prompt
    struct stat existing_stat;   // what the overwrite decision found
    DeferredLink *deferred_links_head;  // symbolic links to make at the end,
    DeferredLink *deferred_links_tail;  // in extraction order
    DirEntry *dir_list_head;     // directories whose attributes wait, newest first
    unsigned long dir_list_count;
    off64 entry_span_start;      // physical offset of the local header in use
    // The current entry's decisions (extract/engine.h): one of them set
    // the level rather than raised it; its header offset passed the
    // overlap check, at checked_header_offset.
    int level_was_set;
    int header_checked;
    off64 checked_header_offset;
    off64 remembered_extra_bytes;  // extra_bytes given up by re-compensation
    int have_remembered_extra;   // remembered_extra_bytes is valid (one run)
    int password_pending;        // no encrypted entry of this archive seen yet

    // 10. Console and driver flags
    unsigned long lines_shown;
    int at_line_start;
    int no_end_record;

    // 12. Names and Unicode
    char *full_name;
    size_t full_name_size;
    int escape_all_unicode;
    int unicode_mismatch;
    int native_is_utf8;
    int unicode_version;
    uint32_t unicode_checksum;
    char *unicode_name;

    // 13. Decryption and terminal
    char *stored_password;       // the current password (see obtain_password)
    size_t stored_password_size; // bytes allocated there, all wiped on release
    int password_fixed;          // a failing stored password is not followed by a prompt
    int echo_off_fd;

    // 14. Inflate fixed tables
    void *fixed_literal_table;       // deflate fixed code (built on first use)
    void *fixed_distance_table;
    void *fixed_literal_table64;     // deflate64 fixed code (length 285 differs)
    void *fixed_distance_table64;

    // 15. Hooks, in this slot order
    MessageHook message_hook;
    InputHook input_hook;
    PauseHook pause_hook;
    PasswordHook password_hook;
    QuestionGate question_gate;  // null: no thread holds messages back
    void (*before_exit)();       // before the process ends from the pager
    int questions_refused;       // the gate refused: every answer meets the end of input

    // 16. Extraction root
    char *extract_root;          // the -d directory with one trailing "/"
    int extract_root_length;     // 0 without a root; stays once positive
    char *root_real_path;        // resolved root, for symbolic-link checks
    int create_dirs;             // missing directories may be made (not -f)
    int created_dir;             // the current entry made a directory
    int made_dir_known;          // made_dir_stat holds the directory entry's new directory
    struct stat made_dir_stat;
    int backslash_warned;        // backslash warning shown for this archive
    char *build_path;            // path being built by map_entry_name
    DirChain *dir_chain;         // directories of the last path walked, held open
    BackupNumbers *backup_numbers;  // next -B number per name, within the run

    // 17. Archive-name wildcard iterator
    const char *wild_name;       // the pattern after its last "/"
    char *wild_dir_name;
    char match_name[MATCH_NAME_SIZE];
    int have_dir_name;
    int dir_name_length;
    int wild_started;
    DIR *wild_dir;

    // 19. An archive read from a stream (extract/stream_members.cpp): the
    // member being read forward, and what is kept of every member for the
    // central directory's turn at the end.
    off64 stream_data_start;     // first byte of the member's data (encryption header included)
    off64 stream_data_end;       // first byte behind its data and descriptor; -1 while unknown
    int stream_size_unknown;     // a data descriptor follows and no size was stated before it
    struct StreamMember *stream_members;  // one per member met, in order
    size_t stream_member_count;
    size_t stream_member_capacity;
    size_t stream_member_bytes;  // memory of the records and their names, bounded

    // Zone offsets learned by dos_to_unix_time (ZONE_DAYS bytes, cleared
    // on first use; null before) and forgotten by load_time_zone: for each
    // day from ZONE_FIRST_DAY, 0 when not looked up yet, else 1 + the index
    // in zone_offsets of the offset (seconds east of UTC) at that day's
    // 00:00 UTC.
    unsigned char *zone_day_offset;
    int32_t zone_offsets[ZONE_OFFSET_LIMIT];
    int zone_offset_count;
    // FILETIMEs (modification, access; 0 for none) of the central NTFS
    // blocks of the entry batch, by batch index (ENTRY_BATCH_SIZE pairs);
    // null until an archive of the run has one, then written for every
    // entry admitted.
    uint64_t (*central_ntfs_times)[2];

    // 18. Ortview listing text gathered for one write (listing/ortview.h)
    char listing_text[LISTING_TEXT_SIZE + 1];  // one byte for a printer newline
    size_t listing_length;       // bytes gathered, at most LISTING_TEXT_SIZE
    MessageHook listing_next_hook;  // where the gathered text goes; null when idle
};

extern RunState run;

// Character-set names of -O and -I; not cleared with the record.
extern char oem_charset[CHARSET_NAME_SIZE];
extern char iso_charset[CHARSET_NAME_SIZE];

// The default include list {"*", null}.
extern char *default_include_list[2];

void init_run_state();
void complete_signatures();
