// fuzz_inflate: libFuzzer target for inflate_entry.
//
// The first input byte chooses the variant (bit 0: deflate64), the input
// path (bit 1: through the archive input in 8 KiB blocks from a memory
// file, else memory mode), the output room (bits 2-3) and the start of the
// entry within the first block (bits 4-7); the rest is the stream.  In
// memory mode the stream is copied right before an inaccessible page, so a
// read past it faults at once, and the result, output and bytes read are
// compared with the step-by-step model of the unit tests.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/inflate_model.h"

namespace {

unsigned char input_buffer[INPUT_BUFFER_SIZE];
unsigned char *guarded = nullptr;      // end of the readable pages
constexpr size_t GUARDED_SIZE = 1 << 20;
int memory_file = -1;

int quiet_message(RunState *, unsigned char *, size_t, unsigned) { return 0; }

void set_up() {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = GUARDED_SIZE + static_cast<size_t>(page);
    unsigned char *map = static_cast<unsigned char *>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map == MAP_FAILED)
        std::abort();
    guarded = map + GUARDED_SIZE;
    if (mprotect(guarded, static_cast<size_t>(page), PROT_NONE) != 0)
        std::abort();
    memory_file = memfd_create("fuzz_inflate", 0);
    if (memory_file < 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (guarded == nullptr)
        set_up();
    if (size < 1 || size - 1 > GUARDED_SIZE)
        return 0;
    unsigned control = data[0];
    const unsigned char *stream = data + 1;
    size_t length = size - 1;
    int is_deflate64 = control & 1;
    static const size_t rooms[4] = {0, 100, 70000, 300000};
    size_t room = rooms[(control >> 2) & 3];

    // The record is cleared for every input; release what the last one kept.
    free_inflate_fixed_tables();
    std::free(run.crc_table);
    init_run_state();
    run.message_hook = quiet_message;
    run.opt.quiet = 1;
    work.input_buffer = input_buffer;
    static std::vector<unsigned char> target_store(rooms[3] + 1);
    unsigned char *target_data = target_store.data();

    if (control & 2) {
        // Through the archive input: the entry starts at offset in the file.
        size_t offset = (control >> 4) * 509;
        std::vector<unsigned char> file(offset, 0x77);
        file.insert(file.end(), stream, stream + length);
        file.insert(file.end(), 16, 0x50);
        if (ftruncate(memory_file, 0) != 0 ||
            pwrite(memory_file, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()) ||
            lseek(memory_file, 0, SEEK_SET) != 0)
            std::abort();
        run.archive_fd = memory_file;
        ssize_t got = read(memory_file, input_buffer, INPUT_BLOCK_SIZE);
        work.read_offset = got > 0 ? got : 0;
        if (got < static_cast<ssize_t>(offset))
            std::abort();
        work.input_ptr = input_buffer + offset;
        work.input_count = static_cast<int>(got - static_cast<ssize_t>(offset));
        work.compressed_left = static_cast<off64>(length);
        limit_input_to_entry();
        work.output_stream = nullptr;
        run.opt.test_mode = 1;  // flush_output computes the CRC and writes nothing
        int rc = inflate_entry(is_deflate64);
        release_input_limit();
        if (rc < 0 || (rc > 3 && rc < 50))
            std::abort();
        return 0;
    }

    unsigned char *at = guarded - length;
    if (length > 0)
        std::memcpy(at, stream, length);
    work.output_to_memory = 1;
    work.memory_out_ptr = target_data;
    work.memory_out_room = room;
    work.output_count = 0;
    work.input_ptr = at;
    work.input_count = static_cast<int>(length);
    int rc = inflate_entry(is_deflate64);
    long consumed = work.input_ptr - at;

    static auto model_store = std::make_unique<InflateModel>();
    static const std::vector<unsigned char> zero(WINDOW_SIZE, 0);
    InflateModel *model = model_store.get();
    model->in_pos = 0;
    model->bits = 0;
    model->count = 0;
    model->pos = 0;
    model->out.clear();
    int want = model->run_model(stream, length, room, is_deflate64 != 0, zero.data());
    if (rc != want || consumed != static_cast<long>(model->in_pos) ||
        model->out.size() != work.output_count ||
        (work.output_count > 0 && std::memcmp(model->out.data(), target_data, work.output_count) != 0))
        std::abort();
    return 0;
}
