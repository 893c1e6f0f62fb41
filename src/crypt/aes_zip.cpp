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
// with AES in ECB mode, KEYSTREAM_BYTES at a time in one call, which keeps
// the library's wide AES path busy.
//
// The cipher, the key derivation, the MAC and the constant-time compare are
// Nettle's; the key material lives in the one AesState of the run and in
// locals that are wiped before they go out of scope.

#include "crypt/aes_zip.h"

#include "archive/zip_format.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>

#include <cstring>
#include <new>

namespace {

constexpr unsigned PBKDF2_ITERATIONS = 1000;
constexpr size_t AES_BLOCK_BYTES = 16;
constexpr size_t KEYSTREAM_BYTES = 4096;
constexpr size_t MAX_KEY_BYTES = 32;

}  // namespace

struct AesState {
    unsigned strength;  // 1, 2, 3: which member of cipher holds the key
    union {
        aes128_ctx aes128;
        aes192_ctx aes192;
        aes256_ctx aes256;
    } cipher;
    hmac_sha1_ctx mac;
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

// new_aes_state: the state, made once and reused for every member.
AesState *new_aes_state() { return new (std::nothrow) AesState(); }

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
    unsigned char *stream = state->keystream;
    switch (state->strength) {
    case 1:
        aes128_encrypt(&state->cipher.aes128, KEYSTREAM_BYTES, stream, stream);
        break;
    case 2:
        aes192_encrypt(&state->cipher.aes192, KEYSTREAM_BYTES, stream, stream);
        break;
    default:
        aes256_encrypt(&state->cipher.aes256, KEYSTREAM_BYTES, stream, stream);
        break;
    }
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

void aes_derive_keys(unsigned strength, const unsigned char *salt, const char *password,
                     unsigned char derived[AES_DERIVED_BYTES]) {
    size_t key_bytes = 8 + 8 * strength;
    pbkdf2_hmac_sha1(std::strlen(password), reinterpret_cast<const uint8_t *>(password),
                     PBKDF2_ITERATIONS, aes_salt_length(strength), salt,
                     2 * key_bytes + AES_VERIFIER_BYTES, derived);
}

int aes_check_password(AesState **state, unsigned strength, const unsigned char *salt,
                       const unsigned char *verifier, const char *password) {
    if (aes_salt_length(strength) == 0)
        return -1;
    unsigned char derived[AES_DERIVED_BYTES];
    aes_derive_keys(strength, salt, password, derived);
    int result = aes_check_derived_keys(state, strength, derived, verifier);
    explicit_bzero(derived, sizeof derived);
    return result;
}

int aes_check_derived_keys(AesState **state, unsigned strength, const unsigned char *derived,
                           const unsigned char *verifier) {
    if (aes_salt_length(strength) == 0)
        return -1;
    if (*state == nullptr && (*state = new_aes_state()) == nullptr)
        return 3;
    AesState *s = *state;

    // Key lengths: 16, 24 or 32 bytes, each for the cipher and the MAC.
    size_t key_bytes = 8 + 8 * strength;
    int result = std::memcmp(derived + 2 * key_bytes, verifier, AES_VERIFIER_BYTES) == 0 ? 0 : -1;
    if (result == 0) {
        s->strength = strength;
        switch (strength) {
        case 1:
            aes128_set_encrypt_key(&s->cipher.aes128, derived);
            break;
        case 2:
            aes192_set_encrypt_key(&s->cipher.aes192, derived);
            break;
        default:
            aes256_set_encrypt_key(&s->cipher.aes256, derived);
            break;
        }
        hmac_sha1_set_key(&s->mac, key_bytes, derived + key_bytes);
        s->counter_low = 0;
        s->counter_high = 0;
        s->keystream_pos = KEYSTREAM_BYTES;
    }
    return result;
}

void aes_decrypt_in_place(AesState *state, unsigned char *bytes, size_t count) {
    if (count == 0)
        return;
    hmac_sha1_update(&state->mac, count, bytes);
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
    unsigned char mac[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&state->mac, sizeof mac, mac);
    int result = memeql_sec(mac, code, AES_AUTH_CODE_BYTES) ? 0 : -1;
    explicit_bzero(mac, sizeof mac);
    return result;
}

AesState *copy_aes_state(const AesState *state) {
    if (state == nullptr)
        return nullptr;
    AesState *copy = new (std::nothrow) AesState;
    if (copy != nullptr)
        std::memcpy(static_cast<void *>(copy), state, sizeof *copy);
    return copy;
}

void free_aes_state(AesState **state) {
    AesState *s = *state;
    if (s == nullptr)
        return;
    // The expanded key, the MAC's keyed hash states and the last keystream.
    explicit_bzero(s, sizeof *s);
    delete s;
    *state = nullptr;
}
