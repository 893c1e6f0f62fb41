// fuzz_end_record: libFuzzer target for find_end_record and
// check_end_record.  Byte 0 puts bytes in front of the archive (bits 0-6:
// that many KiB; bit 7: copies of the end record's signature instead of
// zeros), so that the two searches differ and blocks meet signatures; the
// rest is the archive.  It is searched twice: as the extractor does (the
// last 66,000 bytes) and as Ortview does (the whole file, with the
// end-record report).  When the checks let the run go on, the input must
// stand at the first central header, inside the buffer.  Each search runs
// twice, over buffers filled with zeros and with "P" bytes: the results and
// messages must agree.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

// One search and check in the mode given, the buffers filled with fill.
// Returns the result and leaves the message hash in fuzz::message_hash.
int search_once(const uint8_t *data, size_t size, bool ortview, unsigned char fill) {
    fuzz::begin_run(fill);
    run.opt.ortview_mode = ortview;
    if (ortview) {
        run.opt.listing_format = 10;
        run.opt.show_header = 1;
    } else {
        run.extracting = 1;
    }
    fuzz::open_archive(data, size);
    off64 search = run.archive_size;
    if (!ortview && search > 66000)
        search = 66000;
    int result = find_end_record(search);
    fuzz::check_input_view();
    if (result < RC_OK || result > RC_EOF)
        std::abort();
    if (result <= RC_WARN) {
        if (run.real_end_offset < 0 || run.real_end_offset > run.archive_size)
            std::abort();
        bool go_on = check_end_record(&result);
        fuzz::check_input_view();
        if (go_on) {
            if (run.archive_fd < 0 || result > RC_ERR)
                std::abort();
            // The checks read the signature there and seeked back to it.
            unsigned char signature[4];
            if (read_input_exact(signature, 4) != 4 ||
                std::memcmp(signature, CENTRAL_HEADER_SIGNATURE, 4) != 0)
                std::abort();
        } else if (run.archive_fd >= 0) {
            std::abort();
        }
    }
    fuzz::end_run();
    return result;
}

// Both fills must give the same run: the search may use only bytes it read.
void search_twice(const uint8_t *data, size_t size, bool ortview) {
    int result = search_once(data, size, ortview, 0x00);
    uint64_t hash = fuzz::message_hash;
    if (search_once(data, size, ortview, 0x50) != result || fuzz::message_hash != hash)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t padding = static_cast<size_t>(data[0] & 0x7F) * 1024;
    static std::vector<uint8_t> file;
    file.assign(padding, 0);
    if (data[0] & 0x80)
        for (size_t i = 0; i + 4 <= padding; i += 4)
            std::memcpy(&file[i], "PK\5\6", 4);
    file.insert(file.end(), data + 1, data + size);
    search_twice(file.data(), file.size(), false);
    search_twice(file.data(), file.size(), true);
    return 0;
}
