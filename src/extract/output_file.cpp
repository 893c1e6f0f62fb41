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

#include "archive/names.h"
#include "core/run_state.h"
#include "console/console.h"
#include "extract/extract.h"
#include "archive/display_names.h"
#include "extract/extract_internal.h"
#include "util/util.h"

// read_answer_line: reads one line from standard input and keeps its first
// max_chars characters (at most 9) in run.answer.  The rest of a longer
// line is read and dropped, so that it cannot answer the next question.
// Returns 1 when a line (or a last unterminated one) was read, 0 at end of
// input or on a read error.
int read_answer(int max_chars) {
    std::memset(run.answer, 0, sizeof run.answer);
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
static int ask_disk_full(const char *format, int max_chars) {
    show_message(MSG_ERROR | MSG_QUESTION | MSG_FRESH_LINE | MSG_TO_STDERR, format,
                 display_name(run.entry_name, 0));
    read_answer(max_chars);
    run.disk_full = run.answer[0] == 'y' ? 1 : 2;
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
    int fd = run.output_stream != nullptr ? fileno(run.output_stream) : -1;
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
    if (run.output_may_wrap) {
        run.output_room += SIZE_WRAP_BYTES;
        run.output_wraps++;
        return flush_output(data, length, from_unshrink);
    }
    size_t room = static_cast<size_t>(run.output_room);
    int result = room > 0 ? flush_output(data, room, from_unshrink) : 0;
    run.output_room = 0;
    return result != 0 ? result : OUTPUT_PAST_DECLARED_SIZE;
}

void bound_output(uint64_t declared, bool may_wrap) {
    run.output_room = declared;
    run.output_may_wrap = may_wrap ? 1 : 0;
    run.output_wraps = 0;
}

bool wrapped_output_unfinished() { return run.output_wraps > 0 && run.output_room != 0; }

// flush_output: takes n produced bytes of the current entry.  Keeps
// running_crc (also in test mode), converts text for convert_text entries
// and writes the result.  Returns 0, 50 for a write problem (at once when
// an earlier one stopped the entry's output), or OUTPUT_PAST_DECLARED_SIZE
// when the data pass the entry's declared size (output_room): the bytes up
// to it are taken, no byte beyond it.
int flush_output(unsigned char *data, size_t length, int from_unshrink) {
    // The one test of the declared size, once per block.
    if (length > run.output_room)
        return flush_past_room(data, length, from_unshrink);
    run.output_room -= length;
    run.running_crc = crc32_update(run.running_crc, data, length);
    if (run.opt.test_mode || length == 0)
        return 0;
    if (run.disk_full)
        return RC_DISK;
    if (!run.current_entry->convert_text)
        return write_output(data, length);

    unsigned char **target = from_unshrink ? &run.output_buffer2 : &run.output_buffer;
    if (*target == nullptr)
        *target = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
    // Without a conversion buffer the data still go out, unconverted.
    if (*target == nullptr)
        return write_output(data, length);
    if (run.new_output)
        start_text_conversion();
    return convert_text_block(data, length, *target);
}

// ---- Creating and closing ----

// Longest output name kept whole in a backup name, and the room that
// always leaves for "~" and five digits.
static constexpr size_t PATH_LIMIT = 4095;
static constexpr int MAX_BACKUP_DIGITS = 5;

static bool path_exists(const char *path) {
    struct stat info;
    return stat(path, &info) == 0;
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

// choose_numbered_backup: turns "name~" into the first of "name~",
// "name~1", "name~2", ... that does not exist; the largest number that fits
// the room is taken even when it exists (the rename replaces it).
static void choose_numbered_backup(char *backup, int digit_room) {
    if (digit_room <= 0 || !path_exists(backup))
        return;
    size_t base = std::strlen(backup);
    long highest = 9;
    for (int i = 1; i < digit_room; i++)
        highest = highest * 10 + 9;
    for (long number = 1; number <= highest; number++) {
        // number has at most digit_room digits, for which the name has room.
        char digits[24];
        int length = std::snprintf(digits, sizeof digits, "%ld", number);
        std::memcpy(backup + base, digits, static_cast<size_t>(length) + 1);
        if (!path_exists(backup))
            return;
    }
}

// open_new_output: creates entry_name as a new file, opened for writing
// and reading.  The creation is exclusive: whatever stands at the path,
// a link above all, makes it fail (EEXIST), so nothing is ever opened
// through a link or truncated that was not settled before.  Returns the
// stream, or null with errno set.
static FILE *open_new_output(const char *name) {
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
    }
    return stream;
}

// claim_output_path: the overwrite decision's test for a free output path
// when a missing file is to be extracted anyway: the exclusive creation
// itself, so that nothing is looked up twice.  Returns true with
// output_stream open and output_claimed set; false (errno kept) when
// something is there or the creation failed, which the decision then
// examines as before.
bool claim_output_path() {
    run.output_stream = open_new_output(run.entry_name);
    run.output_claimed = run.output_stream != nullptr;
    return run.output_claimed != 0;
}

// create_output_file: opens the output name in entry_name for writing and
// reading, after removing what is there, or renaming it to a backup name
// with -B.  Returns 0 with output_stream open, or 1 (reported, except for
// lack of memory for the backup name).  A file the overwrite decision has
// already created (output_claimed) is taken as it is.
int create_output_file() {
    const char *name = run.entry_name;
    struct stat info;
    if (run.output_claimed) {
        run.output_claimed = 0;
        run.output_path_free = 0;
        if (run.output_stream != nullptr)
            return 0;
    }
    // The overwrite decision has just found nothing there, or not.
    bool known_free = run.output_path_free;
    run.output_path_free = 0;
    if (!known_free && (stat(name, &info) == 0 || lstat(name, &info) == 0)) {
        if (!run.opt.backup_on_overwrite) {
            if (unlink(name) != 0) {
                show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot delete old %s\n        %s\n",
                             display_name(name, 0), std::strerror(errno));
                return 1;
            }
        } else {
            int digit_room = 0;
            char *backup = make_backup_name(name, &digit_room);
            if (backup == nullptr)
                return 1;
            if (run.overwrite_mode == 1) {
                if (stat(backup, &info) == 0)
                    unlink(backup);
            } else {
                choose_numbered_backup(backup, digit_room);
            }
            if (rename(name, backup) != 0) {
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
    run.output_stream = open_new_output(name);
    if (run.output_stream == nullptr) {
        show_message(MSG_ERROR | MSG_TO_STDERR, "error:  cannot create %s\n        %s\n",
                     display_name(name, 0), std::strerror(errno));
        return 1;
    }
    return 0;
}

// close_output_stream: closes output_stream.  Returns 0, 50 after the
// disk-full question when the system reports lack of space only now, or 1
// for another failure.  output_stream is none afterwards.
int close_output_stream() {
    FILE *stream = run.output_stream;
    run.output_stream = nullptr;
    if (stream == nullptr)
        return 0;
    errno = 0;
    if (std::fclose(stream) == 0)
        return 0;
    if (errno == ENOSPC)
        return ask_disk_full("%s: write error (disk full?).   Continue? (y/n/^C) ", 8);
    return 1;
}
