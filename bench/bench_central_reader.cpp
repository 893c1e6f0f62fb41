// bench_central_reader: writes an archive of many small stored entries, or
// reads its central directory the way the listings do (signature, fixed
// header, name, extra field, comment skipped) and reports entries/s.
//
//   bench_central_reader make FILE COUNT   write the archive
//   bench_central_reader read FILE [HOST]  read it; HOST 0 makes every name
//                                          a DOS name (character-set step)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "core/run_state.h"

// Builds a test archive in one mode and times a walk over its central directory in the other, so
// the run that reports speed and peak memory does none of the building. Writing sends local
// headers straight to the file while the central records gather in one string, since they come
// after all entries on disk; Zip64 and classic end records close the file. Reading fills the
// program's shared run and work state by hand, locates the end record, then consumes the headers
// in file order until a different signature turns up.
static void put16(std::string &s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
static void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One million entries need Zip64 counts; offsets stay below 4 GiB.
static int make_archive(const char *path, unsigned count) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return 1;
    std::string central;
    // Position of the next local header. A header takes 30 bytes plus a 22-character name, so
    // entry 0 starts at 0, entry 1 at 52 and entry 2 at 104.
    uint32_t offset = 0;
    char name[64];
    for (unsigned i = 0; i < count; i++) {
        int n = std::snprintf(name, sizeof name, "dir%03u/file%07u.txt", i % 1000, i);
        std::string local = "PK\3\4";
        put16(local, 10);
        put16(local, 0);
        put16(local, 0);
        put32(local, 0x5A214C00);
        put32(local, 0);
        put32(local, 0);
        put32(local, 0);
        put16(local, static_cast<unsigned>(n));
        put16(local, 0);
        local.append(name, static_cast<size_t>(n));
        std::fwrite(local.data(), 1, local.size(), f);

        std::string c = "PK\1\2";
        put16(c, 0x031E);  // made by Unix, version 3.0
        put16(c, 10);
        put16(c, 0);
        put16(c, 0);
        put32(c, 0x5A214C00);
        put32(c, 0);
        put32(c, 0);
        put32(c, 0);
        put16(c, static_cast<unsigned>(n));
        // Extended timestamp, as most Unix archivers write.
        put16(c, 9);
        put16(c, 0);
        put16(c, 0);
        put16(c, 0);
        put32(c, 0x81A40000u);
        put32(c, offset);
        c.append(name, static_cast<size_t>(n));
        // Tag, length and payload take 2 + 2 + 5 bytes, the 9 announced as extra length above. The
        // payload is a flag byte and a four-byte time that differs from entry to entry.
        put16(c, 0x5455);
        put16(c, 5);
        c += '\1';
        put32(c, 1700000000u + i);
        central += c;
        offset += static_cast<uint32_t>(local.size());
    }
    std::fwrite(central.data(), 1, central.size(), f);
    uint64_t cd_offset = offset, cd_size = central.size(), zip64_offset = cd_offset + cd_size;
    std::string tail = "PK\6\6";
    auto put64 = [](std::string &s, uint64_t v) {
        put32(s, static_cast<uint32_t>(v));
        put32(s, static_cast<uint32_t>(v >> 32));
    };
    // Counts the bytes after this field: two 2-byte, two 4-byte and four 8-byte values, 4 + 8 + 32
    // = 44.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, cd_size);
    put64(tail, cd_offset);
    tail += "PK\6\7";
    put32(tail, 0);
    put64(tail, zip64_offset);
    put32(tail, 1);
    tail += "PK\5\6";
    put16(tail, 0);
    put16(tail, 0);
    // Both 16-bit counts hold the marker that sends a reader to the Zip64 record for the real
    // number, whatever COUNT is.
    put16(tail, 0xFFFF);
    put16(tail, 0xFFFF);
    put32(tail, static_cast<uint32_t>(cd_size));
    put32(tail, static_cast<uint32_t>(cd_offset));
    put16(tail, 0);
    std::fwrite(tail.data(), 1, tail.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

// Swallows the program's messages, so that printing them does not enter the timing.
static int quiet_hook(RunState *, unsigned char *, size_t, unsigned) { return 0; }

static int read_archive(const char *path, int force_host) {
    init_run_state();
    work.input_buffer = static_cast<unsigned char *>(std::malloc(INPUT_BUFFER_SIZE));
    work.output_buffer = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
    // The hold area is the part of the input allocation behind its first block, not a buffer of
    // its own.
    work.hold_area = work.input_buffer + INPUT_BLOCK_SIZE;
    complete_signatures();
    run.message_hook = quiet_hook;
    run.opt.quiet = 1;
    struct stat st;
    if (stat(path, &st) != 0)
        return 1;
    run.archive_name = path;
    run.archive_size = st.st_size;
    run.archive_fd = open(path, O_RDONLY);
    work.buffer_start_offset = 0;
    work.input_ptr = work.input_buffer;

    auto start = std::chrono::steady_clock::now();
    // An end record has 22 bytes and a comment of at most 65535, so 66000 bytes from the end cover
    // any position it can have. This search is inside the timed span.
    int r = find_end_record(run.archive_size < 66000 ? run.archive_size : 66000);
    if (r > RC_WARN || !check_end_record(&r))
        return 2;
    unsigned long entries = 0, with_times = 0;
    for (;;) {
        // The normal way out: after the last central header of a made archive come the four bytes
        // of the Zip64 end record, which do not match.
        if (read_input_exact(run.signature, 4) != 4 ||
            std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0)
            break;
        if (read_central_header() != RC_OK)
            break;
        // Must come after the header is read, which supplies the host, and before the name is
        // read, where the character-set step depends on it. The default of -1 keeps the archive's
        // own value.
        if (force_host >= 0)
            work.current_entry->host_system = static_cast<uint8_t>(force_host);
        const CentralHeader &ch = run.central_header;
        // Name, extra field and comment are taken in their order on disk, and the comment is
        // consumed even though it is skipped; otherwise the next signature would be read from the
        // wrong place.
        if (read_entry_string(ch.name_length, STRING_NAME) > RC_WARN)
            break;
        if (read_entry_string(ch.extra_length, STRING_EXTRA) > RC_WARN)
            break;
        UnixTimes t;
        if (scan_unix_extra(work.extra_field, ch.extra_length, 1, ch.dos_datetime, &t) & UT_MTIME)
            with_times++;
        read_entry_string(ch.comment_length, STRING_SKIP);
        entries++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lu entries (%lu with Unix times) in %.3f s: %.0f entries/s, max RSS %ld KiB\n",
                entries, with_times, seconds, static_cast<double>(entries) / seconds, usage.ru_maxrss);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return make_archive(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "read") == 0)
        return read_archive(argv[2], argc == 4 ? std::atoi(argv[3]) : -1);
    std::fprintf(stderr, "usage: bench_central_reader make FILE COUNT | read FILE [HOST]\n");
    return 1;
}
