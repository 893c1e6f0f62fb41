// aes_zip.cpp: AE-1/AE-2 member decryption (APPNOTE 7.2; the AE-x scheme).
//
// Key material: PBKDF2-HMAC-SHA1 over the password and the salt, 1,000
// iterations, giving an AES key, an HMAC key of the same length and the
// 2-byte password verifier, in that order.  The data are AES in counter
// mode whose 16-byte counter block is a little-endian number starting at 1;
// the MAC is HMAC-SHA1 over the encrypted bytes, truncated to 10 bytes.
//
// The counter's byte order is not the one of the library's own counter
// mode, so the keystream is made here: a run of counter blocks is encrypted
// with AES in ECB mode, KEYSTREAM_BYTES at a time, which keeps the
// library's wide AES path busy.

#include "crypt/aes_zip.h"

#include "archive/zip_format.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace {

constexpr int PBKDF2_ITERATIONS = 1000;
constexpr size_t AES_BLOCK_BYTES = 16;
constexpr size_t KEYSTREAM_BYTES = 4096;
constexpr unsigned MAC_BYTES = 20;

}  // namespace

struct AesState {
    EVP_CIPHER_CTX *cipher;
    EVP_MAC *mac_method;
    EVP_MAC_CTX *mac;
    uint64_t counter_low;   // the counter block's bytes 0-7 (little-endian)
    uint64_t counter_high;  // its bytes 8-15
    size_t keystream_pos;   // next unused keystream byte; KEYSTREAM_BYTES when none is left
    unsigned char keystream[KEYSTREAM_BYTES];
};

void read_aes_block_data(const unsigned char *data, AesBlock *block) {
    block->vendor_version = data[0] | (data[1] << 8);
    block->vendor_id = data[2] | (data[3] << 8);
    block->strength = data[4];
    block->actual_method = data[5] | (data[6] << 8);
}

int read_aes_block(const unsigned char *extra, unsigned extra_bytes, AesBlock *block) {
    if (extra == nullptr)
        return 0;
    unsigned pos = 0;
    while (extra_bytes - pos >= EXTRA_BLOCK_HEADER_SIZE) {
        unsigned id = extra[pos] | (extra[pos + 1] << 8);
        unsigned size = extra[pos + 2] | (extra[pos + 3] << 8);
        // A block's data must lie inside the extra field.
        if (size > extra_bytes - pos - EXTRA_BLOCK_HEADER_SIZE)
            return 0;
        if (id == EXTRA_AES && size >= AES_BLOCK_DATA_BYTES) {
            read_aes_block_data(extra + pos + EXTRA_BLOCK_HEADER_SIZE, block);
            return 1;
        }
        pos += EXTRA_BLOCK_HEADER_SIZE + size;
    }
    return 0;
}

int find_aes_block(const unsigned char *extra, unsigned extra_bytes, AesBlock *block) {
    return read_aes_block(extra, extra_bytes, block) &&
           (block->vendor_version == 1 || block->vendor_version == 2) &&
           block->vendor_id == ('A' | ('E' << 8)) && aes_salt_length(block->strength) != 0;
}

unsigned aes_salt_length(unsigned strength) {
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

unsigned aes_overhead_bytes(unsigned strength) {
    return aes_salt_length(strength) + AES_VERIFIER_BYTES + AES_AUTH_CODE_BYTES;
}

namespace {

const EVP_CIPHER *ecb_cipher(unsigned strength) {
    switch (strength) {
    case 1:
        return EVP_aes_128_ecb();
    case 2:
        return EVP_aes_192_ecb();
    default:
        return EVP_aes_256_ecb();
    }
}

// new_aes_state: the contexts, made once and reused for every member.
AesState *new_aes_state() {
    AesState *state = new (std::nothrow) AesState();
    if (state == nullptr)
        return nullptr;
    state->cipher = EVP_CIPHER_CTX_new();
    state->mac_method = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->mac = state->mac_method != nullptr ? EVP_MAC_CTX_new(state->mac_method) : nullptr;
    if (state->cipher == nullptr || state->mac == nullptr)
        free_aes_state(&state);
    return state;
}

void store_le64(unsigned char *dest, uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(dest, &value, 8);
#else
    for (int b = 0; b < 8; b++)
        dest[b] = static_cast<unsigned char>(value >> (8 * b));
#endif
}

// refill_keystream: encrypts the next KEYSTREAM_BYTES / 16 counter blocks.
void refill_keystream(AesState *state) {
    unsigned char *block = state->keystream;
    for (size_t i = 0; i < KEYSTREAM_BYTES / AES_BLOCK_BYTES; i++, block += AES_BLOCK_BYTES) {
        if (++state->counter_low == 0)
            state->counter_high++;
        store_le64(block, state->counter_low);
        store_le64(block + 8, state->counter_high);
    }
    int written = 0;
    EVP_EncryptUpdate(state->cipher, state->keystream, &written, state->keystream,
                      static_cast<int>(KEYSTREAM_BYTES));
    state->keystream_pos = 0;
}

// xor_bytes: dest ^= key over count bytes, eight at a time.
void xor_bytes(unsigned char *dest, const unsigned char *key, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, dest + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(dest + i, &a, 8);
    }
    for (; i < count; i++)
        dest[i] ^= key[i];
}

}  // namespace

int aes_check_password(AesState **state, unsigned strength, const unsigned char *salt,
                       const unsigned char *verifier, const char *password) {
    unsigned salt_bytes = aes_salt_length(strength);
    if (salt_bytes == 0)
        return -1;
    if (*state == nullptr && (*state = new_aes_state()) == nullptr)
        return 3;
    AesState *s = *state;

    // Key lengths: 16, 24 or 32 bytes, each for the cipher and the MAC.
    size_t key_bytes = 8 + 8 * strength;
    unsigned char derived[2 * 32 + AES_VERIFIER_BYTES];
    size_t derived_bytes = 2 * key_bytes + AES_VERIFIER_BYTES;
    int ok = PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt,
                               static_cast<int>(salt_bytes), PBKDF2_ITERATIONS, EVP_sha1(),
                               static_cast<int>(derived_bytes), derived);
    if (!ok) {
        OPENSSL_cleanse(derived, sizeof derived);
        return 3;
    }
    int result = std::memcmp(derived + 2 * key_bytes, verifier, AES_VERIFIER_BYTES) == 0 ? 0 : -1;
    if (result == 0) {
        char digest_name[] = "SHA1";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end()};
        if (!EVP_EncryptInit_ex(s->cipher, ecb_cipher(strength), nullptr, derived, nullptr) ||
            !EVP_CIPHER_CTX_set_padding(s->cipher, 0) ||
            !EVP_MAC_init(s->mac, derived + key_bytes, key_bytes, params))
            result = 3;
        s->counter_low = 0;
        s->counter_high = 0;
        s->keystream_pos = KEYSTREAM_BYTES;
    }
    OPENSSL_cleanse(derived, sizeof derived);
    return result;
}

void aes_decrypt_in_place(AesState *state, unsigned char *bytes, size_t count) {
    if (count == 0)
        return;
    EVP_MAC_update(state->mac, bytes, count);
    while (count > 0) {
        if (state->keystream_pos == KEYSTREAM_BYTES)
            refill_keystream(state);
        size_t take = KEYSTREAM_BYTES - state->keystream_pos;
        if (take > count)
            take = count;
        xor_bytes(bytes, state->keystream + state->keystream_pos, take);
        bytes += take;
        count -= take;
        state->keystream_pos += take;
    }
}

int aes_check_auth_code(AesState *state, const unsigned char *code) {
    unsigned char mac[MAC_BYTES];
    size_t mac_bytes = 0;
    if (!EVP_MAC_final(state->mac, mac, &mac_bytes, sizeof mac) || mac_bytes != MAC_BYTES)
        return -1;
    return CRYPTO_memcmp(mac, code, AES_AUTH_CODE_BYTES) == 0 ? 0 : -1;
}

void free_aes_state(AesState **state) {
    AesState *s = *state;
    if (s == nullptr)
        return;
    EVP_CIPHER_CTX_free(s->cipher);  // clears the expanded key
    EVP_MAC_CTX_free(s->mac);
    EVP_MAC_free(s->mac_method);
    OPENSSL_cleanse(s->keystream, sizeof s->keystream);
    delete s;
    *state = nullptr;
}
