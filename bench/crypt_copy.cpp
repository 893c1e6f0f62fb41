// crypt_copy: the encrypted twin of a benchmark archive.  Every member of
// the input keeps its compressed data, encrypted with the traditional
// encryption under the given password behind a 12-byte header, so that
// testing the copy costs exactly the decryption more than testing the
// original.  The cipher steps are the program's own (init_keys,
// update_keys); only the encrypting direction is written here.
//
//   crypt_copy IN.zip OUT.zip PASSWORD     make the copy
//   crypt_copy --speed [MEBIBYTES]         decryption speed in memory
//
// The input must be a plain archive as Python's zipfile writes it to a
// file: no Zip64, no data descriptors, no archive comment.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "crypt/crypt.h"
#include "util/util.h"

namespace {

// Copies an archive member by member, encrypting the data and adjusting the header fields that
// this changes, or else times decryption over a memory buffer. The copy is built completely in
// memory: members go to one buffer and central records to another, which is appended once all new
// offsets are known. The cipher state lives in the global work.crypt_keys, so bytes must be
// encrypted strictly in order after init_keys. Before either mode, main has to prepare the run
// state and the CRC table.
uint32_t le16(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The key byte is taken before the keys advance, and they advance with the plain byte, because the
// decrypting side has that byte when it updates its own keys. If the low 16 bits of key 2 are
// 0x0100, t is 0x102, 258 * 259 = 66822, and shifting by 8 leaves the low byte 0x05; plain 0x41
// becomes 0x44.
unsigned char encrypt_byte(unsigned char plain) {
    uint32_t t = (work.crypt_keys[2] & 0xFFFF) | 2;
    unsigned char c = static_cast<unsigned char>(plain ^ ((t * (t ^ 1)) >> 8));
    update_keys(plain);
    return c;
}

int fail(const char *what) {
    std::fprintf(stderr, "crypt_copy: %s\n", what);
    return 1;
}

bool read_file(const char *path, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.resize(static_cast<size_t>(size));
    bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

int copy_encrypted(const char *in_path, const char *out_path, const char *password) {
    std::vector<unsigned char> in;
    if (!read_file(in_path, in) || in.size() < 22)
        return fail("cannot read the input archive");
    // Looks at one position, exactly 22 bytes from the end, so an archive comment makes the
    // signature test fail.
    const unsigned char *end = in.data() + in.size() - 22;
    if (le32(end) != 0x06054b50)
        return fail("the input ends in a comment or is no archive");
    uint32_t count = le16(end + 10), cd_size = le32(end + 12), cd_offset = le32(end + 16);
    // The sum is formed in 64 bits, as two large 32-bit values could wrap and pass the range
    // check.
    if (count == 0xFFFF || cd_offset == 0xFFFFFFFF || uint64_t(cd_offset) + cd_size > in.size())
        return fail("Zip64 archives are not handled");

    std::vector<unsigned char> out, central;
    out.reserve(in.size() + 64 * count);
    // A fixed start makes the header bytes repeatable: the same input and password give an
    // identical copy.
    uint32_t seed = 1;
    const unsigned char *cd = in.data() + cd_offset;
    for (uint32_t i = 0; i < count; i++) {
        if (le32(cd) != 0x02014b50)
            return fail("bad central header");
        uint32_t flags = le16(cd + 8), crc = le32(cd + 16), csize = le32(cd + 20);
        uint32_t offset = le32(cd + 42);
        size_t central_length = 46 + le16(cd + 28) + le16(cd + 30) + le16(cd + 32);
        // Bit 0 marks encryption and bit 3 a data descriptor. With a descriptor the sizes would
        // follow the data, and patching the local header would not be enough.
        if (flags & 9)
            return fail("encrypted members or data descriptors are not handled");
        const unsigned char *local = in.data() + offset;
        size_t local_length = 30 + le16(local + 26) + le16(local + 28);
        const unsigned char *data = local + local_length;

        // Taken before anything is appended. Each earlier member has grown by 12 bytes, so with
        // members packed from offset 0 the third one moves up by 24.
        uint32_t new_offset = static_cast<uint32_t>(out.size());
        size_t at = out.size();
        out.insert(out.end(), local, data);
        put16(&out[at + 6], flags | 1);
        // The 12-byte encryption header counts as compressed data: 100 bytes become 112. The CRC
        // and the uncompressed size describe the plain content and stay as copied.
        put32(&out[at + 18], csize + 12);
        // Keys restart for each member, then run on through the 12 header bytes into the data
        // without another reset.
        init_keys(password);
        for (int k = 0; k < 12; k++) {
            seed = seed * 1103515245u + 12345u;
            // The last header byte is the top byte of the CRC, by which a reader can reject a
            // wrong password early; a CRC of 0x12345678 gives 0x12.
            unsigned char plain = k < 11 ? static_cast<unsigned char>(seed >> 16)
                                         : static_cast<unsigned char>(crc >> 24);
            out.push_back(encrypt_byte(plain));
        }
        for (uint32_t k = 0; k < csize; k++)
            out.push_back(encrypt_byte(data[k]));

        size_t c_at = central.size();
        central.insert(central.end(), cd, cd + central_length);
        put16(&central[c_at + 8], flags | 1);
        put32(&central[c_at + 20], csize + 12);
        put32(&central[c_at + 42], new_offset);
        cd += central_length;
    }
    uint32_t new_cd_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    size_t e_at = out.size();
    out.insert(out.end(), end, end + 22);
    put32(&out[e_at + 12], static_cast<uint32_t>(central.size()));
    put32(&out[e_at + 16], new_cd_offset);

    FILE *f = std::fopen(out_path, "wb");
    if (f == nullptr)
        return fail("cannot write the copy");
    bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose runs first in the condition, so the file is closed even after a short write, and
    // errors found while flushing are reported too.
    if (std::fclose(f) != 0 || !written)
        return fail("cannot write the copy");
    std::printf("%s: %u members encrypted, %zu bytes\n", out_path, count, out.size());
    return 0;
}

int measure_speed(size_t mebibytes) {
    std::vector<unsigned char> data(mebibytes << 20);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        // Resets the keys outside the timed span. Decryption is in place, so later rounds work on
        // the previous round's output, which does not matter as the content is not checked.
        init_keys("password");
        auto start = std::chrono::steady_clock::now();
        decrypt_bytes_in_place(data.data(), data.size());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best)
            best = s;
    }
    std::printf("decrypt_bytes_in_place: %.1f MB/s (best of 5 over %zu MiB)\n",
                double(data.size()) / best / 1e6, mebibytes);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    init_run_state();
    // The cipher's key update uses the CRC table, so it has to exist before init_keys is called in
    // either mode.
    make_crc_table();
    if (run.crc_table == nullptr)
        return fail("no memory");
    if (argc >= 2 && std::strcmp(argv[1], "--speed") == 0)
        return measure_speed(argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 64);
    if (argc != 4)
        return fail("usage: crypt_copy IN.zip OUT.zip PASSWORD | crypt_copy --speed [MiB]");
    return copy_encrypted(argv[1], argv[2], argv[3]);
}
