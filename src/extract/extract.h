// extract.h: the extraction engine: the extract/test loop, local headers,
// member extraction and output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "codecs/codecs.h"
#include "core/records.h"
#include "core/run_state.h"

// Runs extraction, testing or output to stdout over the archive's entries.
// An archive read from a stream (archive_is_stream) is read forward from
// its start, end record included.
int extract_or_test_archive();
// For the listings of an archive read from a stream: steps over every
// member and keeps the central directory and what follows in memory, so
// that the end record can be found and the directory read as in a file.
// The worst result met: above RC_WARN when the listing cannot go on
// (reported); RC_NOZIP (and archive_unusable set) for a stream that is no
// archive.
int read_stream_to_directory();
// The message for a stream that does not begin like an archive; sets
// archive_unusable and returns RC_NOZIP.
int report_stream_not_zip();

// flush_output, the receiver of every decompressor's output, is declared
// with the decompressors in codecs/codecs.h.

// ---- Output paths (extract_root.cpp, output_path.cpp, map_name.cpp) ----

// Outcomes of map_entry_name / prepare_output_path, in bits 8 to 14 of the
// result; the low byte is a result code to merge into the level.
enum : unsigned {
    MAP_OK = 0x0000,            // path ready in entry_name
    MAP_SKIP = 0x0200,          // nothing to do; skip silently
    MAP_ERROR = 0x0300,         // reported; level at least RC_ERR
    MAP_TOO_LONG = 0x0400,      // reported; as MAP_ERROR
    MAP_NO_MEMORY = 0x0A00,     // not reported; as MAP_ERROR
    MAP_DIR_CREATED = 0x1000,   // directory entry made now: record_directory
    MAP_VOLUME_LABEL = 0x1100,  // DOS volume label: skip with a message
    MAP_OUTCOME_MASK = 0x7F00,
};

// Tests or creates the -d directory once per run.  RC_OK, RC_ERR, RC_MEM.
int prepare_extract_root();
// Backslash repair and leading-"/" removal, then map_entry_name.
unsigned prepare_output_path();
// Maps entry_name to a safe path below the root, making directories.
unsigned map_entry_name(int new_name_given);
// Closes the directories held open for the last path walked (and the root).
void forget_verified_dir();
// Where path leads with every link followed.
enum : int { ROOT_INSIDE = 0, ROOT_OUTSIDE = 1, ROOT_UNRESOLVED = 2 };
int locate_in_root(const char *path);
// Releases the root and path buffers at the end of the run.
void release_path_buffers();

// ---- Directory descriptors (dir_walk.cpp) ----

// Outcomes of one step of a walk.
enum : int {
    WALK_OK = 0,             // the component is a directory, now the current one
    WALK_MISSING = 1,        // nothing usable there (error: the errno, or EEXIST after mkdir)
    WALK_NOT_DIR = 2,        // something other than a directory
    WALK_OUTSIDE = 3,        // a symbolic link leading outside the root (or nowhere)
    WALK_CREATE_FAILED = 4,  // mkdir failed (error: its errno)
};
// Starts a walk at the root (or at "/" with from_slash).  Returns the
// descriptor of that start, or -1 when it cannot be opened.
int walk_start(bool from_slash);
// Takes the next component, path[component_start..length) (NUL at length),
// into the walk: made first when create, a link followed as the rules say
// (always when trusted).  *created: mkdir made it.
int walk_into(const char *path, size_t component_start, size_t length, bool create, bool trusted,
              bool *created, int *error);
// Walks every directory component of path[0..length) (a path as mapped,
// the root or "/" first), making nothing.  Returns a WALK_ outcome.
int walk_stored_path(const char *path, size_t length, bool from_slash, bool trusted, int *error);
// The directory the walk has reached (held by the walk; -1 when none).
int walk_current_fd();
// Its device and inode; false when it is not held (or none).
bool walk_current_identity(dev_t *device, ino_t *inode);
// Whether only we (and the superuser) can change the entries of every
// directory the walk went through, its start included: nobody else can
// move what the path leads to.
bool walk_is_private();
// Closes everything the walk holds and frees it (end of run).
void release_dir_chain();
// Owner, mode and times of a directory held by descriptor.  0 or -1 (errno).
int change_dir_mode(int fd, mode_t mode);
int change_dir_owner(int fd, uid_t uid, gid_t gid);
int change_dir_times(int fd, const struct timespec stamps[2]);
// Opens a file made earlier at path (as mapped below the root) through a
// new walk of its directories, never following a link at its end.  A
// descriptor, or -1 with errno (EXDEV when the way leads outside).
int open_below_root(const char *path, int flags);
// The directory descriptor and the name in it of the current output file
// (entry_name): the walk's directory after map_entry_name; for a path set
// by other means, the current directory and the whole path.
int output_dir_fd();
const char *output_leaf();
// The whole per-entry path step of the extract loop: mapping, the overwrite
// decision and new names typed at the prompt.  Returns 1 to extract the
// entry to entry_name, 0 to skip it; raises *level.
int settle_output_path(int *level);

// ---- Existing files (overwrite.cpp) ----

enum : int {
    OVERWRITE_GO_ON = 0,     // extract (replacing what is there)
    OVERWRITE_SKIP = 1,      // skip the entry
    OVERWRITE_NEW_NAME = 2,  // entry_name holds a typed name: map it again
};
// Settles what exists at entry_name; may ask.  Raises *level.
int decide_overwrite(int *level);

// ---- Metadata (file_metadata.cpp) ----

// Owner, mode, close and times of the finished output file, or, for a
// symbolic link, its record held in pending_link.  Returns the close result
// (0, 1, 50) or RC_WARN.
int finish_output_file();
// Queues the held link when the entry's data passed every check, else
// drops it (the placeholder file stays).
void settle_pending_link(bool data_passed);
// Closes output_stream.  0, 1, or 50 after the disk-full question.
int close_output_stream();

// ---- Deferred work (deferred.cpp) ----

// A symbolic link written as a placeholder file, made at the archive's end.
// One heap block: the record, then the target text, then the path text.
struct DeferredLink {
    DeferredLink *next;
    uint32_t target_length;
    uint32_t attr_size;      // 4: mode only; 12: mode and owner ids
    char *target;            // inside the block, NUL-terminated
    char *path;              // inside the block, NUL-terminated
    uint32_t mode;
    uint32_t uid, gid;       // meaningful when attr_size is 12
    int trusted_path;        // the user typed this path (absolute new name)
};

// A directory made for its own directory entry, finished at the end.
struct DirEntry {
    DirEntry *next;
    char *path;              // ends with "/", stored inside the block
    time_t atime, mtime;
    long atime_ns, mtime_ns;  // nanoseconds of atime and mtime
    uint32_t mode;
    int restore_ids;
    uint32_t uid, gid;
    int trusted_path;        // the user typed this path (absolute new name)
};

// Records the current entry's directory (entry_name) for the end; raises
// *level to RC_WARN when there is no memory.
void record_directory(int *level);
// Replaces every queued placeholder file by its symbolic link.
void finish_deferred_links();
// Owner, times and mode of the recorded directories, deepest first.
// Returns RC_OK or RC_WARN.
int apply_directory_attributes();
// qsort comparator of DirEntry pointers: descending byte order of paths.
int compare_dir_paths(const void *a, const void *b);

// ---- Steps of the extract/test loop ----
//
// Each per-entry step answers with one of these outcomes.  batch_level
// arguments point at the running level of the batch being visited: a step
// raises it (or sets it where it says so).
enum : int {
    ENTRY_GO_ON = 0,         // continue with the entry
    ENTRY_SKIP = 1,          // skip the entry
    ENTRY_END_BATCH = 2,     // do not visit the rest of the batch
    ENTRY_BAD_PASSWORD = 3,  // skipped as "incorrect password" (counted)
};

// Admission of the current central entry: flags, version and method
// checks, the VMS question, the file mode.  1 admitted, 0 refused.
int admit_entry();
// file_mode and symlink of current_entry from the host and attributes of
// the current central header (and its extra field).
void map_file_mode();

// Overlap ("zip bomb") detection over the archive's accounted byte ranges.
// add_span: 0 added or merged, 1 overlap, -1 empty range, -2 no memory.
int add_span(SpanList *list, off64 start, off64 end);
// Empties the span list and adds the archive's fixed parts.  RC_OK, RC_MEM
// or RC_BOMB (each reported).
int init_span_list();
// Prints the overlap message.
void report_overlap();

// Finds, reads and checks the local header of current_entry, entry number
// entry_number of the run, and leaves the input at its data.
int verify_local_header(unsigned long entry_number, int *batch_level);
// Records the extent [start, end) of an entry just extracted (physical
// offsets: its local header, and behind its data and descriptor).
// ENTRY_GO_ON or ENTRY_END_BATCH with *batch_level set to RC_MEM or
// RC_BOMB (reported).
int record_span_to(off64 start, off64 end, int *batch_level);
// Removes a directory a member that was undone made (a path as mapped),
// when it is empty, and gives its parent back the times of parent_times
// (access, modification) unless null.
void remove_made_directory(const char *path, const struct timespec *parent_times);
// Forgets the extra_bytes value kept for re-compensation (start of a run).
void reset_recompensation();

// Decompresses, verifies and writes one entry.  Returns a ResultCode;
// *data_passed: the data decoded, converted and were written without fault
// and their CRC and authentication code matched.
int extract_member(bool *data_passed);
// The end of an entry's turn: its symbolic link, held in pending_link, is
// queued when its data passed (and a stream's member noted).
void finish_member(bool data_passed);
// *level becomes value whatever it was (a raise is worse_result); marks
// that the entry's decisions set the level rather than raised it.
inline void set_level(int *level, int value);

// Output files.  create_output_file: 0 or 1 (reported).
int create_output_file();
// Frees the -B numbering remembered per name (end of run).
void release_backup_numbers();
// Creates entry_name exclusively for the overwrite decision: true with
// output_stream open (taken by create_output_file), false when something
// is there or the creation failed.
bool claim_output_path();
// Reads one answer line from standard input and keeps at most max_chars
// characters of it in run.answer (emptied first).  Returns 0 at end of
// input.
int read_answer(int max_chars);

// Passwords: ENTRY_GO_ON when the entry's encryption header accepts a
// password, ENTRY_BAD_PASSWORD or ENTRY_SKIP otherwise (reported).
int obtain_password(int *batch_level);
// The "unable to get password" skip line; the batch level rises to at
// least level.  Returns ENTRY_SKIP.
int cannot_get_password(int *batch_level, int level);
// Wipes and gives up the archive's password and cipher state.
void end_archive_passwords();
// The same at the end of the run, the -P text included.
void forget_passwords();

inline void set_level(int *level, int value) {
    *level = value;
    run.level_was_set = 1;
}
