// crypt.h: the traditional PKWARE encryption (APPNOTE 6.1) and the
// password prompt.
//
// The cipher state of the entry being read is run.crypt_keys; it is set up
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
// Decrypts count bytes that a refill has just brought into input_buffer and
// notes that the buffer no longer holds the file's bytes (a seek into the
// block must then read it again).  count <= 0 does nothing.
void decrypt_refilled_input(unsigned char *bytes, int count);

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

// The password hook installed at start-up: asks on the terminal with echo
// off.  0 password read, -2 empty line, 5 no terminal or no buffer.
int ask_password(RunState *state, int *tries, char *buffer, int size, const char *archive_name,
                 const char *entry_name);
