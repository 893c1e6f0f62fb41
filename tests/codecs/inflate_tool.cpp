// inflate_tool: test-only driver of inflate_entry on a raw deflate or
// deflate64 stream read from a file.
//
//   inflate_tool [--deflate64] [--memory ROOM] [--offset K] [--quiet]
//                [--out FILE] STREAM
//
// File mode (default): the stream is put into a scratch file behind K filler
// bytes and read through the archive input as an entry's data would be
// (first block read, entry limited to the stream's size), so that refills
// happen at 8 KiB block boundaries at a position set by K.  Memory mode: the
// whole stream is the input buffer and output goes to a target of ROOM
// bytes.  Prints "result=R size=N crc=XXXXXXXX consumed=C": the inflate
// result, the bytes produced, their CRC-32 and the stream bytes consumed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "cli/run_state.h"
#include "codecs/codecs.h"
#include "util/util.h"

static int usage() {
    std::fprintf(stderr, "usage: inflate_tool [--deflate64] [--memory ROOM] [--offset K] "
                         "[--quiet] [--out FILE] STREAM\n");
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

int main(int argc, char **argv) {
    int is_deflate64 = 0;
    long long room = -1;
    long offset = 0;
    int quiet = 0;
    const char *out_path = nullptr;
    const char *stream_path = nullptr;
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
        else if (stream_path == nullptr)
            stream_path = argv[i];
        else
            return usage();
    }
    if (stream_path == nullptr || offset < 0 || offset >= INPUT_BLOCK_SIZE)
        return usage();
    std::vector<unsigned char> stream;
    if (!read_file(stream_path, &stream)) {
        std::perror(stream_path);
        return 2;
    }

    init_run_state();
    run.opt.quiet = quiet;
    static unsigned char input_buffer[INPUT_BUFFER_SIZE];
    run.input_buffer = input_buffer;
    int result;
    unsigned long long size = 0;
    uint32_t crc = 0;
    long long consumed = 0;

    if (room >= 0) {
        std::vector<unsigned char> target(static_cast<size_t>(room) + 1);
        std::vector<unsigned char> input(stream);
        input.push_back(0);  // keeps data() valid for an empty stream
        run.output_to_memory = 1;
        run.memory_out_ptr = target.data();
        run.memory_out_room = static_cast<size_t>(room);
        run.output_count = 0;
        run.input_ptr = input.data();
        run.input_count = static_cast<int>(stream.size());
        run.compressed_left = 0;
        result = inflate_entry(is_deflate64);
        size = run.output_count;
        crc = crc32_update(0, target.data(), run.output_count);
        consumed = run.input_ptr - input.data();
        if (out_path != nullptr) {
            FILE *f = std::fopen(out_path, "wb");
            if (f == nullptr || std::fwrite(target.data(), 1, run.output_count, f) != run.output_count)
                return 2;
            std::fclose(f);
        }
    } else {
        FILE *scratch = std::tmpfile();
        if (scratch == nullptr)
            return 2;
        std::vector<unsigned char> filler(static_cast<size_t>(offset), 0xA5);
        if (std::fwrite(filler.data(), 1, filler.size(), scratch) != filler.size() ||
            std::fwrite(stream.data(), 1, stream.size(), scratch) != stream.size())
            return 2;
        // Bytes after the entry, which the limit must keep away.
        static const unsigned char trailer[16] = {0x50, 0x4b, 0x07, 0x08, 1, 2, 3, 4,
                                                  5,    6,    7,    8,    9, 10, 11, 12};
        if (std::fwrite(trailer, 1, sizeof trailer, scratch) != sizeof trailer)
            return 2;
        std::fflush(scratch);
        int fd = fileno(scratch);
        lseek(fd, 0, SEEK_SET);
        run.archive_fd = fd;
        ssize_t got = read(fd, input_buffer, INPUT_BLOCK_SIZE);
        if (got < offset)
            return 2;
        run.buffer_start_offset = 0;
        run.input_ptr = input_buffer + offset;
        run.input_count = static_cast<int>(got - offset);
        run.compressed_left = static_cast<off64>(stream.size());
        limit_input_to_entry();
        FILE *out = out_path != nullptr ? std::fopen(out_path, "wb") : std::tmpfile();
        if (out == nullptr)
            return 2;
        run.output_stream = out;
        run.running_crc = 0;
        run.new_output = 1;
        result = inflate_entry(is_deflate64);
        release_input_limit();
        consumed = run.buffer_start_offset + (run.input_ptr - input_buffer) - offset;
        std::fflush(out);
        size = static_cast<unsigned long long>(std::ftell(out));
        crc = run.running_crc;
        std::fclose(out);
        std::fclose(scratch);
    }
    std::printf("result=%d size=%llu crc=%08x consumed=%lld\n", result, size, crc, consumed);
    return 0;
}
