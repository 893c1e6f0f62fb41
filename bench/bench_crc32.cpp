// bench_crc32: CRC-32 throughput of crc32_update (and of its slicing path
// alone) against zlib's crc32, in GB/s over one buffer (256 MiB by default,
// or the MiB count given as the first argument).  Best of five runs each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>

#include "core/run_state.h"
#include "util/crc32_paths.h"
#include "util/util.h"

namespace {

// Times several CRC-32 routines over the same pseudo-random buffer and checks that they agree.
// Each one is called through a common function pointer type, for which this function adapts zlib's
// narrower length argument. The buffer is filled before any timing starts, and the first
// contender's result becomes the reference for the others. A disagreement still lets every row
// print, but makes the exit status 1.
uint32_t zlib_crc(uint32_t crc, const unsigned char *data, size_t length) {
    // zlib takes lengths as uInt: feed it in pieces of 1 GiB at most.
    while (length > 0) {
        // A length of 2.5 GiB is passed as 1, 1 and 0.5 GiB, each call continuing from the CRC of
        // the one before.
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

typedef uint32_t (*CrcFunction)(uint32_t, const unsigned char *, size_t);

// Keeps the fastest of the five runs, the one least disturbed by other load. Every run starts from
// CRC 0, so result holds the same value whichever run wrote it last.
double best_seconds(CrcFunction update, const unsigned char *data, size_t length,
                    uint32_t *result) {
    double best = 1e30;
    for (int run_index = 0; run_index < 5; run_index++) {
        auto start = std::chrono::steady_clock::now();
        *result = update(0, data, length);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best)
            best = seconds;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // strtoul returns 0 for text that is not a number, so such an argument also selects the
    // default.
    if (mebibytes == 0)
        mebibytes = 256;
    size_t length = mebibytes << 20;
    unsigned char *data = static_cast<unsigned char *>(std::malloc(length));
    if (data == nullptr) {
        std::fprintf(stderr, "bench_crc32: no memory for %zu MiB\n", mebibytes);
        return 1;
    }
    // The fixed start value gives the same data on every run. It must not be zero: the shifts and
    // XORs below would then yield zeros forever.
    uint64_t seed = 88172645463325252u;
    for (size_t k = 0; k < length; k++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        data[k] = static_cast<unsigned char>(seed);
    }
    init_run_state();

    struct {
        const char *name;
        CrcFunction update;
    } contenders[] = {
        {"ortex crc32_update", crc32_update},
        {"ortex 128-bit folding", crc32_update_folded},
        {"ortex slicing-by-16", crc32_update_sliced},
        {"zlib crc32", zlib_crc},
    };
    std::printf("CRC-32 over %zu MiB (folding path %s, 256-bit folding %s)\n", mebibytes,
                crc32_folding_available() ? "available" : "not available",
                crc32_wide_available() ? "available" : "not available");
    uint32_t first = 0;
    int status = 0;
    for (size_t k = 0; k < sizeof contenders / sizeof contenders[0]; k++) {
        uint32_t result = 0;
        double seconds = best_seconds(contenders[k].update, data, length, &result);
        if (k == 0)
            first = result;
        else if (result != first)
            status = 1;
        // Decimal gigabytes: 256 MiB is 268,435,456 bytes, so 0.01 s prints as 26.84 GB/s.
        std::printf("  %-22s %7.2f GB/s  crc %08x\n", contenders[k].name,
                    static_cast<double>(length) / seconds / 1e9, result);
    }
    if (status != 0)
        std::printf("  MISMATCH between the results\n");
    std::free(data);
    return status;
}
