// bench_bzip2: the floor for ortex -t on bzip2 members: libbz2 alone
// decompressing every method-12 member of an archive from memory into a
// 64 KiB buffer that is thrown away (no CRC, no file reads).  The archive
// is read whole first; its central directory gives the members (no Zip64,
// no encryption: the benchmark archives have neither).
// Usage: bench_bzip2 ARCHIVE [ROUNDS]; prints the median time.

#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }

struct Member {
    size_t offset;
    size_t size;
};

std::vector<Member> bzip2_members(const std::vector<unsigned char> &zip) {
    std::vector<Member> members;
    size_t end = zip.size() - 22;
    while (end > 0 && le32(&zip[end]) != 0x06054b50)
        end--;
    size_t at = le32(&zip[end + 16]);
    unsigned count = le16(&zip[end + 10]);
    for (unsigned i = 0; i < count; i++) {
        const unsigned char *c = &zip[at];
        unsigned method = le16(c + 10);
        size_t csize = le32(c + 20);
        size_t local = le32(c + 42);
        at += 46 + le16(c + 28) + le16(c + 30) + le16(c + 32);
        if (method != 12)
            continue;
        const unsigned char *l = &zip[local];
        members.push_back({local + 30 + le16(l + 26) + le16(l + 28), csize});
    }
    return members;
}

uint64_t decompress(const unsigned char *data, size_t size) {
    static unsigned char out[65536];
    bz_stream s = {};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::exit(1);
    s.next_in = const_cast<char *>(reinterpret_cast<const char *>(data));
    s.avail_in = static_cast<unsigned>(size);
    uint64_t total = 0;
    for (;;) {
        s.next_out = reinterpret_cast<char *>(out);
        s.avail_out = sizeof out;
        int rc = BZ2_bzDecompress(&s);
        total += sizeof out - s.avail_out;
        if (rc == BZ_STREAM_END)
            break;
        if (rc != BZ_OK) {
            std::fprintf(stderr, "bench_bzip2: libbz2 error %d\n", rc);
            std::exit(1);
        }
    }
    BZ2_bzDecompressEnd(&s);
    return total;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bzip2 ARCHIVE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr)
        return 1;
    std::vector<unsigned char> zip;
    unsigned char block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        zip.insert(zip.end(), block, block + got);
    std::fclose(f);
    std::vector<Member> members = bzip2_members(zip);
    std::vector<double> times;
    uint64_t total = 0;
    for (int r = 0; r < rounds; r++) {
        auto start = std::chrono::steady_clock::now();
        total = 0;
        for (const Member &m : members)
            total += decompress(&zip[m.offset], m.size);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("libbz2 alone, in memory: %zu members, %llu bytes, median %.3f s, fastest %.3f s\n",
                members.size(), static_cast<unsigned long long>(total), times[times.size() / 2],
                times[0]);
    return 0;
}
