// fuzz_ortview: libFuzzer target for the Ortview personality over a whole
// archive: the end-record report, the archive comment, the pass over the
// central directory in every listing format, the one-line attribute texts,
// the verbose report and its extra-field descriptions.
//
// The first input byte chooses the options, the rest is the archive: bits
// 0-2 the format (-1, -2, -s, -m, -l, -v, -h alone, -t alone), bit 3 -h,
// bit 4 -t, bit 5 -z, bit 6 -T, bit 7 member patterns with -C.  The
// archive is opened, its end record found (the whole file is searched, as
// Ortview does) and checked as the driver does, and then ortview_list runs;
// a second run over the same input must show the same messages and result.

#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "listing/listing.h"

namespace {

int run_pass(const uint8_t *data, size_t size, unsigned char fill) {
    unsigned control = data[0];
    fuzz::begin_run(fill);

    const char *words[16];
    int count = 0;
    words[count++] = "ortview";
    static const char *const formats[8] = {"-1", "-2", "-s", "-m", "-l", "-v", "-h", "-t"};
    words[count++] = formats[control & 7];
    if (control & 8)
        words[count++] = "-h";
    if (control & 16)
        words[count++] = "-t";
    if (control & 32)
        words[count++] = "-z";
    if (control & 64)
        words[count++] = "-T";
    if (control & 128)
        words[count++] = "-C";
    words[count++] = "fuzz.zip";
    if (control & 128) {
        words[count++] = "*a*";
        words[count++] = "d?r/*";
        words[count++] = "-x";
        words[count++] = "*[b-e]";
    }
    if (!fuzz::parse_words(words, count))
        std::abort();

    fuzz::open_archive(data + 1, size - 1);
    int result = find_end_record(run.archive_size);
    fuzz::check_input_view();
    if (result <= RC_WARN && check_end_record(&result)) {
        fuzz::check_input_view();
        int pass = ortview_list();
        if (pass < RC_OK || pass > RC_BADPWD)
            std::abort();
        // The gathered text is all handed over, the hook put back.
        if (run.listing_length != 0 || run.message_hook != fuzz::quiet_message)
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
