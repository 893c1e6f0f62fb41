// output_file.cpp: output files of extracted entries: creation with the
// -B backups, the hand-off of produced data (CRC, conversion, write), the
// disk-full question and the close.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/names.h"
#include "core/run_state.h"
#include "console/console.h"
#include "extract/engine.h"
#include "extract/extract.h"
#include "archive/display_names.h"
#include "extract/extract_internal.h"
#include "util/util.h"

// read_answer_line: reads one line from standard input and keeps its first
// max_chars characters (at most 9) in run.answer.  The rest of a longer
// line is read and dropped, so that it cannot answer the next question.
// Returns 1 when a line (or a last unterminated one) was read, 0 at end of
// input or on a read error.  Standard input that carries the archive is
// at its end for the answers: its bytes are the archive's.
int read_answer(int max_chars) {
    std::memset(run.answer, 0, sizeof run.answer);
    if (archive_is_standard_input() || run.questions_refused)
        return 0;
    if (max_chars > static_cast<int>(sizeof run.answer) - 1)
        max_chars = static_cast<int>(sizeof run.answer) - 1;
    int kept = 0;
    int c = 0;
    bool got_any = false;
    while ((c = std::getchar()) != EOF) {
        got_any = true;
        if (kept < max_chars)
            run.answer[kept++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return got_any ? 1 : 0;
}

// ask_disk_full: the question after a failed write or close; the answer
// sets disk_full to 1 (go on with the next entry) or 2 (stop).  Returns 50.
// A worker does not ask: its member's data are worked on again, in its
// turn, on the main thread (extract/engine.h), which asks then.
static int ask_disk_full(const char *format, int max_chars) {
    if (on_worker_thread()) {
        write_failed_on_worker();
        work.disk_full = 2;
        return RC_DISK;
    }
    show_message(MSG_ERROR | MSG_QUESTION | MSG_FRESH_LINE | MSG_TO_STDERR, format,
                 display_name(work.entry_name, 0));
    read_answer(max_chars);
    work.disk_full = run.answer[0] == 'y' ? 1 : 2;
    return RC_DISK;
}

// write_output: see extract_internal.h.  A write that stores only part of
// the block is resumed; the question comes when the system refuses bytes.
int write_output(unsigned char *data, size_t n) { return write_output_counted(data, n, nullptr); }

// Largest piece handed to one write.  Long stored data come in 1 MiB
// blocks; a write that large makes some kernels take the file's page cache
// in pieces of the same size, whose allocation can cost several times the
// copy (seen as system time up to eight times that of cp on a virtual
// machine), while 256 KiB pieces cost a few calls more and nothing else.
constexpr size_t WRITE_PIECE = 256 * 1024;

int write_output_counted(unsigned char *data, size_t n, size_t *stored) {
    if (stored != nullptr)
        *stored = 0;
    if (n == 0)
        return 0;
    if (run.opt.to_stdout) {
        // A screen that takes fewer bytes only loses the rest of the block.
        run.message_hook(&run, data, n, 0);
        return 0;
    }
    int fd = work.output_stream != nullptr ? fileno(work.output_stream) : -1;
    while (n > 0) {
        ssize_t written = fd < 0 ? -1 : write(fd, data, n < WRITE_PIECE ? n : WRITE_PIECE);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return ask_disk_full("%s:  write error (disk full?).  Continue? (y/n/^C) ", 9);
        data += written;
        n -= static_cast<size_t>(written);
        if (stored != nullptr)
            *stored += static_cast<size_t>(written);
    }
    return 0;
}

// flush_past_room: the block that would carry the entry past its declared
// size (length > output_room).  An entry that may have wrapped its sizes
// runs on for another 4 GiB; any other takes the bytes up to its size
// only.  Returns flush_output's result for what is taken, or
// OUTPUT_PAST_DECLARED_SIZE.
[[gnu::noinline, gnu::cold]] static int flush_past_room(unsigned char *data, size_t length,
                                                        int from_unshrink) {
    if (work.output_may_wrap) {
        work.output_room += SIZE_WRAP_BYTES;
        work.output_wraps++;
        return flush_output(data, length, from_unshrink);
    }
    size_t room = static_cast<size_t>(work.output_room);
    int result = room > 0 ? flush_output(data, room, from_unshrink) : 0;
    work.output_room = 0;
    return result != 0 ? result : OUTPUT_PAST_DECLARED_SIZE;
}

void bound_output(uint64_t declared, bool may_wrap) {
    work.output_room = declared;
    work.output_may_wrap = may_wrap ? 1 : 0;
    work.output_wraps = 0;
}

bool wrapped_output_unfinished() { return work.output_wraps > 0 && work.output_room != 0; }

// flush_output: takes n produced bytes of the current entry.  Keeps
// running_crc (also in test mode), converts text for convert_text entries
// and writes the result.  Returns 0, 50 for a write problem (at once when
// an earlier one stopped the entry's output), or OUTPUT_PAST_DECLARED_SIZE
// when the data pass the entry's declared size (output_room): the bytes up
// to it are taken, no byte beyond it.
int flush_output(unsigned char *data, size_t length, int from_unshrink) {
    // A worker's member that is being undone stops here.
    if (work_cancelled())
        return RC_DISK;
    // The one test of the declared size, once per block.
    if (length > work.output_room)
        return flush_past_room(data, length, from_unshrink);
    work.output_room -= length;
    work.running_crc = crc32_update(work.running_crc, data, length);
    if (run.opt.test_mode || length == 0)
        return 0;
    if (work.disk_full)
        return RC_DISK;
    if (!work.current_entry->convert_text)
        return write_output(data, length);

    unsigned char **target = from_unshrink ? &work.output_buffer2 : &work.output_buffer;
    if (*target == nullptr)
        *target = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
    // Without a conversion buffer the data still go out, unconverted.
    if (*target == nullptr)
        return write_output(data, length);
    if (work.new_output)
        start_text_conversion();
    return convert_text_block(data, length, *target);
}

// ---- Creating and closing ----

// Longest output name kept whole in a backup name, and the room that
// always leaves for "~" and five digits.
static constexpr size_t PATH_LIMIT = 4095;
static constexpr int MAX_BACKUP_DIGITS = 5;

// exists_at: something is there, a link followed as stat does.
static bool exists_at(int dir_fd, const char *name) {
    struct stat info;
    return fstatat(dir_fd, name, &info, 0) == 0;
}

// make_backup_name: a new heap text "name~" with room for the digits of a
// numbered backup; *digit_room gets how many digits fit (0 to 5).  The
// name is cut to 4094 characters plus "~" when it is too long for a
// suffix.  Null when memory is short.
static char *make_backup_name(const char *name, int *digit_room) {
    size_t length = std::strlen(name);
    char *backup = nullptr;
    if (length + 2 + MAX_BACKUP_DIGITS <= PATH_LIMIT) {
        backup = static_cast<char *>(std::malloc(length + 2 + MAX_BACKUP_DIGITS));
        if (backup == nullptr)
            return nullptr;
        std::memcpy(backup, name, length);
        backup[length] = '~';
        backup[length + 1] = '\0';
        *digit_room = MAX_BACKUP_DIGITS;
        return backup;
    }
    backup = static_cast<char *>(std::malloc(PATH_LIMIT + 1));
    if (backup == nullptr)
        return nullptr;
    if (length > PATH_LIMIT - 1) {
        std::memcpy(backup, name, PATH_LIMIT - 1);
        backup[PATH_LIMIT - 1] = '~';
        backup[PATH_LIMIT] = '\0';
        *digit_room = 0;
        return backup;
    }
    std::memcpy(backup, name, length);
    backup[length] = '~';
    backup[length + 1] = '\0';
    *digit_room = static_cast<int>(PATH_LIMIT - 1 - length);
    return backup;
}

// ---- Where the -B numbering stands ----
//
// Numbered backups of one name are taken in order, so the run remembers
// for each "name~" the number after the last one it took, and the next
// backup of that name starts looking there instead of at 1: many entries
// of one name cost a few calls each instead of one per earlier backup.
// The table is bounded (slots and name bytes); a name it has no room for
// is simply looked for from 1, as without it.

constexpr size_t BACKUP_SLOTS = 8192;              // a power of two
constexpr size_t BACKUP_NAMES_MAX = BACKUP_SLOTS / 2;
constexpr size_t BACKUP_NAME_BYTES_MAX = 4 << 20;

struct BackupSlot {
    char *name;        // "name~" as a path, or null for a free slot
    long next_number;  // the first number that may still be free
};

struct BackupNumbers {
    BackupSlot slots[BACKUP_SLOTS];
    size_t names, name_bytes;
};

static size_t backup_slot_of(const char *name) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++)
        hash = (hash ^ *p) * 1099511628211ull;
    return static_cast<size_t>(hash) & (BACKUP_SLOTS - 1);
}

// find_backup_slot: the slot holding name, or the free slot where it
// would go (null when neither: the table is full along the way).
static BackupSlot *find_backup_slot(const char *name) {
    BackupNumbers *table = run.backup_numbers;
    if (table == nullptr)
        return nullptr;
    size_t at = backup_slot_of(name);
    for (size_t probes = 0; probes < BACKUP_SLOTS; probes++) {
        BackupSlot *slot = &table->slots[(at + probes) & (BACKUP_SLOTS - 1)];
        if (slot->name == nullptr || std::strcmp(slot->name, name) == 0)
            return slot;
    }
    return nullptr;
}

static long remembered_backup_number(const char *name) {
    BackupSlot *slot = find_backup_slot(name);
    return slot != nullptr && slot->name != nullptr ? slot->next_number : 1;
}

static void remember_backup_number(const char *name, long next_number) {
    if (run.backup_numbers == nullptr) {
        run.backup_numbers = static_cast<BackupNumbers *>(std::calloc(1, sizeof(BackupNumbers)));
        if (run.backup_numbers == nullptr)
            return;
    }
    BackupNumbers *table = run.backup_numbers;
    BackupSlot *slot = find_backup_slot(name);
    if (slot == nullptr)
        return;
    if (slot->name == nullptr) {
        size_t length = std::strlen(name);
        if (table->names >= BACKUP_NAMES_MAX || table->name_bytes + length > BACKUP_NAME_BYTES_MAX)
            return;
        slot->name = static_cast<char *>(std::malloc(length + 1));
        if (slot->name == nullptr)
            return;
        std::memcpy(slot->name, name, length + 1);
        table->names++;
        table->name_bytes += length;
    }
    slot->next_number = next_number;
}

void release_backup_numbers() {
    BackupNumbers *table = run.backup_numbers;
    if (table == nullptr)
        return;
    for (BackupSlot &slot : table->slots)
        std::free(slot.name);
    std::free(table);
    run.backup_numbers = nullptr;
}

// choose_numbered_backup: turns "name~" into the first of "name~",
// "name~1", "name~2", ... that does not exist (numbers below the one this
// run took last for the name are not looked at again); the largest number
// that fits the room is taken even when it exists (the rename replaces
// it).  The names are looked up in dir_fd, from backup + leaf_offset.
static void choose_numbered_backup(int dir_fd, char *backup, size_t leaf_offset, int digit_room) {
    if (digit_room <= 0 || !exists_at(dir_fd, backup + leaf_offset))
        return;
    size_t base = std::strlen(backup);
    long highest = 9;
    for (int i = 1; i < digit_room; i++)
        highest = highest * 10 + 9;
    long first = remembered_backup_number(backup);
    if (first < 1 || first > highest)
        first = first < 1 ? 1 : highest;
    for (long number = first; number <= highest; number++) {
        // number has at most digit_room digits, for which the name has room.
        char digits[24];
        int length = std::snprintf(digits, sizeof digits, "%ld", number);
        std::memcpy(backup + base, digits, static_cast<size_t>(length) + 1);
        if (!exists_at(dir_fd, backup + leaf_offset) || number == highest) {
            backup[base] = '\0';
            remember_backup_number(backup, number < highest ? number + 1 : highest);
            std::memcpy(backup + base, digits, static_cast<size_t>(length) + 1);
            return;
        }
    }
}

// open_new_output: creates the file name in the directory dir_fd, opened
// for writing and reading.  The creation is exclusive: whatever stands at
// the path, a link above all, makes it fail (EEXIST), so nothing is ever
// opened through a link or truncated that was not settled before.  Returns
// the stream, or null with errno set.
static int open_new_fd(int dir_fd, const char *name) {
    // No directory: the extraction root has gone.
    if (dir_fd == -1) {
        errno = ENOENT;
        return -1;
    }
    return openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// stream_of_new: the stream of the new file name open at fd; without one
// the file is closed and removed again (null, errno kept).
static FILE *stream_of_new(int fd, int dir_fd, const char *name) {
    FILE *stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        unlinkat(dir_fd, name, 0);
        errno = saved;
    }
    return stream;
}

static FILE *open_new_output(int dir_fd, const char *name) {
    int fd = open_new_fd(dir_fd, name);
    return fd < 0 ? nullptr : stream_of_new(fd, dir_fd, name);
}

// claim_output_path: the overwrite decision's test for a free output path
// when a missing file is to be extracted anyway: the exclusive creation
// itself, so that nothing is looked up twice.  Returns true with the file
// open at claimed_fd and output_claimed set (its stream is made with its
// data, by whichever thread works on them); false (errno kept) when
// something is there or the creation failed, which the decision then
// examines as before.
bool claim_output_path() {
    before_making_entry(output_dir_fd());
    work.claimed_fd = open_new_fd(output_dir_fd(), output_leaf());
    work.output_claimed = work.claimed_fd >= 0;
    return work.output_claimed != 0;
}

// take_output_stream: stream, just made for the output file name, becomes
// output_stream.  Returns 0, or 1 when it is null (reported with errno).
static int take_output_stream(FILE *stream, const char *name) {
    work.output_stream = stream;
    if (stream == nullptr) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot create %s\n        %s\n",
                     display_name(name, 0), std::strerror(errno));
        return 1;
    }
    work.output_made = 1;
    return 0;
}

// create_output_file: opens the output name in entry_name for writing and
// reading, after removing what is there, or renaming it to a backup name
// with -B.  Returns 0 with output_stream open, or 1 (reported, except for
// lack of memory for the backup name).  A file the overwrite decision has
// already created (output_claimed) is taken as it is.  Everything happens
// in the output file's own directory (output_dir_fd).
int create_output_file() {
    const char *name = work.entry_name;
    int dir_fd = output_dir_fd();
    const char *leaf = output_leaf();
    size_t leaf_offset = static_cast<size_t>(leaf - name);
    struct stat info;
    if (work.output_claimed) {
        work.output_claimed = 0;
        work.output_path_free = 0;
        return take_output_stream(stream_of_new(work.claimed_fd, dir_fd, leaf), name);
    }
    // The overwrite decision has just found nothing there, or not.
    bool known_free = work.output_path_free;
    work.output_path_free = 0;
    if (!known_free &&
        (fstatat(dir_fd, leaf, &info, 0) == 0 || fstatat(dir_fd, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0)) {
        if (!run.opt.backup_on_overwrite) {
            if (unlinkat(dir_fd, leaf, 0) != 0) {
                show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot delete old %s\n        %s\n",
                             display_name(name, 0), std::strerror(errno));
                return 1;
            }
        } else {
            int digit_room = 0;
            char *backup = make_backup_name(name, &digit_room);
            if (backup == nullptr)
                return 1;
            // The backup name differs from the name in its end only, so it
            // lies in the same directory.
            if (run.overwrite_mode == 1) {
                if (fstatat(dir_fd, backup + leaf_offset, &info, 0) == 0)
                    unlinkat(dir_fd, backup + leaf_offset, 0);
            } else {
                choose_numbered_backup(dir_fd, backup, leaf_offset, digit_room);
            }
            if (renameat(dir_fd, leaf, dir_fd, backup + leaf_offset) != 0) {
                show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot rename old %s\n        %s\n",
                             display_name(name, 0), std::strerror(errno));
                std::free(backup);
                return 1;
            }
            std::free(backup);
        }
    }
    // Never through a link: one found at the path was removed above, and
    // the exclusive creation refuses any that stands there now.
    return take_output_stream(open_new_output(dir_fd, leaf), name);
}

// close_output_stream: closes output_stream.  Returns 0, 50 after the
// disk-full question when the system reports lack of space only now, or 1
// for another failure.  output_stream is none afterwards.
int close_output_stream() {
    FILE *stream = work.output_stream;
    work.output_stream = nullptr;
    if (stream == nullptr)
        return 0;
    errno = 0;
    if (std::fclose(stream) == 0)
        return 0;
    if (errno == ENOSPC)
        return ask_disk_full("%s: write error (disk full?).   Continue? (y/n/^C) ", 8);
    return 1;
}
