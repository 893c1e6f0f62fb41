// write_limit.cpp: a preload library for the disk-full tests.  It makes
// the disk look full to the program under test:
//   ORTEX_TEST_WRITE_LIMIT=n   write() to descriptors above 2 stores n bytes
//                              in all, then fails with ENOSPC;
//   ORTEX_TEST_CLOSE_ENOSPC=1  fclose() of such a stream closes it but
//                              reports ENOSPC.
// Standard output and standard error are never limited.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

long long limit_bytes = -2;  // -2 not read yet, -1 no limit
long long written_bytes = 0;

long long write_limit() {
    if (limit_bytes == -2) {
        const char *text = std::getenv("ORTEX_TEST_WRITE_LIMIT");
        limit_bytes = text != nullptr ? std::atoll(text) : -1;
    }
    return limit_bytes;
}

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t length) {
    using WriteFunction = ssize_t (*)(int, const void *, size_t);
    static WriteFunction real_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    long long limit = write_limit();
    if (fd > 2 && limit >= 0) {
        if (written_bytes >= limit) {
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<long long>(length) > limit - written_bytes)
            length = static_cast<size_t>(limit - written_bytes);
    }
    ssize_t result = real_write(fd, data, length);
    if (fd > 2 && result > 0)
        written_bytes += result;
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
