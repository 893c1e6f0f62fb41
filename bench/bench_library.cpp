// bench_library: decodes every LZMA, XZ or Zstandard member of an archive
// with the library's own streaming decoder in memory and with ours, and
// prints the median time of several runs.
//
//   bench_library ARCHIVE lzma|xz|zstd [RUNS]
//
// Rows: the library's decoder over the member data held in memory, into a
// 64 KiB buffer as ours (the same memory bound) and into one buffer of the
// whole output (more memory, no copy out of its window), each without and
// with the CRC-32; ours in memory mode, and through the archive input (8
// KiB reads from the file, output handed to flush_output, which computes
// the CRC), the path a test run takes.  Every result is checked against the
// member's CRC and size.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "util/util.h"

namespace {

struct Member {
    long long data_offset;
    size_t compressed;
    size_t size;
    uint32_t crc;
    uint16_t flags;
};

unsigned get16(const unsigned char *p) { return p[0] | p[1] << 8; }
uint32_t get32(const unsigned char *p) { return get16(p) | uint32_t(get16(p + 2)) << 16; }

// Reads the central directory (no Zip64: the corpus stays below 4 GiB).
bool read_members(const std::vector<unsigned char> &zip, unsigned want, std::vector<Member> *out) {
    if (zip.size() < 22)
        return false;
    size_t eocd = zip.size() - 22;
    while (eocd > 0 && get32(&zip[eocd]) != 0x06054b50)
        eocd--;
    size_t pos = get32(&zip[eocd + 16]);
    unsigned count = get16(&zip[eocd + 10]);
    for (unsigned i = 0; i < count; i++) {
        if (pos + 46 > zip.size() || get32(&zip[pos]) != 0x02014b50)
            return false;
        const unsigned char *c = &zip[pos];
        unsigned method = get16(c + 10);
        Member m;
        m.flags = static_cast<uint16_t>(get16(c + 8));
        m.crc = get32(c + 16);
        m.compressed = get32(c + 20);
        m.size = get32(c + 24);
        size_t local = get32(c + 42);
        pos += 46 + get16(c + 28) + get16(c + 30) + get16(c + 32);
        if (method != want || local + 30 > zip.size())
            continue;
        m.data_offset = static_cast<long long>(local + 30 + get16(&zip[local + 26]) +
                                               get16(&zip[local + 28]));
        out->push_back(m);
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string method;
std::vector<unsigned char> zip;
std::vector<Member> members;
std::vector<unsigned char> target;
int archive_fd = -1;
unsigned char input_buffer[INPUT_BUFFER_SIZE];
unsigned char window[WINDOW_SIZE];
lzma_stream lzma_record = LZMA_STREAM_INIT;
ZSTD_DCtx *zstd_context = nullptr;

// The library decoder over one member's data in memory; out is the
// output space (64 KiB, reused, or the whole member).  Returns the CRC
// (when crc) and the size produced.
bool lzma_member(const Member &m, unsigned char *out, size_t room, bool crc, uint32_t *sum,
                 size_t *produced) {
    const unsigned char *in = &zip[static_cast<size_t>(m.data_offset)];
    size_t in_size = m.compressed;
    lzma_ret status;
    if (method == "lzma") {
        lzma_options_lzma options{};
        const unsigned char *p = in + 4;
        options.dict_size = get32(p + 1);
        options.lc = p[0] % 9u;
        options.lp = p[0] / 9u % 5u;
        options.pb = p[0] / 45u;
        if (m.flags & 2) {
            lzma_set_ext_size(options, UINT64_MAX);
        } else {
            options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lzma_set_ext_size(options, m.size);
        }
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                       {LZMA_VLI_UNKNOWN, nullptr}};
        status = lzma_raw_decoder(&lzma_record, filters);
        in += 9;
        in_size -= 9;
    } else {
        status = lzma_stream_decoder(&lzma_record, UINT64_MAX, LZMA_CONCATENATED);
    }
    if (status != LZMA_OK)
        return false;
    lzma_record.next_in = in;
    lzma_record.avail_in = in_size;
    *produced = 0;
    for (;;) {
        lzma_record.next_out = out;
        lzma_record.avail_out = room;
        status = lzma_code(&lzma_record, LZMA_FINISH);
        size_t n = room - lzma_record.avail_out;
        if (crc)
            *sum = crc32_update(*sum, out, n);
        *produced += n;
        if (status == LZMA_STREAM_END)
            return true;
        if (status != LZMA_OK)
            return false;
    }
}

bool zstd_member(const Member &m, unsigned char *out, size_t room, bool crc, uint32_t *sum,
                 size_t *produced) {
    ZSTD_DCtx_reset(zstd_context, ZSTD_reset_session_only);
    ZSTD_inBuffer in = {&zip[static_cast<size_t>(m.data_offset)], m.compressed, 0};
    *produced = 0;
    for (;;) {
        ZSTD_outBuffer o = {out, room, 0};
        size_t hint = ZSTD_decompressStream(zstd_context, &o, &in);
        if (ZSTD_isError(hint))
            return false;
        if (crc)
            *sum = crc32_update(*sum, out, o.pos);
        *produced += o.pos;
        if (in.pos == in.size && o.pos < o.size)
            return true;
    }
}

bool run_library(bool crc, bool whole) {
    for (const Member &m : members) {
        uint32_t sum = 0;
        size_t produced = 0;
        unsigned char *out = whole ? target.data() : window;
        size_t room = whole ? target.size() : sizeof window;
        bool ok = method == "zstd" ? zstd_member(m, out, room, crc, &sum, &produced)
                                   : lzma_member(m, out, room, crc, &sum, &produced);
        if (!ok || produced != m.size || (crc && sum != m.crc)) {
            std::fprintf(stderr, "member at %lld failed\n", m.data_offset);
            return false;
        }
    }
    return true;
}

int ours() {
    return method == "zstd" ? zstd_entry() : method == "xz" ? xz_entry() : lzma_entry();
}

// Ours in memory mode (output copied to the target by hand_off_window).
bool run_ortex(bool crc) {
    for (const Member &m : members) {
        work.local_header.general_flags = m.flags;
        work.local_header.uncompressed_size = m.size;
        work.output_to_memory = 1;
        work.memory_out_ptr = target.data();
        work.memory_out_room = m.size;
        work.output_count = 0;
        work.input_ptr = &zip[static_cast<size_t>(m.data_offset)];
        work.input_count = static_cast<int>(m.compressed);
        int rc = ours();
        if (rc != 0 || work.output_count != m.size)
            return false;
        if (crc && crc32_update(0, target.data(), m.size) != m.crc)
            return false;
    }
    work.output_to_memory = 0;
    return true;
}

// Through the archive input, as a test run reads an entry.
bool run_ortex_file() {
    run.opt.test_mode = 1;  // flush_output only computes the CRC
    for (const Member &m : members) {
        long long block = m.data_offset & ~static_cast<long long>(INPUT_BLOCK_SIZE - 1);
        if (lseek(archive_fd, block, SEEK_SET) != block)
            return false;
        ssize_t got = read(archive_fd, input_buffer, INPUT_BLOCK_SIZE);
        work.read_offset = block + (got > 0 ? got : 0);
        long long skip = m.data_offset - block;
        if (got < skip)
            return false;
        work.local_header.general_flags = m.flags;
        work.local_header.uncompressed_size = m.size;
        work.buffer_start_offset = block;
        work.input_ptr = input_buffer + skip;
        work.input_count = static_cast<int>(got - skip);
        work.compressed_left = static_cast<off64>(m.compressed);
        limit_input_to_entry();
        work.running_crc = 0;
        work.new_output = 1;
        work.output_stream = nullptr;
        int rc = ours();
        release_input_limit();
        if (rc != 0 || work.running_crc != m.crc) {
            std::fprintf(stderr, "member at %lld: result %d\n", m.data_offset, rc);
            return false;
        }
    }
    return true;
}

// The rows, timed in interleaved rounds (every row once per round) so that
// the machine's changing load falls on all of them alike.
struct Row {
    const char *name;
    bool (*fn)(bool, bool);
    bool crc, whole;
    std::vector<double> times;
};

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_library ARCHIVE lzma|xz|zstd [RUNS]\n");
        return 2;
    }
    method = argv[2];
    unsigned number = method == "lzma" ? 14 : method == "xz" ? 95 : method == "zstd" ? 93 : 0;
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr || number == 0) {
        std::fprintf(stderr, "bench_library: cannot use %s %s\n", argv[1], argv[2]);
        return 2;
    }
    std::fseek(f, 0, SEEK_END);
    zip.resize(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(zip.data(), 1, zip.size(), f) != zip.size())
        return 2;
    std::fclose(f);
    if (!read_members(zip, number, &members) || members.empty()) {
        std::fprintf(stderr, "bench_library: no %s members\n", argv[2]);
        return 2;
    }
    size_t largest = 0;
    double total = 0, compressed = 0;
    for (const Member &m : members) {
        largest = std::max(largest, m.size);
        total += static_cast<double>(m.size);
        compressed += static_cast<double>(m.compressed);
    }
    target.resize(largest + 1);
    zstd_context = ZSTD_createDCtx();
    init_run_state();
    work.input_buffer = input_buffer;
    archive_fd = open(argv[1], O_RDONLY);
    run.archive_fd = archive_fd;
    crc32_update(0, target.data(), 0);

    std::printf("%zu %s members, %.1f MB -> %.1f MB, median of %d runs\n", members.size(),
                argv[2], compressed / 1e6, total / 1e6, runs);
    Row rows[] = {
        {"library decode, 64 KiB output", run_library, false, false, {}},
        {"library decode + crc, 64 KiB output", run_library, true, false, {}},
        {"library decode, whole output", run_library, false, true, {}},
        {"library decode + crc, whole output", run_library, true, true, {}},
        {"ortex decode + crc, memory mode", [](bool crc, bool) { return run_ortex(crc); }, true,
         false, {}},
        {"ortex 8 KiB reads + flush_output crc", [](bool, bool) { return run_ortex_file(); },
         true, false, {}},
    };
    // BENCH_ONLY=library: the library's decoder with its CRC into 64 KiB
    // alone (the in-memory limit bench/run_bench.py reads), "library
    // decode + crc S s" with the median.
    if (const char *only = std::getenv("BENCH_ONLY"); only != nullptr && std::strcmp(only, "library") == 0) {
        Row &row = rows[1];
        for (int r = -1; r < runs; r++) {
            auto t = std::chrono::steady_clock::now();
            if (!row.fn(row.crc, row.whole)) {
                std::fprintf(stderr, "bench_library: %s failed\n", row.name);
                return 1;
            }
            if (r >= 0)
                row.times.push_back(seconds_since(t));
        }
        std::printf("  library decode + crc %.3f s\n", median(row.times));
        return 0;
    }
    // One round unmeasured, to warm caches and allocations.
    for (int r = -1; r < runs; r++)
        for (Row &row : rows) {
            auto t = std::chrono::steady_clock::now();
            if (!row.fn(row.crc, row.whole)) {
                std::fprintf(stderr, "bench_library: %s failed\n", row.name);
                return 1;
            }
            if (r >= 0)
                row.times.push_back(seconds_since(t));
        }
    double reference = median(rows[1].times);
    for (const Row &row : rows) {
        double t = median(row.times);
        std::printf("  %-40s %7.3f s  %6.0f MB/s  time vs library 64 KiB + crc %.2fx\n",
                    row.name, t, total / 1e6 / t, t / reference);
    }
    release_lzma_decoder();
    release_zstd_decoder();
    lzma_end(&lzma_record);
    ZSTD_freeDCtx(zstd_context);
    return 0;
}
