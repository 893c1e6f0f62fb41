// io_faults.cpp: a preload library for the fault-injection tests.  It
// makes the system fail the program under test at chosen points:
//   ORTEX_TEST_READ_FAULT=eio|short and ORTEX_TEST_READ_AT=n
//       a read or pread of a file whose name ends in ".zip" that covers
//       archive offset n fails with EIO (eio: every time), or stops just
//       before n (short: the read returns fewer bytes than asked, as a
//       read may); with ORTEX_TEST_READ_SKIP=k the first k reads covering
//       n pass, with ORTEX_TEST_READ_TIMES=m only m of them fail (a
//       passing fault, as a flaky device shows);
//   ORTEX_TEST_RENAME_ENOSPC=1      rename() and renameat() fail with ENOSPC;
//   ORTEX_TEST_CREATE_EACCES=1      open() or openat() with O_CREAT, mkdir()
//                                   and mkdirat() fail with EACCES (root
//                                   ignores modes, so a mode cannot make a
//                                   directory unwritable);
//   ORTEX_TEST_VANISH_DIR=path and ORTEX_TEST_VANISH_AFTER=k
//       before the (k+1)th creating open the directory path is renamed
//       away, as if someone removed it during the run;
//   ORTEX_TEST_SWAP_DIR=path, ORTEX_TEST_SWAP_TARGET=target and
//   ORTEX_TEST_SWAP_AFTER=k
//       when the (k+1)th file open for writing is closed with fclose(), the
//       directory path is renamed to path.old and a symbolic link to target
//       put in its place, as another user could while we extract;
//   ORTEX_TEST_RELINK_TARGET=file
//       every symbolic link made with symlinkat() is at once replaced by a
//       hard link to file, as another user could before its owner is set;
//   ORTEX_TEST_SIGNAL=n and ORTEX_TEST_SIGNAL_AFTER=k
//       the (k+1)th write(), pwrite() or writev() to a descriptor above 2
//       first sends signal n to the process (as a terminal or kill(1)
//       does: any thread that does not block it takes it);
//   ORTEX_TEST_ENOSPC_NAME=leaf[,leaf...] or ORTEX_TEST_EIO_NAME=leaf[,...]
//       writes to a file whose last name component is one of the leaves
//       fail with ENOSPC or EIO once ORTEX_TEST_NAME_FAULT_AFTER bytes
//       (default 0) have gone to it; other files are written as usual, so
//       that one output file meets a full disk while others are written;
//   ORTEX_TEST_CLOSE_ENOSPC_NAME=leaf[,leaf...]
//       fclose() of such a file closes it but reports ENOSPC.
// Standard input, output and error are never touched.  The counters are
// atomic: the program may write from several threads.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const int MAX_FD = 1024;
std::atomic<bool> is_archive[MAX_FD];
// Bytes written to each descriptor since it was opened.
std::atomic<long long> written_bytes[MAX_FD];

long long env_number(const char *name, long long fallback) {
    const char *text = std::getenv(name);
    return text != nullptr ? std::atoll(text) : fallback;
}

bool env_flag(const char *name) {
    const char *text = std::getenv(name);
    return text != nullptr && text[0] == '1';
}

bool ends_with_zip(const char *path) {
    size_t n = std::strlen(path);
    return n >= 4 && std::strcmp(path + n - 4, ".zip") == 0;
}

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::atomic<long long> creates_seen{0};

// Before each creating open: the vanishing directory, the refusal.
bool before_create() {
    const char *dir = std::getenv("ORTEX_TEST_VANISH_DIR");
    if (dir != nullptr && creates_seen++ == env_number("ORTEX_TEST_VANISH_AFTER", 0)) {
        std::string gone = std::string(dir) + ".gone";
        real<int (*)(const char *, const char *)>("rename")(dir, gone.c_str());
    }
    if (env_flag("ORTEX_TEST_CREATE_EACCES")) {
        errno = EACCES;
        return false;
    }
    return true;
}

int after_open(int fd, const char *path) {
    if (fd >= 0 && fd < MAX_FD) {
        is_archive[fd] = ends_with_zip(path);
        written_bytes[fd] = 0;
    }
    return fd;
}

// How many of length bytes at position a read may return: -1 for EIO.
long long allowed_bytes(int fd, off_t position, size_t length) {
    if (fd < 0 || fd >= MAX_FD || !is_archive[fd])
        return static_cast<long long>(length);
    const char *fault = std::getenv("ORTEX_TEST_READ_FAULT");
    long long at = env_number("ORTEX_TEST_READ_AT", -1);
    if (fault == nullptr || at < 0 || position < 0 || at < position ||
        at >= position + static_cast<long long>(length))
        return static_cast<long long>(length);
    static std::atomic<long long> covering{0};
    long long seen = covering++;
    long long skip = env_number("ORTEX_TEST_READ_SKIP", 0);
    if (seen < skip || seen - skip >= env_number("ORTEX_TEST_READ_TIMES", 1LL << 62))
        return static_cast<long long>(length);
    if (std::strcmp(fault, "eio") == 0)
        return -1;
    // A short read stops before the offset; one that starts there gets a
    // single byte, so that the reader must come back for the rest.
    return at > position ? at - position : 1;
}

// open_with_faults: the body of both opens: a creating open meets the
// vanishing directory and the refusal first; an archive opened is noted.
int open_with_faults(const char *real_name, const char *path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && !before_create())
        return -1;
    return after_open(real<int (*)(const char *, int, ...)>(real_name)(path, flags, mode), path);
}

int openat_with_faults(const char *real_name, int dir_fd, const char *path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && !before_create())
        return -1;
    return after_open(real<int (*)(int, const char *, int, ...)>(real_name)(dir_fd, path, flags, mode), path);
}

int mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) ? va_arg(args, int) : 0;
}

}  // namespace

// The mode argument is there only with O_CREAT.
extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_with_faults("open", path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_with_faults("open64", path, flags, mode);
}

extern "C" int openat(int dir_fd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = static_cast<mode_t>(mode_argument(flags, args));
    va_end(args);
    return openat_with_faults("openat", dir_fd, path, flags, mode);
}

extern "C" int openat64(int dir_fd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = static_cast<mode_t>(mode_argument(flags, args));
    va_end(args);
    return openat_with_faults("openat64", dir_fd, path, flags, mode);
}

extern "C" int mkdirat(int dir_fd, const char *path, mode_t mode) {
    if (env_flag("ORTEX_TEST_CREATE_EACCES")) {
        errno = EACCES;
        return -1;
    }
    return real<int (*)(int, const char *, mode_t)>("mkdirat")(dir_fd, path, mode);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    if (env_flag("ORTEX_TEST_RENAME_ENOSPC")) {
        errno = ENOSPC;
        return -1;
    }
    return real<int (*)(int, const char *, int, const char *)>("renameat")(from_dir, from, to_dir, to);
}

namespace {
bool fd_named_in(int fd, const char *variable);
}

// The swap of a directory for a link, at the close of an output file; a
// named file's close that reports a full disk.
extern "C" int fclose(FILE *stream) {
    static std::atomic<long long> written_closed{0};
    const char *dir = std::getenv("ORTEX_TEST_SWAP_DIR");
    const char *target = std::getenv("ORTEX_TEST_SWAP_TARGET");
    int fd = stream != nullptr ? fileno(stream) : -1;
    struct stat info;
    if (dir != nullptr && target != nullptr && fd > 2 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY &&
        written_closed++ == env_number("ORTEX_TEST_SWAP_AFTER", 0)) {
        std::string old = std::string(dir) + ".old";
        real<int (*)(const char *, const char *)>("rename")(dir, old.c_str());
        symlink(target, dir);
    }
    bool full = fd > 2 && fd_named_in(fd, "ORTEX_TEST_CLOSE_ENOSPC_NAME");
    int result = real<int (*)(FILE *)>("fclose")(stream);
    if (result == 0 && full) {
        errno = ENOSPC;
        return EOF;
    }
    return result;
}

// A new symbolic link replaced by a hard link to another file.
extern "C" int symlinkat(const char *target, int dir_fd, const char *path) {
    int result = real<int (*)(const char *, int, const char *)>("symlinkat")(target, dir_fd, path);
    const char *file = std::getenv("ORTEX_TEST_RELINK_TARGET");
    if (result == 0 && file != nullptr && unlinkat(dir_fd, path, 0) == 0)
        linkat(AT_FDCWD, file, dir_fd, path, 0);
    return result;
}

extern "C" int mkdir(const char *path, mode_t mode) {
    if (env_flag("ORTEX_TEST_CREATE_EACCES")) {
        errno = EACCES;
        return -1;
    }
    return real<int (*)(const char *, mode_t)>("mkdir")(path, mode);
}

extern "C" int close(int fd) {
    if (fd >= 0 && fd < MAX_FD)
        is_archive[fd] = false;
    return real<int (*)(int)>("close")(fd);
}

extern "C" ssize_t read(int fd, void *data, size_t length) {
    static auto real_read = real<ssize_t (*)(int, void *, size_t)>("read");
    if (fd >= 0 && fd < MAX_FD && is_archive[fd]) {
        off_t position = lseek(fd, 0, SEEK_CUR);
        long long allowed = allowed_bytes(fd, position, length);
        if (allowed < 0) {
            errno = EIO;
            return -1;
        }
        length = static_cast<size_t>(allowed);
    }
    return real_read(fd, data, length);
}

extern "C" ssize_t pread(int fd, void *data, size_t length, off_t position) {
    static auto real_pread = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    long long allowed = allowed_bytes(fd, position, length);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return real_pread(fd, data, static_cast<size_t>(allowed), position);
}

extern "C" ssize_t pread64(int fd, void *data, size_t length, off_t position) {
    static auto real_pread = real<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
    long long allowed = allowed_bytes(fd, position, length);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return real_pread(fd, data, static_cast<size_t>(allowed), position);
}

extern "C" int rename(const char *from, const char *to) {
    if (env_flag("ORTEX_TEST_RENAME_ENOSPC")) {
        errno = ENOSPC;
        return -1;
    }
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

namespace {

// The signal before the (k+1)th write of output.
void count_write(int fd) {
    static std::atomic<long long> writes_seen{0};
    long long signal_number = env_number("ORTEX_TEST_SIGNAL", 0);
    if (fd > 2 && signal_number > 0 &&
        writes_seen++ == env_number("ORTEX_TEST_SIGNAL_AFTER", 0))
        kill(getpid(), static_cast<int>(signal_number));
}

ssize_t note_written(int fd, ssize_t result) {
    if (fd >= 0 && fd < MAX_FD && result > 0)
        written_bytes[fd] += result;
    return result;
}

// Whether the leaf name of path is one of the comma-separated leaves.
bool leaf_listed(const char *leaves, const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *leaf = slash != nullptr ? slash + 1 : path;
    size_t length = std::strlen(leaf);
    for (const char *at = leaves; *at != '\0';) {
        const char *end = std::strchr(at, ',');
        size_t n = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
        if (n == length && std::strncmp(at, leaf, n) == 0)
            return true;
        if (end == nullptr)
            break;
        at = end + 1;
    }
    return false;
}

// Whether the file open at fd has a leaf name that the environment
// variable lists.
bool fd_named_in(int fd, const char *variable) {
    const char *leaves = std::getenv(variable);
    if (leaves == nullptr)
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return leaf_listed(leaves, path);
}

// How many of length bytes a write to fd may store: all of them, fewer
// (the named file reaches its limit), or -1 with errno set (the named
// file is full or fails).
long long named_file_allows(int fd, size_t length) {
    if (fd <= 2)
        return static_cast<long long>(length);
    int error = 0;
    if (fd_named_in(fd, "ORTEX_TEST_ENOSPC_NAME"))
        error = ENOSPC;
    else if (fd_named_in(fd, "ORTEX_TEST_EIO_NAME"))
        error = EIO;
    if (error == 0)
        return static_cast<long long>(length);
    long long written = fd < MAX_FD ? written_bytes[fd].load() : 0;
    long long room = env_number("ORTEX_TEST_NAME_FAULT_AFTER", 0) - written;
    if (room <= 0) {
        errno = error;
        return -1;
    }
    return room < static_cast<long long>(length) ? room : static_cast<long long>(length);
}

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    static auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    count_write(fd);
    long long allowed = named_file_allows(fd, length);
    if (allowed < 0)
        return -1;
    return note_written(fd, real_write(fd, data, static_cast<size_t>(allowed)));
}

extern "C" ssize_t pwrite(int fd, const void *data, size_t length, off_t position) {
    static auto real_pwrite = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    count_write(fd);
    long long allowed = named_file_allows(fd, length);
    if (allowed < 0)
        return -1;
    return note_written(fd, real_pwrite(fd, data, static_cast<size_t>(allowed), position));
}

extern "C" ssize_t pwrite64(int fd, const void *data, size_t length, off_t position) {
    static auto real_pwrite = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    count_write(fd);
    long long allowed = named_file_allows(fd, length);
    if (allowed < 0)
        return -1;
    return note_written(fd, real_pwrite(fd, data, static_cast<size_t>(allowed), position));
}

// A gathered write to a named file that may not take all of it stores
// the first buffer's allowed part only, as a short write may.
extern "C" ssize_t writev(int fd, const struct iovec *pieces, int count) {
    static auto real_writev = real<ssize_t (*)(int, const struct iovec *, int)>("writev");
    static auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    count_write(fd);
    size_t length = 0;
    for (int i = 0; i < count; i++)
        length += pieces[i].iov_len;
    long long allowed = named_file_allows(fd, length);
    if (allowed < 0)
        return -1;
    if (allowed == static_cast<long long>(length) || count == 0)
        return note_written(fd, real_writev(fd, pieces, count));
    size_t first = pieces[0].iov_len < static_cast<size_t>(allowed) ? pieces[0].iov_len
                                                                    : static_cast<size_t>(allowed);
    return note_written(fd, real_write(fd, pieces[0].iov_base, first));
}
