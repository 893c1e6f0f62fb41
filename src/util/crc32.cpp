// crc32.cpp: CRC-32 of the ZIP format (reflected polynomial 0xEDB88320).
// Provisional byte-at-a-time version.

#include <cstdlib>

#include "cli/run_state.h"
#include "util/util.h"

void make_crc_table() {
    uint32_t *table = static_cast<uint32_t *>(std::malloc(256 * sizeof(uint32_t)));
    if (table == nullptr)
        return;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    run.crc_table = table;
}

uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length) {
    if (data == nullptr)
        return 0;
    if (run.crc_table == nullptr) {
        make_crc_table();
        if (run.crc_table == nullptr)
            return 0;
    }
    crc = ~crc;
    while (length--)
        crc = run.crc_table[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
