// measure_run: runs one command and reports what the benchmark runner
// needs to time and check it: wall time, user and system time, peak
// resident size, exit status, and a digest of what the command wrote to
// standard output (byte count, CRC-32, line count and its last bytes).
//
//   measure_run STDOUT_MODE TAIL_FILE STDERR_FILE COMMAND [ARG ...]
//
// STDOUT_MODE "null" sends the command's output to /dev/null (nothing is
// digested); "digest" reads it through a pipe.  TAIL_FILE receives the last
// 64 KiB of the output ("-" for none), STDERR_FILE the command's error
// stream.  Standard input is /dev/null.  One line goes to standard output:
//
//   wall=S user=S sys=S maxrss_kib=N status=N bytes=N crc=XXXXXXXX lines=N
//
// status is the exit status, or 128 plus the signal that ended the
// command.  This launcher is small on purpose: the peak resident size the
// kernel reports for a child includes the pages of the process it was
// forked from, so a command started from the Python runner directly would
// seem to use Python's memory too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/util.h"

namespace {

constexpr size_t TAIL_SIZE = 64 * 1024;
constexpr size_t PIECE = 256 * 1024;

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_of(const struct timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The digest of the output stream, kept as it passes.
struct Digest {
    unsigned long long bytes = 0;
    unsigned long long lines = 0;
    uint32_t crc = 0;
    unsigned char tail[TAIL_SIZE];
    size_t tail_used = 0;  // bytes in tail (ring is not needed: kept in order)
};

void add_to_digest(Digest *d, const unsigned char *data, size_t n) {
    d->bytes += n;
    d->crc = crc32_update(d->crc, data, n);
    for (const unsigned char *p = data, *end = data + n;
         (p = static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr;
         p++)
        d->lines++;
    if (n >= TAIL_SIZE) {
        std::memcpy(d->tail, data + n - TAIL_SIZE, TAIL_SIZE);
        d->tail_used = TAIL_SIZE;
        return;
    }
    if (d->tail_used + n > TAIL_SIZE) {
        size_t drop = d->tail_used + n - TAIL_SIZE;
        std::memmove(d->tail, d->tail + drop, d->tail_used - drop);
        d->tail_used -= drop;
    }
    std::memcpy(d->tail + d->tail_used, data, n);
    d->tail_used += n;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: measure_run null|digest TAIL_FILE STDERR_FILE COMMAND [ARG ...]\n");
        return 2;
    }
    bool digest_output = std::strcmp(argv[1], "digest") == 0;
    const char *tail_path = argv[2];
    const char *stderr_path = argv[3];

    int error_fd = open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (error_fd < 0 || null_fd < 0) {
        std::perror("measure_run");
        return 2;
    }
    int pipe_fds[2] = {-1, -1};
    if (digest_output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::perror("measure_run: pipe");
        return 2;
    }

    static unsigned char piece[PIECE];
    static Digest digest;
    crc32_update(0, piece, 0);  // CRC tables ready before the clock starts

    double start = now_seconds();
    pid_t child = fork();
    if (child < 0) {
        std::perror("measure_run: fork");
        return 2;
    }
    if (child == 0) {
        dup2(null_fd, 0);
        dup2(digest_output ? pipe_fds[1] : null_fd, 1);
        dup2(error_fd, 2);
        execvp(argv[4], argv + 4);
        std::fprintf(stderr, "measure_run: cannot run %s: %s\n", argv[4], std::strerror(errno));
        _exit(127);
    }
    if (digest_output) {
        close(pipe_fds[1]);
        for (;;) {
            ssize_t got = read(pipe_fds[0], piece, sizeof piece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            add_to_digest(&digest, piece, static_cast<size_t>(got));
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("measure_run: wait");
            return 2;
        }
    }
    double wall = now_seconds() - start;

    if (std::strcmp(tail_path, "-") != 0) {
        FILE *tail = std::fopen(tail_path, "wb");
        if (tail == nullptr || std::fwrite(digest.tail, 1, digest.tail_used, tail) != digest.tail_used) {
            std::perror(tail_path);
            return 2;
        }
        std::fclose(tail);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld status=%d bytes=%llu crc=%08x lines=%llu\n", wall,
                seconds_of(usage.ru_utime), seconds_of(usage.ru_stime), usage.ru_maxrss, code, digest.bytes,
                static_cast<unsigned>(digest.crc), digest.lines);
    return 0;
}
