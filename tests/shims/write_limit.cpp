// write_limit.cpp: a preload library for the disk-full tests.  It makes
// the disk look full to the program under test:
//   ORTEX_TEST_WRITE_LIMIT=n   the files the program writes (through
//                              write() to descriptors above 2) hold n bytes
//                              in all; a write past that fails with ENOSPC,
//                              and removing a file the program wrote gives
//                              its bytes back, as on a real disk;
//   ORTEX_TEST_CLOSE_ENOSPC=1  fclose() of such a stream closes it but
//                              reports ENOSPC.
// Standard output and standard error are never limited.  The program may
// write from several threads: the account is kept under a lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

std::mutex account_lock;
long long limit_bytes = -2;  // -2 not read yet, -1 no limit
long long stored_bytes = 0;  // held by the files written, in all
// Bytes each file written holds, by inode.
std::unordered_map<ino_t, long long> *file_bytes;

long long write_limit() {
    if (limit_bytes == -2) {
        const char *text = std::getenv("ORTEX_TEST_WRITE_LIMIT");
        limit_bytes = text != nullptr ? std::atoll(text) : -1;
        file_bytes = new std::unordered_map<ino_t, long long>;
    }
    return limit_bytes;
}

// forget_file: the file at dir_fd/path is about to be removed; its bytes
// are given back once it is.  Returns its inode, or 0 when it is none of
// ours (the lock is held).
ino_t file_to_forget(int dir_fd, const char *path) {
    struct stat info;
    if (write_limit() < 0 || fstatat(dir_fd, path, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || file_bytes->count(info.st_ino) == 0)
        return 0;
    return info.st_ino;
}

void forget(ino_t inode) {
    auto found = file_bytes->find(inode);
    if (found == file_bytes->end())
        return;
    stored_bytes -= found->second;
    file_bytes->erase(found);
}

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    using WriteFunction = ssize_t (*)(int, const void *, size_t);
    static WriteFunction real_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    if (fd <= 2)
        return real_write(fd, data, length);
    std::lock_guard<std::mutex> hold(account_lock);
    long long limit = write_limit();
    if (limit >= 0) {
        if (stored_bytes >= limit) {
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<long long>(length) > limit - stored_bytes)
            length = static_cast<size_t>(limit - stored_bytes);
    }
    ssize_t result = real_write(fd, data, length);
    struct stat info;
    if (result > 0 && limit >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        stored_bytes += result;
        (*file_bytes)[info.st_ino] += result;
    }
    return result;
}

extern "C" int unlinkat(int dir_fd, const char *path, int flags) {
    using UnlinkatFunction = int (*)(int, const char *, int);
    static UnlinkatFunction real_unlinkat =
        reinterpret_cast<UnlinkatFunction>(dlsym(RTLD_NEXT, "unlinkat"));
    std::lock_guard<std::mutex> hold(account_lock);
    ino_t inode = (flags & AT_REMOVEDIR) ? 0 : file_to_forget(dir_fd, path);
    int result = real_unlinkat(dir_fd, path, flags);
    if (result == 0 && inode != 0)
        forget(inode);
    return result;
}

extern "C" int unlink(const char *path) {
    using UnlinkFunction = int (*)(const char *);
    static UnlinkFunction real_unlink = reinterpret_cast<UnlinkFunction>(dlsym(RTLD_NEXT, "unlink"));
    std::lock_guard<std::mutex> hold(account_lock);
    ino_t inode = file_to_forget(AT_FDCWD, path);
    int result = real_unlink(path);
    if (result == 0 && inode != 0)
        forget(inode);
    return result;
}

extern "C" int fclose(FILE *stream) {
    using CloseFunction = int (*)(FILE *);
    static CloseFunction real_fclose = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "fclose"));
    int fd = fileno(stream);
    int result = real_fclose(stream);
    const char *fail = std::getenv("ORTEX_TEST_CLOSE_ENOSPC");
    if (result == 0 && fd > 2 && fail != nullptr && fail[0] == '1') {
        errno = ENOSPC;
        return EOF;
    }
    return result;
}
