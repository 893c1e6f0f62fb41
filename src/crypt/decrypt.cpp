// decrypt.cpp: the key schedule and byte decryption of the traditional
// PKWARE encryption (APPNOTE 6.1.5 and 6.1.6), over the CRC-32 table of
// the program (run.crc_table).
//
// One byte costs two table lookups and two multiplications, all on one
// chain of dependencies from byte to byte, so the span operation keeps the
// keys and the table pointer in locals: stores to the bytes (which may
// alias anything) then do not force the keys back to memory on every byte.

#include "crypt/crypt.h"

#include "core/run_state.h"
#include "crypt/aes_zip.h"

namespace {

constexpr uint32_t KEY0_START = 0x12345678;
constexpr uint32_t KEY1_START = 0x23456789;
constexpr uint32_t KEY2_START = 0x34567890;
constexpr uint32_t KEY1_FACTOR = 134775813;

struct Keys {
    uint32_t key0, key1, key2;
};

inline void advance(Keys &k, const uint32_t *table, unsigned char plain) {
    k.key0 = table[(k.key0 ^ plain) & 0xFF] ^ (k.key0 >> 8);
    k.key1 = (k.key1 + (k.key0 & 0xFF)) * KEY1_FACTOR + 1;
    k.key2 = table[(k.key2 ^ (k.key1 >> 24)) & 0xFF] ^ (k.key2 >> 8);
}

// The keystream byte depends on the low 16 bits of key 2 only.
inline unsigned char stream_byte(const Keys &k) {
    uint32_t t = (k.key2 & 0xFFFF) | 2;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

inline Keys load_keys() { return Keys{work.crypt_keys[0], work.crypt_keys[1], work.crypt_keys[2]}; }

inline void store_keys(const Keys &k) {
    work.crypt_keys[0] = k.key0;
    work.crypt_keys[1] = k.key1;
    work.crypt_keys[2] = k.key2;
}

}  // namespace

// init_keys: the start values, then the password's bytes fed in as
// plaintext bytes are (a password is short; its bytes go one at a time).
void init_keys(const char *password) {
    store_keys(Keys{KEY0_START, KEY1_START, KEY2_START});
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(password); *p != 0; p++)
        update_keys(*p);
}

void update_keys(unsigned char plain) {
    Keys k = load_keys();
    advance(k, run.crc_table, plain);
    store_keys(k);
}

void decrypt_byte_in_place(unsigned char *byte) { decrypt_bytes_in_place(byte, 1); }

void decrypt_bytes_in_place(unsigned char *bytes, size_t count) {
    Keys k = load_keys();
    const uint32_t *table = run.crc_table;
    for (size_t i = 0; i < count; i++) {
        unsigned char plain = static_cast<unsigned char>(bytes[i] ^ stream_byte(k));
        bytes[i] = plain;
        advance(k, table, plain);
    }
    store_keys(k);
}

void decrypt_entry_bytes(unsigned char *bytes, size_t count) {
    if (work.current_entry->aes_strength != 0)
        aes_decrypt_in_place(work.aes_state, bytes, count);
    else
        decrypt_bytes_in_place(bytes, count);
}

void decrypt_refilled_input(unsigned char *bytes, int count) {
    if (count <= 0)
        return;
    decrypt_entry_bytes(bytes, static_cast<size_t>(count));
    work.buffer_decrypted = 1;
}
