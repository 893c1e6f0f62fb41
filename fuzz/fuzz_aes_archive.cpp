// fuzz_aes_archive: libFuzzer target for AES-encrypted members: the 0x9901
// block at admission, the salt and verifier read in front of the data
// (also across input blocks), the sizes that must leave room for them and
// for the authentication code, the data decrypted through the refill, the
// code read and compared behind the data, and the data descriptor after it.
//
// Input: byte 0 (bits 0-1 the mode: -t, -tq, -p, -t with a password that
// opens nothing; bit 2 no overlap detection), then the archive.  The seeds
// (fuzz/seed_aes_archive.py) are AES archives whose password is the one
// given here, so that mutations of sizes, data and codes get past the
// verifier.  Each input runs twice with differently filled buffers and
// must give the same messages and result both times.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "extract/extract.h"
#include "fuzz_support.h"

namespace {

int run_archive(const uint8_t *data, size_t size, unsigned char fill) {
    unsigned control = data[0];
    fuzz::begin_run(fill);
    static const char *const modes[4] = {"-t", "-tq", "-p", "-t"};
    const char *words[] = {"ortex", modes[control & 3], "-P",
                           (control & 3) == 3 ? "not-the-password" : "fuzz-pw", "fuzz.zip"};
    if (!fuzz::parse_words(words, 5))
        std::abort();
    if (control & 4)
        run.opt.zipbomb_detection = 0;

    fuzz::open_archive(data + 1, size - 1);
    bool looped = false;
    int result = fuzz::run_extract_loop(&looped);
    if (looped) {
        fuzz::check_input_view();
        // The archive's end gives up the AES state with the password.
        if (work.aes_state != nullptr || run.stored_password != nullptr)
            std::abort();
    }
    fuzz::end_run();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // -p writes the members to standard output.
    static bool quiet_stdout = std::freopen("/dev/null", "w", stdout) != nullptr;
    if (!quiet_stdout)
        std::abort();
    fuzz::watch_input(data, size);
    int result = run_archive(data, size, 0x00);
    uint64_t hash = fuzz::message_hash;
    int again = run_archive(data, size, 0xA5);
    if (again != result || fuzz::message_hash != hash) {
        std::fprintf(stderr, "the second run differs: result %d, then %d\n", result, again);
        std::abort();
    }
    return 0;
}
