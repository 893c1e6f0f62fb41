// inflate_tool: test-only driver of inflate_entry on a raw deflate or
// deflate64 stream read from a file.
//
//   inflate_tool [--deflate64] [--memory ROOM] [--offset K] [--quiet]
//                [--out FILE] STREAM
//   inflate_tool [--deflate64] --corrupt COUNT --seed S STREAM...
//
// File mode (default): the stream is put into a scratch file behind K filler
// bytes and read through the archive input as an entry's data would be
// (first block read, entry limited to the stream's size), so that refills
// happen at 8 KiB block boundaries at a position set by K.  Memory mode: the
// whole stream is the input buffer and output goes to a target of ROOM
// bytes.  Prints "result=R size=N crc=XXXXXXXX consumed=C": the inflate
// result, the bytes produced, their CRC-32 and the stream bytes consumed.
//
// Corruption mode decodes COUNT damaged copies of the streams (bits
// flipped, bytes replaced, cut short or duplicated), alternating memory and
// file mode, with the input buffer placed right before an inaccessible page
// so that any read past it faults.  It prints how often each result came up
// and exits 1 if a result was not 0, 1, 2 or 50 or the record around the
// window was changed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "util/util.h"

static int usage() {
    std::fprintf(stderr, "usage: inflate_tool [--deflate64] [--memory ROOM] [--offset K] "
                         "[--quiet] [--out FILE] STREAM\n"
                         "       inflate_tool [--deflate64] --corrupt COUNT --seed S STREAM...\n");
    return 2;
}

static bool read_file(const char *path, std::vector<unsigned char> *data) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

struct Outcome {
    int result;
    unsigned long long size;
    uint32_t crc;
    long long consumed;
};

static unsigned char input_buffer[INPUT_BUFFER_SIZE];

// Memory mode: input is exactly data[0..length), output goes to target.
static Outcome inflate_in_memory(const unsigned char *data, size_t length, unsigned char *target,
                                 size_t room, int is_deflate64) {
    work.output_to_memory = 1;
    work.memory_out_ptr = target;
    work.memory_out_room = room;
    work.output_count = 0;
    work.input_ptr = const_cast<unsigned char *>(data);
    work.input_count = static_cast<int>(length);
    work.compressed_left = 0;
    Outcome o;
    o.result = inflate_entry(is_deflate64);
    o.size = work.output_count;
    o.crc = crc32_update(0, target, work.output_count);
    o.consumed = work.input_ptr - data;
    work.output_to_memory = 0;
    return o;
}

// File mode: the stream lies in scratch behind offset filler bytes and is
// read as an entry's data; output goes to out.
static Outcome inflate_from_file(FILE *scratch, const unsigned char *data, size_t length,
                                 long offset, FILE *out, int is_deflate64) {
    static const unsigned char trailer[16] = {0x50, 0x4b, 0x07, 0x08, 1, 2, 3, 4,
                                              5,    6,    7,    8,    9, 10, 11, 12};
    Outcome o = {-1, 0, 0, 0};
    int fd = fileno(scratch);
    std::vector<unsigned char> filler(static_cast<size_t>(offset), 0xA5);
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
        write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()) ||
        write(fd, data, length) != static_cast<ssize_t>(length) ||
        write(fd, trailer, sizeof trailer) != static_cast<ssize_t>(sizeof trailer) ||
        lseek(fd, 0, SEEK_SET) != 0)
        return o;
    run.archive_fd = fd;
    ssize_t got = read(fd, input_buffer, INPUT_BLOCK_SIZE);
    work.read_offset = got > 0 ? got : 0;
    if (got < offset)
        return o;
    work.buffer_start_offset = 0;
    work.input_ptr = input_buffer + offset;
    work.input_count = static_cast<int>(got - offset);
    work.compressed_left = static_cast<off64>(length);
    limit_input_to_entry();
    long start = std::ftell(out);
    work.output_stream = out;
    work.running_crc = 0;
    work.new_output = 1;
    o.result = inflate_entry(is_deflate64);
    release_input_limit();
    o.consumed = work.buffer_start_offset + (work.input_ptr - input_buffer) - offset;
    std::fflush(out);
    o.size = static_cast<unsigned long long>(std::ftell(out) - start);
    o.crc = work.running_crc;
    return o;
}

static uint64_t rng_state;
static uint64_t next_random() {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return rng_state;
}

// corrupt: damages a copy of stream in one to four places.
static std::vector<unsigned char> corrupt(const std::vector<unsigned char> &stream) {
    std::vector<unsigned char> s(stream);
    int changes = 1 + static_cast<int>(next_random() % 4);
    for (int c = 0; c < changes && !s.empty(); c++) {
        size_t at = next_random() % s.size();
        switch (next_random() % 6) {
        case 0:
        case 1:
            s[at] ^= static_cast<unsigned char>(1u << (next_random() % 8));
            break;
        case 2:
            s[at] = static_cast<unsigned char>(next_random());
            break;
        case 3:
            s.resize(at);
            break;
        case 4: {
            size_t n = 1 + next_random() % 64;
            if (at + n > s.size())
                n = s.size() - at;
            std::vector<unsigned char> piece(s.begin() + static_cast<long>(at),
                                             s.begin() + static_cast<long>(at + n));
            s.insert(s.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        default:
            for (size_t i = at; i < s.size() && i < at + 8; i++)
                s[i] = static_cast<unsigned char>(next_random());
        }
    }
    return s;
}

static int corruption_run(const std::vector<std::vector<unsigned char>> &streams, long count,
                          int is_deflate64) {
    // Input copies end right before a page that cannot be read.
    long page = sysconf(_SC_PAGESIZE);
    size_t longest = 0;
    for (const auto &s : streams)
        longest = s.size() > longest ? s.size() : longest;
    longest += 64 * 4 + 16;
    size_t data_pages = (longest + static_cast<size_t>(page) - 1) / static_cast<size_t>(page);
    size_t map_size = (data_pages + 1) * static_cast<size_t>(page);
    unsigned char *map = static_cast<unsigned char *>(
        mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map == MAP_FAILED)
        return 2;
    unsigned char *guard = map + data_pages * static_cast<size_t>(page);
    if (mprotect(guard, static_cast<size_t>(page), PROT_NONE) != 0)
        return 2;
    const size_t room = 1 << 22;
    std::vector<unsigned char> target(room);
    FILE *scratch = std::tmpfile();
    FILE *out = std::fopen("/dev/null", "wb");
    if (scratch == nullptr || out == nullptr)
        return 2;
    long histogram[64] = {};
    if (run.crc_table == nullptr)
        make_crc_table();
    uint32_t *crc_table = run.crc_table;
    EntryInfo *entry = work.current_entry;
    for (long i = 0; i < count; i++) {
        std::vector<unsigned char> s = corrupt(streams[static_cast<size_t>(i) % streams.size()]);
        Outcome o;
        if (i % 3 != 2) {
            unsigned char *at = guard - s.size();
            if (!s.empty())
                std::memcpy(at, s.data(), s.size());
            o = inflate_in_memory(at, s.size(), target.data(), room, is_deflate64);
        } else {
            o = inflate_from_file(scratch, s.data(), s.size(),
                                  static_cast<long>(next_random() % INPUT_BLOCK_SIZE), out,
                                  is_deflate64);
        }
        if (o.result < 0 || (o.result > 2 && o.result != 50) || run.crc_table != crc_table ||
            work.current_entry != entry || work.input_buffer != input_buffer) {
            std::printf("unexpected result %d at case %ld\n", o.result, i);
            return 1;
        }
        histogram[o.result]++;
    }
    std::printf("cases=%ld ok=%ld result1=%ld result2=%ld room=%ld\n", count, histogram[0],
                histogram[1], histogram[2], histogram[50]);
    return 0;
}

int main(int argc, char **argv) {
    int is_deflate64 = 0;
    long long room = -1;
    long offset = 0;
    int quiet = 0;
    long corrupt_count = -1;
    unsigned long long seed = 1;
    const char *out_path = nullptr;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--deflate64")
            is_deflate64 = 1;
        else if (a == "--memory" && i + 1 < argc)
            room = std::atoll(argv[++i]);
        else if (a == "--offset" && i + 1 < argc)
            offset = std::atol(argv[++i]);
        else if (a == "--quiet")
            quiet = 1;
        else if (a == "--out" && i + 1 < argc)
            out_path = argv[++i];
        else if (a == "--corrupt" && i + 1 < argc)
            corrupt_count = std::atol(argv[++i]);
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty() || offset < 0 || offset >= INPUT_BLOCK_SIZE ||
        (corrupt_count < 0 && paths.size() != 1))
        return usage();
    std::vector<std::vector<unsigned char>> streams;
    for (const char *path : paths) {
        streams.emplace_back();
        if (!read_file(path, &streams.back())) {
            std::perror(path);
            return 2;
        }
    }

    init_run_state();
    run.opt.quiet = quiet;
    work.input_buffer = input_buffer;
    if (corrupt_count >= 0) {
        run.opt.quiet = 1;
        rng_state = seed * 0x9E3779B97F4A7C15ull + 1;
        return corruption_run(streams, corrupt_count, is_deflate64);
    }

    const std::vector<unsigned char> &stream = streams[0];
    Outcome o;
    if (room >= 0) {
        std::vector<unsigned char> target(static_cast<size_t>(room) + 1);
        std::vector<unsigned char> input(stream);
        input.push_back(0);  // keeps data() valid for an empty stream
        o = inflate_in_memory(input.data(), stream.size(), target.data(),
                              static_cast<size_t>(room), is_deflate64);
        if (out_path != nullptr) {
            FILE *f = std::fopen(out_path, "wb");
            if (f == nullptr || std::fwrite(target.data(), 1, o.size, f) != o.size)
                return 2;
            std::fclose(f);
        }
    } else {
        FILE *scratch = std::tmpfile();
        FILE *out = out_path != nullptr ? std::fopen(out_path, "wb") : std::tmpfile();
        if (scratch == nullptr || out == nullptr)
            return 2;
        o = inflate_from_file(scratch, stream.data(), stream.size(), offset, out, is_deflate64);
        std::fclose(out);
        std::fclose(scratch);
        if (o.result < 0)
            return 2;
    }
    std::printf("result=%d size=%llu crc=%08x consumed=%lld\n", o.result, o.size, o.crc,
                o.consumed);
    return 0;
}
