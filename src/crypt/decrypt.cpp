// decrypt.cpp: the traditional PKWARE decryption (APPNOTE 6.1).
// Provisional: the cipher is not in place yet, bytes pass unchanged.

#include "crypt/crypt.h"

void decrypt_byte_in_place(unsigned char *byte) { (void)byte; }
