// bench_inflate: decodes every deflated member of an archive with our
// inflate, zlib and libdeflate and prints the median time of several runs.
//
//   bench_inflate ARCHIVE [RUNS]
//
// Rows: decode only (into memory) and decode plus CRC-32 with each
// library's own CRC; ours also through the archive input (8 KiB reads from
// the file, output handed to flush_output, which computes the CRC), the
// path a test run takes.  Every result is checked against the member's CRC.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "util/util.h"

namespace {

// Loads an archive into memory, lists its deflated members and times complete passes over that
// list, one decoder at a time. The decoders share the archive bytes, the member list and one
// output buffer, all prepared by main before the first timing. They have a common function type,
// so median_time can run any of them; a pass that returns false ends the program, so a wrong
// result cannot end up as a time. The rows through the program's own inflate also depend on the
// global work and run state being set up first.
struct Member {
    long long data_offset;
    size_t compressed;
    size_t size;
    uint32_t crc;
};

unsigned get16(const unsigned char *p) { return p[0] | p[1] << 8; }
// The upper half is widened to unsigned before the shift, so a top byte of 0x80 or more does not
// reach a sign bit. Bytes 50 4B 05 06 give 0x4B50 and 0x0605, together 0x06054b50.
uint32_t get32(const unsigned char *p) { return get16(p) | uint32_t(get16(p + 2)) << 16; }

// Reads the central directory (no Zip64: the corpus stays below 4 GiB).
bool read_members(const std::vector<unsigned char> &zip, std::vector<Member> *out) {
    if (zip.size() < 22)
        return false;
    // The end record is at least 22 bytes long, so the backward search starts at the last place it
    // fits and moves towards the front past a possible comment.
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
        m.crc = get32(c + 16);
        m.compressed = get32(c + 20);
        m.size = get32(c + 24);
        size_t local = get32(c + 42);
        // Advances before the method test, so that a skipped member still moves on to the next
        // header. A 22-byte name with 9 bytes of extra field and no comment gives 46 + 22 + 9 =
        // 77.
        pos += 46 + get16(c + 28) + get16(c + 30) + get16(c + 32);
        if (method != 8 || local + 30 > zip.size())
            continue;
        // Uses the lengths in the local header, because its extra field may differ in size from
        // the central one. A header at 1000 with a 22-byte name and no extra field puts the data
        // at 1052.
        m.data_offset = static_cast<long long>(local + 30 + get16(&zip[local + 26]) + get16(&zip[local + 28]));
        out->push_back(m);
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<unsigned char> zip;
std::vector<Member> members;
std::vector<unsigned char> target;
libdeflate_decompressor *ld = nullptr;
int archive_fd = -1;
unsigned char input_buffer[INPUT_BUFFER_SIZE];

// Decodes straight from the loaded archive into target. Input and output fields are set anew for
// each member, and the CRC is computed in a second pass over the finished output rather than
// during decoding.
bool run_ortex(bool crc) {
    for (const Member &m : members) {
        work.output_to_memory = 1;
        work.memory_out_ptr = target.data();
        work.memory_out_room = m.size;
        work.output_count = 0;
        work.input_ptr = &zip[static_cast<size_t>(m.data_offset)];
        work.input_count = static_cast<int>(m.compressed);
        int rc = inflate_entry(0);
        if (rc != 0 || work.output_count != m.size) {
            std::fprintf(stderr, "member at %lld: result %d, %zu of %zu bytes\n", m.data_offset, rc,
                         work.output_count, m.size);
            return false;
        }
        if (crc && crc32_update(0, target.data(), m.size) != m.crc)
            return false;
    }
    // Leaves memory mode, since run_ortex_file expects its output to go through flush_output.
    work.output_to_memory = 0;
    return true;
}

// Through the archive input, as a test run reads an entry.
bool run_ortex_file() {
    run.opt.test_mode = 1;  // flush_output only computes the CRC
    for (const Member &m : members) {
        // Rounds down to a block boundary, which needs a power-of-two block size. With 8192-byte
        // blocks, data at 20000 gives block 16384 and skip 3616, and a full read leaves 4576 bytes
        // of input.
        long long block = m.data_offset & ~static_cast<long long>(INPUT_BLOCK_SIZE - 1);
        if (lseek(archive_fd, block, SEEK_SET) != block)
            return false;
        ssize_t got = read(archive_fd, input_buffer, INPUT_BLOCK_SIZE);
        // The file position after this read, where the next block follows.
        work.read_offset = block + (got > 0 ? got : 0);
        long long skip = m.data_offset - block;
        if (got < skip)
            return false;
        work.buffer_start_offset = block;
        work.input_ptr = input_buffer + skip;
        work.input_count = static_cast<int>(got - skip);
        work.compressed_left = static_cast<off64>(m.compressed);
        // Takes no arguments, so the input pointer, its count and compressed_left must be set
        // before it. The matching release comes right after decoding, before the result is judged.
        limit_input_to_entry();
        // As extract_member starts an entry.
        work.bit_buffer = 0;
        work.bit_count = 0;
        work.input_exhausted = 0;
        work.running_crc = 0;
        work.new_output = 1;
        work.output_stream = nullptr;
        int rc = inflate_entry(0);
        release_input_limit();
        if (rc != 0 || work.running_crc != m.crc) {
            std::fprintf(stderr, "member at %lld: result %d, crc %08x, want %08x\n", m.data_offset,
                         rc, work.running_crc, m.crc);
            return false;
        }
    }
    return true;
}

bool run_zlib(bool crc) {
    for (const Member &m : members) {
        z_stream z = {};
        // Negative window bits select raw deflate, as zip members carry no zlib header or trailer;
        // 15 allows the full 32 KiB window.
        if (inflateInit2(&z, -15) != Z_OK)
            return false;
        z.next_in = &zip[static_cast<size_t>(m.data_offset)];
        z.avail_in = static_cast<uInt>(m.compressed);
        z.next_out = target.data();
        // One byte more than the expected size, so a member that decodes too long shows up as a
        // wrong total, and an empty member still has output space.
        z.avail_out = static_cast<uInt>(m.size + 1);
        int rc = inflate(&z, Z_FINISH);
        size_t produced = z.total_out;
        inflateEnd(&z);
        if (rc != Z_STREAM_END || produced != m.size)
            return false;
        if (crc && crc32(0, target.data(), static_cast<uInt>(m.size)) != m.crc)
            return false;
    }
    return true;
}

bool run_libdeflate(bool crc) {
    for (const Member &m : members) {
        size_t produced = 0;
        // Because produced is passed, libdeflate accepts output shorter than the room given, so
        // the size comparison is what catches a short member. Output longer than m.size fails in
        // the call itself.
        if (libdeflate_deflate_decompress(ld, &zip[static_cast<size_t>(m.data_offset)], m.compressed,
                                          target.data(), m.size, &produced) != LIBDEFLATE_SUCCESS ||
            produced != m.size)
            return false;
        if (crc && libdeflate_crc32(0, target.data(), m.size) != m.crc)
            return false;
    }
    return true;
}

double fastest_run = 0;  // of the last median_time call

// Times whole passes over all members, checks included. With 5 runs the median is times[2]; with 4
// it is also times[2], the upper of the two middle values. At least one run is needed.
double median_time(const char *name, bool (*fn)(bool), bool crc, int runs) {
    std::vector<double> times;
    for (int r = 0; r < runs; r++) {
        auto t = std::chrono::steady_clock::now();
        if (!fn(crc)) {
            std::fprintf(stderr, "bench_inflate: %s failed\n", name);
            std::exit(1);
        }
        times.push_back(seconds_since(t));
    }
    std::sort(times.begin(), times.end());
    fastest_run = times[0];
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_inflate ARCHIVE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::fseek(f, 0, SEEK_END);
    zip.resize(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(zip.data(), 1, zip.size(), f) != zip.size())
        return 2;
    std::fclose(f);
    if (!read_members(zip, &members) || members.empty()) {
        std::fprintf(stderr, "bench_inflate: no deflated members\n");
        return 2;
    }
    size_t largest = 0;
    double total = 0, compressed = 0;
    for (const Member &m : members) {
        largest = std::max(largest, m.size);
        total += static_cast<double>(m.size);
        compressed += static_cast<double>(m.compressed);
    }
    // The extra byte is the one run_zlib offers beyond the member size.
    target.resize(largest + 1);
    // One decompressor serves all libdeflate passes, so its allocation is not timed, whereas
    // run_zlib sets up and ends a stream per member.
    ld = libdeflate_alloc_decompressor();
    init_run_state();
    // Comes after init_run_state, so that the initialisation cannot undo it.
    work.input_buffer = input_buffer;
    archive_fd = open(argv[1], O_RDONLY);
    run.archive_fd = archive_fd;
    // The result for zero bytes is dropped; any setup done on a first call thus falls outside the
    // timings.
    crc32_update(0, target.data(), 0);

    std::printf("%zu deflated members, %.1f MB -> %.1f MB, median of %d runs\n", members.size(),
                compressed / 1e6, total / 1e6, runs);
    if (const char *only = std::getenv("BENCH_ONLY")) {
        // One decoder alone, for profiling and for bench/run_bench.py:
        // BENCH_ONLY=ortex|ortexfile|zlib|libdeflate.
        std::string which = only;
        // Any other name, "ortex" included, selects run_ortex. The lambda captures nothing, so it
        // converts to a plain function pointer; it ignores the CRC flag, as that path checks the
        // CRC regardless.
        bool (*fn)(bool) = which == "zlib" ? run_zlib
                           : which == "libdeflate" ? run_libdeflate
                           : which == "ortexfile" ? [](bool) { return run_ortex_file(); }
                                                  : run_ortex;
        // BENCH_CRC adds each library's own CRC-32, as a test run needs it.
        bool with_crc = std::getenv("BENCH_CRC") != nullptr;
        double median = median_time(only, fn, with_crc, runs);
        std::printf("  %s decode%s %.3f s (fastest %.3f s)\n", only, with_crc ? " + crc" : "", median,
                    fastest_run);
        return 0;
    }
    double lib_decode = median_time("libdeflate", run_libdeflate, false, runs);
    double lib_crc = median_time("libdeflate", run_libdeflate, true, runs);
    double z_decode = median_time("zlib", run_zlib, false, runs);
    double z_crc = median_time("zlib", run_zlib, true, runs);
    double o_decode = median_time("ortex", run_ortex, false, runs);
    double o_crc = median_time("ortex", run_ortex, true, runs);
    double o_file = median_time("ortex file", [](bool) { return run_ortex_file(); }, true, runs);
    // Speed is the reference time divided by this row's time: 2.0 s against a reference of 1.0 s
    // prints 0.50x. The reference is libdeflate doing the same work, with or without CRC.
    auto row = [&](const char *name, double t, double ref) {
        std::printf("  %-34s %7.3f s  %7.0f MB/s  speed vs libdeflate %.2fx\n", name, t,
                    total / 1e6 / t, ref / t);
    };
    row("libdeflate decode", lib_decode, lib_decode);
    row("zlib decode", z_decode, lib_decode);
    row("ortex decode", o_decode, lib_decode);
    row("libdeflate decode + crc", lib_crc, lib_crc);
    row("zlib decode + crc", z_crc, lib_crc);
    row("ortex decode + crc", o_crc, lib_crc);
    row("ortex 8 KiB reads + flush_output crc", o_file, lib_crc);
    libdeflate_free_decompressor(ld);
    return 0;
}
