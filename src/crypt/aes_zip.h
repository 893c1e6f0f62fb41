// aes_zip.h: the AE-1/AE-2 encryption of ZIP members (APPNOTE 7.2 and the
// AE-x scheme it points to): a salt and a 2-byte password verifier in front
// of the data, PBKDF2-HMAC-SHA1 keys, AES in counter mode with a
// little-endian counter starting at 1, and a 10-byte HMAC-SHA1 code over the
// encrypted data behind them.  The cipher, the key derivation and the MAC
// are Nettle's; this file only arranges them.
#pragma once

#include <cstddef>
#include <cstdint>

// The 0x9901 extra-field block of an AES member.
struct AesBlock {
    unsigned vendor_version;  // 1 = AE-1 (with CRC), 2 = AE-2 (no CRC)
    unsigned vendor_id;       // the two bytes "AE", little-endian
    unsigned strength;        // 1, 2, 3 = 128, 192, 256-bit keys
    unsigned actual_method;   // the method of the data once decrypted
};

constexpr unsigned AES_METHOD = 99;
// The data bytes of the 0x9901 block (EXTRA_AES) that hold its fields.
constexpr unsigned AES_BLOCK_DATA_BYTES = 7;
constexpr unsigned AES_VERIFIER_BYTES = 2;
constexpr unsigned AES_AUTH_CODE_BYTES = 10;
constexpr unsigned AES_MAX_SALT_BYTES = 16;

// read_aes_block: the fields of the first 0x9901 block of an extra field
// with AES_BLOCK_DATA_BYTES data bytes or more, whatever they say.
// Returns 1 and fills *block when there is one, 0 otherwise (also for a
// null extra).  Untrusted: extra.
int read_aes_block(const unsigned char *extra, unsigned extra_bytes, AesBlock *block);
// The fields of a block from its data bytes (AES_BLOCK_DATA_BYTES of them).
void read_aes_block_data(const unsigned char *data, AesBlock *block);
// find_aes_block: read_aes_block, and the block usable for decryption:
// vendor version 1 or 2, vendor "AE" and a strength of 1 to 3.  Returns 1
// or 0.  Untrusted: extra.
int find_aes_block(const unsigned char *extra, unsigned extra_bytes, AesBlock *block);

// The salt is 8, 12 or 16 bytes for strengths 1, 2 and 3; 0 for others.
unsigned aes_salt_length(unsigned strength);

// The bytes an AES member spends around its data: salt, verifier and code.
unsigned aes_overhead_bytes(unsigned strength);

// The cipher and MAC state of the member being read; opaque outside
// aes_zip.cpp.  One lives for the whole run and is reset per member.
struct AesState;

// aes_check_password: derives the keys from the password and the salt and
// compares the derived verifier with the member's.  Returns 0 when the
// password fits (the state is then ready to decrypt the member), -1 when it
// does not, 3 when there is no memory for the state.  Untrusted:
// salt, verifier.
int aes_check_password(AesState **state, unsigned strength, const unsigned char *salt,
                       const unsigned char *verifier, const char *password);

// The two steps of aes_check_password: the key derivation (PBKDF2, the
// costly part; the cipher key, the MAC key and the verifier, for a
// strength of 1 to 3 and its salt), and the check of its verifier with the
// state made from it.
constexpr unsigned AES_DERIVED_BYTES = 2 * 32 + AES_VERIFIER_BYTES;
void aes_derive_keys(unsigned strength, const unsigned char *salt, const char *password,
                     unsigned char derived[AES_DERIVED_BYTES]);
int aes_check_derived_keys(AesState **state, unsigned strength, const unsigned char *derived,
                           const unsigned char *verifier);

// aes_decrypt_in_place: adds the bytes, as read, to the MAC and replaces
// them by their plaintext.  Bytes must come in order, each exactly once.
void aes_decrypt_in_place(AesState *state, unsigned char *bytes, size_t count);

// aes_check_auth_code: finishes the MAC over everything decrypted since
// the password check and compares its first 10 bytes with code.  Returns 0
// when they match, -1 when not.  Untrusted: code.
int aes_check_auth_code(AesState *state, const unsigned char *code);

// free_aes_state: wipes the keys and releases the contexts; *state is null
// afterwards.
void free_aes_state(AesState **state);
// A new copy of state (keys, MAC and counter as they stand), freed with
// free_aes_state; null for none or without memory.
AesState *copy_aes_state(const AesState *state);
