// crypt.h: the traditional PKWARE encryption (APPNOTE 6.1).
#pragma once

// Replaces *byte by its plaintext and advances the keys with it.
void decrypt_byte_in_place(unsigned char *byte);
