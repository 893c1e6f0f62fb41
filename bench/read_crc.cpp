// read_crc: the floor for testing a stored member: reads a file start to
// end in 1 MiB pieces and computes the CRC-32 of all of it with the
// program's own CRC (the fastest path this machine offers), one after the
// other.  Prints the CRC.  Usage: read_crc FILE
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "util/util.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_crc FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr size_t PIECE = 1 << 20;
    // Aligned: the kernel copies into unaligned memory several times slower.
    unsigned char *buffer = static_cast<unsigned char *>(std::aligned_alloc(4096, PIECE));
    if (buffer == nullptr)
        return 1;
    uint32_t crc = 0;
    for (;;) {
        ssize_t got = read(fd, buffer, PIECE);
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (got == 0)
            break;
        crc = crc32_update(crc, buffer, static_cast<size_t>(got));
    }
    std::printf("%08x\n", static_cast<unsigned>(crc));
    std::free(buffer);
    return 0;
}
