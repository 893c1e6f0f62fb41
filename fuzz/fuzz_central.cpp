// fuzz_central: libFuzzer target for a whole pass over the central
// directory: the short and verbose listings (list_entries) and the
// timestamp scan (newest_entry_time).
//
// The first input byte chooses the pass and its options, the rest is the
// archive: bits 0-1 the pass (-l, -v, -T, -lq), bit 2 -L, bit 3 -C with
// member patterns, bit 4 -U, bit 5 -UU, bit 6 -W, bit 7 a second -L.
// The archive is opened, its end record found and checked as the driver
// does, and then the pass runs to its end; a second run over the same
// input must show the same messages and result.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fuzz_support.h"
#include "listing/listing.h"

namespace {

// One whole pass as the driver makes it, with the buffers filled with fill;
// returns the worst result.
int run_pass(const uint8_t *data, size_t size, unsigned char fill) {
    unsigned control = data[0];
    fuzz::begin_run(fill);

    const char *words[16];
    int count = 0;
    words[count++] = "ortex";
    static const char *const passes[4] = {"-l", "-v", "-T", "-lq"};
    words[count++] = passes[control & 3];
    if (control & 4)
        words[count++] = "-L";
    if (control & 128)
        words[count++] = "-L";
    if (control & 16)
        words[count++] = "-U";
    if (control & 32)
        words[count++] = "-UU";
    if (control & 64)
        words[count++] = "-W";
    if (control & 8)
        words[count++] = "-C";
    words[count++] = "fuzz.zip";
    if (control & 8) {
        words[count++] = "*a*";
        words[count++] = "d?r/*";
        words[count++] = "-x";
        words[count++] = "*[b-e]";
    }
    if (!fuzz::parse_words(words, count))
        std::abort();

    fuzz::open_archive(data + 1, size - 1);
    off64 search = run.archive_size < 66000 ? run.archive_size : 66000;
    int result = find_end_record(search);
    fuzz::check_input_view();
    if (result <= RC_WARN && check_end_record(&result)) {
        fuzz::check_input_view();
        int pass;
        if (run.opt.timestamp_archive) {
            time_t newest = 0;
            unsigned long counted = 0;
            pass = newest_entry_time(&newest, &counted);
            if (counted == 0 && newest != 0)
                std::abort();
        } else {
            pass = list_entries();
        }
        if (pass < RC_OK || pass > RC_BADPWD)
            std::abort();
        fuzz::check_input_view();
        fuzz::check_entry_name();
        result = worse_result(result, pass);
    }
    fuzz::end_run();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The same input gives the same pass twice: nothing depends on what an
    // earlier run left behind, nor on buffer bytes never read into them.
    int result = run_pass(data, size, 0x00);
    uint64_t hash = fuzz::message_hash;
    if (run_pass(data, size, 0xA5) != result || fuzz::message_hash != hash)
        std::abort();
    return 0;
}
