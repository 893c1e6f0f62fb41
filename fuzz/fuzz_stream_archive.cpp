// fuzz_stream_archive: libFuzzer target for an archive read forward from a
// pipe: members taken from their local headers, data descriptors found
// behind decoded data, members stepped over by decoding them, the central
// directory kept from the end of the stream, what it says applied to the
// files made (modes, links, directory modes), and the listings, which read
// the stream up to its directory first.
//
// Input: byte 0 (bits 0-2 the mode: -t, -tq, -p, extraction into the
// scratch root, -l, -v, Ortview -v, Ortview -s; bit 3 -P SECRET; bit 4 -j;
// bit 5 -n instead of -o when extracting; bit 6 member patterns), then the
// archive.  The archive is written whole into a pipe made large enough
// for it (the rest of a longer input is dropped), and the program is
// given the pipe by name, so that the run goes through process_archive
// exactly as `ortex ... /dev/stdin` does.
//
// After an extraction nothing may exist under the scratch directory but
// the extraction root and what lies in it, and the file outside it must be
// unchanged.  Without an extraction the same input must give the same run
// twice.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"

namespace {

// Bytes a pipe is asked to hold: more than any input the fuzzer makes.
constexpr int PIPE_BYTES = 1 << 20;

struct Scratch {
    std::string top, victim, base, root;
    struct stat victim_info;
};

void make_scratch(Scratch *s) {
    s->top = fuzz::scratch_top();
    s->victim = s->top + "/victim";
    s->base = s->top + "/w";
    s->root = s->base + "/root";
    static bool made = false;
    if (!made) {
        int fd = open(s->victim.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "keep", 4) != 4)
            std::abort();
        close(fd);
        made = true;
    }
    fuzz::remove_tree(s->base);
    if (mkdir(s->base.c_str(), 0700) != 0 || mkdir(s->root.c_str(), 0700) != 0)
        std::abort();
    if (lstat(s->victim.c_str(), &s->victim_info) != 0)
        std::abort();
}

[[noreturn]] void escaped(const char *what, const std::string &path) {
    std::fprintf(stderr, "escaped the extraction directory: %s %s\n", what, path.c_str());
    std::abort();
}

// check_scratch: only the victim, w/ and the root in it stand in the
// scratch directory, and the victim is as it was.
void check_scratch(const Scratch &s) {
    DIR *dir = opendir(s.top.c_str());
    if (dir == nullptr)
        std::abort();
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "victim" && name != "w")
            escaped("made", s.top + "/" + name);
    }
    closedir(dir);
    dir = opendir(s.base.c_str());
    if (dir == nullptr)
        std::abort();
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "root")
            escaped("made", s.base + "/" + name);
    }
    closedir(dir);
    struct stat info;
    if (lstat(s.victim.c_str(), &info) != 0 || info.st_ino != s.victim_info.st_ino ||
        info.st_size != s.victim_info.st_size || info.st_mode != s.victim_info.st_mode ||
        info.st_mtim.tv_nsec != s.victim_info.st_mtim.tv_nsec ||
        info.st_mtim.tv_sec != s.victim_info.st_mtim.tv_sec)
        escaped("changed", s.victim);
}

// fill_pipe: a pipe holding data (as much of it as fits), its writing end
// closed.  Returns the reading end.
int fill_pipe(const uint8_t *data, size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    fcntl(ends[1], F_SETPIPE_SZ, PIPE_BYTES);
    int room = fcntl(ends[1], F_GETPIPE_SZ);
    if (room < 0)
        std::abort();
    size_t length = size < static_cast<size_t>(room) ? size : static_cast<size_t>(room);
    if (length > 0 && write(ends[1], data, length) != static_cast<ssize_t>(length))
        std::abort();
    close(ends[1]);
    return ends[0];
}

int run_stream(const uint8_t *data, size_t size, const Scratch &scratch, unsigned char fill) {
    unsigned control = data[0];
    unsigned mode = control & 7;
    bool extracting = mode == 3;
    bool ortview = mode >= 6;
    fuzz::begin_run(fill);
    int fd = fill_pipe(data + 1, size - 1);
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);

    const char *words[24];
    int count = 0;
    words[count++] = ortview ? "ortview" : "ortex";
    static const char *const modes[8] = {"-t", "-tq", "-p", "-q", "-l", "-v", "-v", "-s"};
    words[count++] = modes[mode];
    if (!ortview) {
        if (control & 8) {
            words[count++] = "-P";
            words[count++] = "SECRET";
        }
        if (control & 16)
            words[count++] = "-j";
        if (extracting)
            words[count++] = (control & 32) ? "-n" : "-o";
    }
    words[count++] = name;
    if (control & 64) {
        words[count++] = "*a*";
        words[count++] = "d?r/*";
        words[count++] = "-x";
        words[count++] = "*[b-e]";
    }
    if (extracting) {
        words[count++] = "-d";
        words[count++] = scratch.root.c_str();
    }
    if (!fuzz::parse_words(words, count))
        std::abort();
    run.overwrite_mode = run.opt.never_overwrite ? 2 : run.opt.overwrite_all != 0 ? 1 : 0;

    run.archive_name = name;
    int result = process_archive(0);
    close(fd);
    // The archive is closed and everything the stream kept released.
    if (run.archive_fd >= 0 || run.stream_members != nullptr || run.deferred_links_head != nullptr ||
        run.dir_list_head != nullptr)
        std::abort();
    if (result < RC_OK || result > RC_BADPWD)
        std::abort();
    fuzz::check_entry_name();
    run.archive_name = nullptr;
    fuzz::end_run();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // -p writes the members to standard output.
    static bool quiet_output = false;
    if (!quiet_output) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        quiet_output = true;
    }
    Scratch scratch;
    bool extracting = (data[0] & 7) == 3;
    if (extracting) {
        make_scratch(&scratch);
        fuzz::watch_input(data, size);
        run_stream(data, size, scratch, 0xBE);
        check_scratch(scratch);
        return 0;
    }
    fuzz::watch_input(data, size);
    int result = run_stream(data, size, scratch, 0x00);
    uint64_t hash = fuzz::message_hash;
    if (run_stream(data, size, scratch, 0xA5) != result || fuzz::message_hash != hash) {
        std::fprintf(stderr, "the second run differs\n");
        std::abort();
    }
    return 0;
}
