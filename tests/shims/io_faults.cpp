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
//       the (k+1)th write() to a descriptor above 2 first raises signal n.
// Standard input, output and error are never touched.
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
#include <unistd.h>

namespace {

const int MAX_FD = 1024;
bool is_archive[MAX_FD];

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

int creates_seen = 0;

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
    if (fd >= 0 && fd < MAX_FD)
        is_archive[fd] = ends_with_zip(path);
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
    static long long covering = 0;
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

// The swap of a directory for a link, at the close of an output file.
extern "C" int fclose(FILE *stream) {
    static int written_closed = 0;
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
    return real<int (*)(FILE *)>("fclose")(stream);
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

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    static auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    static int writes_seen = 0;
    long long signal_number = env_number("ORTEX_TEST_SIGNAL", 0);
    if (fd > 2 && signal_number > 0 &&
        writes_seen++ == env_number("ORTEX_TEST_SIGNAL_AFTER", 0))
        raise(static_cast<int>(signal_number));
    return real_write(fd, data, length);
}
