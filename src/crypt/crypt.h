// crypt.h: the traditional PKWARE encryption (APPNOTE 6.1) and the
// password prompt.
//
// The cipher state of the entry being read is work.crypt_keys; it is set up
// by the accepted check_password and then advanced by every byte that the
// input refill decrypts.
#pragma once

#include <cstddef>
#include <cstdint>

struct RunState;

// Sets the keys to their start values and feeds them the password's bytes.
void init_keys(const char *password);
// Advances the keys with one plaintext byte.
void update_keys(unsigned char plain);
// Replaces *byte by its plaintext and advances the keys with it.
void decrypt_byte_in_place(unsigned char *byte);
// The same for count bytes in order: the operation every refill of an
// encrypted entry's data uses.
void decrypt_bytes_in_place(unsigned char *bytes, size_t count);
// Decrypts count bytes of the current entry's data in place with the
// entry's scheme: the traditional keys, or AES (which also adds the bytes,
// as read, to the entry's authentication code).  Bytes come in order, each
// exactly once.
void decrypt_entry_bytes(unsigned char *bytes, size_t count);
// Decrypts count bytes that a refill has just brought into input_buffer and
// notes that the buffer no longer holds the file's bytes (a seek into the
// block must then read it again).  count <= 0 does nothing.
void decrypt_refilled_input(unsigned char *bytes, int count);
// After an accepted password: decrypts the entry's bytes that the header
// read left in the input buffer (read before the keys were known).
void decrypt_buffered_entry_bytes();

// Code page 1252 bytes 0x80..0xFF to their code page 850 codes (or a
// similar ASCII character).
extern const unsigned char oem_password_table[128];

// 0 when the password opens the current entry's encryption header (12
// bytes), -1 when not.  On 0 the keys stand ready for the entry's data and
// the entry's bytes already in the input buffer are decrypted.
int check_password(const unsigned char *header, const char *password);
// check_password for stored_password with its bytes 0x80 and above mapped
// through oem_password_table; -1 also when no copy can be made.
int check_password_converted(const unsigned char *header);
// That converted copy itself (malloc'd, *length bytes before its NUL), or
// null; the caller wipes and frees it.
char *converted_password_copy(size_t *length);

// The same two checks for an AES entry, against the salt and verifier in
// aes_header: 0 when the password fits (the AES state then stands ready
// and the buffered bytes are decrypted), -1 when not or when there is no
// memory for the AES state.  The converted try is skipped (-1) when the conversion changes
// nothing, as the key derivation is costly.
int check_aes_password(const char *password);
int check_aes_password_converted();

// The password hook installed at start-up: asks on the terminal with echo
// off.  0 password read, -2 empty line, 5 no terminal or no buffer.
int ask_password(RunState *state, int *tries, char *buffer, int size, const char *archive_name,
                 const char *entry_name);
