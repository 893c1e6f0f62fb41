// The AES member cipher: finding the 0x9901 block (a table of well-formed
// and broken fields), the password verifier, known answers for the three
// key strengths (made with Python's hashlib and hmac over an AES of
// another implementation, and checked with 7zz on an archive holding
// them), the authentication code, and decryption in pieces of every
// awkward size giving the same bytes and code as in one piece.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes_zip.h"

namespace {

std::vector<unsigned char> from_hex(const char *hex) {
    std::vector<unsigned char> out;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

struct BlockCase {
    const char *what;
    const char *hex;  // the extra field
    int found;
    unsigned version, strength, method;
};

const BlockCase BLOCK_CASES[] = {
    {"AE-2, 256-bit, deflate", "01 99 07 00 02 00 41 45 03 08 00", 1, 2, 3, 8},
    {"AE-1, 128-bit, stored", "01 99 07 00 01 00 41 45 01 00 00", 1, 1, 1, 0},
    {"after another block", "0a 00 04 00 aa bb cc dd 01 99 07 00 01 00 41 45 02 0c 00", 1, 1, 2,
     12},
    {"longer than 7 data bytes", "01 99 09 00 02 00 41 45 03 08 00 ff ff", 1, 2, 3, 8},
    {"vendor version 3", "01 99 07 00 03 00 41 45 03 08 00", 0, 0, 0, 0},
    {"vendor version 0", "01 99 07 00 00 00 41 45 03 08 00", 0, 0, 0, 0},
    {"vendor ID \"EA\"", "01 99 07 00 02 00 45 41 03 08 00", 0, 0, 0, 0},
    {"strength 0", "01 99 07 00 02 00 41 45 00 08 00", 0, 0, 0, 0},
    {"strength 4", "01 99 07 00 02 00 41 45 04 08 00", 0, 0, 0, 0},
    {"6 data bytes", "01 99 06 00 02 00 41 45 03 08", 0, 0, 0, 0},
    {"size past the field's end", "01 99 08 00 02 00 41 45 03 08 00", 0, 0, 0, 0},
    {"an earlier block running past the end", "0a 00 20 00 01 99 07 00 02 00 41 45 03 08 00", 0,
     0, 0, 0},
    {"three bytes only", "01 99 07", 0, 0, 0, 0},
    {"another ID", "02 99 07 00 02 00 41 45 03 08 00", 0, 0, 0, 0},
};

TEST(AesZip, FindsOnlyWellFormedBlocks) {
    for (const BlockCase &c : BLOCK_CASES) {
        std::vector<unsigned char> extra = from_hex(c.hex);
        AesBlock block{};
        int found = find_aes_block(extra.data(), static_cast<unsigned>(extra.size()), &block);
        EXPECT_EQ(found, c.found) << c.what;
        if (found && c.found) {
            EXPECT_EQ(block.vendor_version, c.version) << c.what;
            EXPECT_EQ(block.strength, c.strength) << c.what;
            EXPECT_EQ(block.actual_method, c.method) << c.what;
        }
    }
}

TEST(AesZip, SaltAndOverheadByStrength) {
    const unsigned salts[] = {0, 8, 12, 16, 0};
    for (unsigned strength = 0; strength <= 4; strength++) {
        EXPECT_EQ(aes_salt_length(strength), salts[strength]) << strength;
        if (salts[strength] != 0) {
            EXPECT_EQ(aes_overhead_bytes(strength), salts[strength] + 12) << strength;
        }
    }
}

// "password" over the salt 00 01 02 ... of each length; the plaintext is
// 62 bytes, three whole counter blocks and a part of the fourth.
const char PLAIN[] = "AES counter mode, little-endian counter from 1, 10-byte code.\n";

struct KnownAnswer {
    unsigned strength;
    const char *verifier;
    const char *cipher;
    const char *code;
};

const KnownAnswer KNOWN[] = {
    {1, "b51c",
     "a66bdb83cf3a6d47fd804fde90fd0b598deeec621c2ba039e13384fc7714a11a3eb10cb35e5632399345217ff60d"
     "118f112dc8d38ca04075cdd75454d97a",
     "f40a8121627b8e5c4a08"},
    {2, "c58d",
     "bdb25389d20018589fc591f75758c0b6bc7034a5fedb2e1a659c1865e3da7c4dc91bd61a960a442ad4ae74569774"
     "3d80be7016739dc55757f4410d4faeb0",
     "1cc4697071302f1dac9a"},
    {3, "256b",
     "ca91997bbb5ee2cd3922e6a0d6ca5c2301479da0b8ad9f8439ffcd8945d2a6b21503f195b7d30b60cb7638b03a7f"
     "41d104e9a2bc97286b1f3226a5d22cf8",
     "bf4acfbd6e78896d4d8b"},
};

std::vector<unsigned char> counting_salt(unsigned strength) {
    std::vector<unsigned char> salt(aes_salt_length(strength));
    for (size_t i = 0; i < salt.size(); i++)
        salt[i] = static_cast<unsigned char>(i);
    return salt;
}

TEST(AesZip, KnownAnswersForEachStrength) {
    AesState *state = nullptr;
    for (const KnownAnswer &k : KNOWN) {
        std::vector<unsigned char> salt = counting_salt(k.strength);
        std::vector<unsigned char> verifier = from_hex(k.verifier);
        std::vector<unsigned char> bytes = from_hex(k.cipher);
        std::vector<unsigned char> code = from_hex(k.code);
        ASSERT_EQ(bytes.size(), std::strlen(PLAIN));

        EXPECT_EQ(aes_check_password(&state, k.strength, salt.data(), verifier.data(), "passwore"),
                  -1)
            << k.strength;
        ASSERT_EQ(aes_check_password(&state, k.strength, salt.data(), verifier.data(), "password"),
                  0)
            << k.strength;
        aes_decrypt_in_place(state, bytes.data(), bytes.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), PLAIN) << k.strength;
        EXPECT_EQ(aes_check_auth_code(state, code.data()), 0) << k.strength;

        // One changed ciphertext bit: the code no longer matches.
        ASSERT_EQ(aes_check_password(&state, k.strength, salt.data(), verifier.data(), "password"),
                  0);
        bytes = from_hex(k.cipher);
        bytes[40] ^= 4;
        aes_decrypt_in_place(state, bytes.data(), bytes.size());
        EXPECT_EQ(bytes[40], PLAIN[40] ^ 4) << "counter mode changes just that bit";
        EXPECT_EQ(aes_check_auth_code(state, code.data()), -1) << k.strength;

        // A changed code byte does not match either.
        ASSERT_EQ(aes_check_password(&state, k.strength, salt.data(), verifier.data(), "password"),
                  0);
        bytes = from_hex(k.cipher);
        aes_decrypt_in_place(state, bytes.data(), bytes.size());
        code[9] ^= 0x80;
        EXPECT_EQ(aes_check_auth_code(state, code.data()), -1) << k.strength;
    }
    free_aes_state(&state);
    EXPECT_EQ(state, nullptr);
    free_aes_state(&state);  // a null state is left alone
}

// Long data decrypted in pieces of sizes around the counter block (16) and
// the keystream run (4096) give the same bytes and code as in one piece,
// and the known plaintext around the keystream runs' ends (the data are
// taken as ciphertext; the answers come from the same Python reference).
struct KnownSpan {
    size_t offset;
    const char *plain;
};
const KnownSpan LONG_SPANS[] = {
    {4080, "8d3054134ddb4d547b6c38617f762d76"},
    {4096, "944b52b514cffc4f32c6b2a69d469cd7"},
    {8192, "cece2a668911e69b463b132bb9a22e26"},
    {3 * 4096 + 77 - 16, "3d2960fcf22f9a59d349e2dea56ab1ea"},
};
const char LONG_CODE[] = "31df02d90165cd3ed6ff";

TEST(AesZip, PiecesGiveTheSameBytesAndCode) {
    std::vector<unsigned char> salt = counting_salt(3);
    std::vector<unsigned char> verifier = from_hex(KNOWN[2].verifier);
    std::vector<unsigned char> code = from_hex(LONG_CODE);
    std::vector<unsigned char> data(3 * 4096 + 77);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);

    AesState *state = nullptr;
    const size_t sizes[] = {data.size(), 1, 15, 16, 17, 4095, 4096, 4097, 5000, 0};
    for (size_t piece : sizes) {
        ASSERT_EQ(aes_check_password(&state, 3, salt.data(), verifier.data(), "password"), 0);
        std::vector<unsigned char> bytes = data;
        size_t done = 0;
        size_t step = piece;
        while (done < bytes.size()) {
            size_t take = step < bytes.size() - done ? step : bytes.size() - done;
            aes_decrypt_in_place(state, bytes.data() + done, take);
            done += take;
            step = step == 0 ? 1 : step;  // a zero-length piece first, then bytes
        }
        for (const KnownSpan &span : LONG_SPANS)
            EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + static_cast<long>(span.offset),
                                                 bytes.begin() + static_cast<long>(span.offset) +
                                                     16),
                      from_hex(span.plain))
                << "pieces of " << piece << ", offset " << span.offset;
        EXPECT_EQ(aes_check_auth_code(state, code.data()), 0) << "pieces of " << piece;
    }
    free_aes_state(&state);
}

}  // namespace
