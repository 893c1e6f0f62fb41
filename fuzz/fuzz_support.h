// fuzz_support.h: what the archive fuzz targets share: a fresh run record
// for every input with the driver's buffers, the input bytes opened as the
// archive through a memory file the way the driver opens a file, quiet
// hooks, a scratch directory under /tmp that is removed again, and the
// checks made after every step.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"
#include "extract/extract.h"

namespace fuzz {

inline int memory_file = -1;

// Set when the write sandbox is in place (see sandbox_writes): a message
// naming a read-only file system then means the program tried to write
// outside the scratch directory.  Cleared for an input that holds the text
// itself, also with bytes between its letters that a shown name drops (a
// name could carry it into a message).
inline bool sandboxed = false;
inline bool watch_for_escapes = false;

// Whether the input holds text in order, with only bytes between its
// characters that a shown name may drop (controls and bytes of 0x7F and
// above): name mapping can then build the text from the input.
inline bool holds_spread(const uint8_t *data, size_t size, const char *text) {
    size_t length = std::strlen(text);
    for (size_t start = 0; start < size; start++) {
        size_t matched = 0;
        for (size_t i = start; i < size && matched < length; i++) {
            if (data[i] == static_cast<uint8_t>(text[matched]))
                matched++;
            else if (matched == 0 || (data[i] >= 0x20 && data[i] < 0x7F))
                break;
        }
        if (matched == length)
            return true;
    }
    return false;
}

inline void watch_input(const uint8_t *data, size_t size) {
    watch_for_escapes = sandboxed && !holds_spread(data, size, "Read-only");
}

// Whether a message holds the read-only error text.  A "^R" in front is a
// shown control byte (0x12) of a name followed by "ead-only ...", which
// the input spells itself, not the error.
inline bool says_read_only(const unsigned char *text, size_t length) {
    static const char phrase[] = "Read-only file system";
    const unsigned char *p = text;
    size_t left = length;
    while (left > 0) {
        const void *found = memmem(p, left, phrase, sizeof phrase - 1);
        if (found == nullptr)
            return false;
        const unsigned char *at = static_cast<const unsigned char *>(found);
        if (at == text || at[-1] != '^')
            return true;
        left -= static_cast<size_t>(at + 1 - p);
        p = at + 1;
    }
    return false;
}

// A running hash of every message of the run (text and flags), so that two
// runs over one input can be compared.
inline uint64_t message_hash = 0;

inline int quiet_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    if (length > WINDOW_SIZE)
        std::abort();
    for (size_t i = 0; i < length; i++)
        message_hash = (message_hash ^ text[i]) * 0x100000001B3u;
    message_hash = (message_hash ^ flags) * 0x100000001B3u;
    // FUZZ_SHOW_MESSAGES shows what the program said, for looking into a
    // finding.
    static const bool show = std::getenv("FUZZ_SHOW_MESSAGES") != nullptr;
    if (show)
        std::fprintf(stderr, "[%03x] %.*s\n", flags, static_cast<int>(length),
                     reinterpret_cast<char *>(text));
    if (watch_for_escapes && says_read_only(text, length)) {
        std::fprintf(stderr, "write outside the scratch directory: %.*s\n",
                     static_cast<int>(length), reinterpret_cast<char *>(text));
        std::abort();
    }
    return 0;
}
inline int quiet_pause(RunState *, const char *, int) { return 0; }
inline int no_password(RunState *, int *, char *, int, const char *, const char *) { return 0; }

// Once per process: the memory file, no terminal input (every question is
// answered by the end of input), no option words from the environment,
// and UTC, so that one input always takes the same path.
inline void set_up_process() {
    if (memory_file >= 0)
        return;
    memory_file = memfd_create("fuzz_archive", 0);
    if (memory_file < 0)
        std::abort();
    if (std::freopen("/dev/null", "r", stdin) == nullptr)
        std::abort();
    for (const char *name : {"ORTEX", "ORTEXOPT", "ORTVIEW", "ORTVIEWOPT",
                             "ORTEX_DISABLE_ZIPBOMB_DETECTION"})
        unsetenv(name);
    setenv("TZ", "UTC", 1);
    tzset();
}

// A fresh run: the record cleared, quiet hooks, the driver's buffers and
// the completed signatures.  The buffers are filled with fill: two runs
// over one input with different fills must behave the same, or the program
// used buffer bytes it never read or wrote.
inline void begin_run(unsigned char fill = 0xBE) {
    set_up_process();
    message_hash = 0xCBF29CE484222325u;
    init_run_state();
    run.message_hook = quiet_message;
    run.pause_hook = quiet_pause;
    run.password_hook = no_password;
    work.input_buffer = static_cast<unsigned char *>(std::malloc(INPUT_BUFFER_SIZE));
    work.output_buffer = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
    if (work.input_buffer == nullptr || work.output_buffer == nullptr)
        std::abort();
    std::memset(work.input_buffer, fill, INPUT_BUFFER_SIZE);
    std::memset(work.output_buffer, fill, OUTPUT_BUFFER_SIZE);
    work.hold_area = work.input_buffer + INPUT_BLOCK_SIZE;
    complete_signatures();
}

// Everything the run kept is released, and the archive closed.
inline void end_run() {
    if (run.archive_fd >= 0)
        close(run.archive_fd);
    run.archive_fd = -1;
    release_run_resources();
}

// Options as the command line gives them: words are parsed by the program's
// own option phase (argv[0] chooses the personality).  Returns false when
// the words are refused.
inline bool parse_words(const char *const *words, int count) {
    static char *argv[64];
    static char store[64][256];
    if (count > 63)
        std::abort();
    for (int i = 0; i < count; i++) {
        std::snprintf(store[i], sizeof store[i], "%s", words[i]);
        argv[i] = store[i];
    }
    argv[count] = nullptr;
    int argc = count;
    char **args = argv;
    return process_options(&argc, &args) == OPTIONS_GO_ON;
}

// Puts data into the memory file and opens it as the archive, as the
// driver opens archive_name: size, a descriptor of its own (the checks
// close it), an empty input buffer at offset 0.
inline void open_archive(const uint8_t *data, size_t size) {
    if (ftruncate(memory_file, 0) != 0)
        std::abort();
    if (size > 0 && pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    run.archive_fd = dup(memory_file);
    work.read_offset = 0;
    if (run.archive_fd < 0 || lseek(run.archive_fd, 0, SEEK_SET) != 0)
        std::abort();
    if (fstat(run.archive_fd, &run.archive_stat) != 0)
        std::abort();
    run.archive_stat.st_mode = S_IFREG | 0644;
    run.archive_size = static_cast<off64>(size);
    run.archive_name = "fuzz.zip";
    work.buffer_start_offset = 0;
    work.input_ptr = work.input_buffer;
    work.input_count = 0;
}

// The input view must lie inside the buffer whenever a reader returns.
inline void check_input_view() {
    if (work.input_buffer == nullptr)
        return;
    if (work.input_ptr < work.input_buffer || work.input_ptr > work.input_buffer + INPUT_BLOCK_SIZE)
        std::abort();
    if (work.input_count > 0 && work.input_ptr + work.input_count > work.input_buffer + INPUT_BLOCK_SIZE)
        std::abort();
    if (work.leftover_count != 0)
        std::abort();
}

// The entry name is always a terminated text of the buffer.
inline void check_entry_name() {
    if (memchr(work.entry_name, 0, sizeof work.entry_name) == nullptr)
        std::abort();
}

// run_extract_loop: the archive in the memory file through the end record
// and, when that is usable, the extract/test loop, as the driver runs
// them.  Aborts on a loop result the loop can never give.  Returns the
// worse of the two results; *looped says whether the loop ran.
inline int run_extract_loop(bool *looped) {
    off64 search = run.archive_size < 66000 ? run.archive_size : 66000;
    int result = find_end_record(search);
    check_input_view();
    *looped = false;
    if (result <= RC_WARN && check_end_record(&result)) {
        int loop = extract_or_test_archive();
        if (loop < RC_OK || loop > RC_BADPWD || loop == RC_MEM)
            std::abort();
        *looped = true;
        result = worse_result(result, loop);
        check_entry_name();
    }
    return result;
}

// ---- Scratch directories ----

// Removes path and everything below it without following links; directories
// without rights for us get them first.
inline void remove_tree(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *dir = opendir(path.c_str())) {
            while (struct dirent *entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                remove_tree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// sandbox_writes: when we may (run as root), the process gets a mount
// namespace of its own in which the whole file system is read-only except
// the scratch directory and the working directory (where libFuzzer keeps
// its corpus and findings).  A path that escapes the scratch directory then
// fails with EROFS instead of changing the machine, and the message that
// reports it is caught by quiet_message.  Without the rights, the tree
// checks of the targets are the only guard.
inline void sandbox_writes(const std::string &top) {
    if (getuid() != 0 || getenv("ORTEX_FUZZ_NO_SANDBOX") != nullptr)
        return;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(top.c_str(), top.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(cwd, cwd, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::fprintf(stderr, "fuzz: no write sandbox (%s)\n", std::strerror(errno));
        return;
    }
    // The working directory still names the file system as it was mounted
    // before (now read-only); entering it again goes through the writable
    // mount, which libFuzzer's relative paths then use.
    if (chdir(cwd) != 0)
        std::abort();
    sandboxed = true;
}

// Scratch directories of fuzz processes that are gone (ended by a finding
// or a time limit, which skips the clean-up at exit).
inline void remove_stale_scratch() {
    DIR *dir = opendir("/tmp");
    if (dir == nullptr)
        return;
    while (struct dirent *entry = readdir(dir)) {
        long pid = 0;
        if (std::sscanf(entry->d_name, "ortex-fuzz-%ld", &pid) != 1 || pid <= 0)
            continue;
        std::string proc = "/proc/" + std::to_string(pid);
        if (access(proc.c_str(), F_OK) != 0)
            remove_tree(std::string("/tmp/") + entry->d_name);
    }
    closedir(dir);
}

// A directory under /tmp made once per process (named by the process id);
// removed at exit, or by a later fuzz process when this one was stopped.
inline std::string &scratch_top() {
    static std::string top;
    if (top.empty()) {
        remove_stale_scratch();
        top = "/tmp/ortex-fuzz-" + std::to_string(getpid());
        remove_tree(top);
        if (mkdir(top.c_str(), 0700) != 0)
            std::abort();
        sandbox_writes(top);
        std::atexit([] { remove_tree(scratch_top()); });
    }
    return top;
}

}  // namespace fuzz
