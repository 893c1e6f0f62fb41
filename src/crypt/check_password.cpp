// check_password.cpp: the password check on the 12-byte encryption header
// (APPNOTE 6.1.6): its last byte, decrypted, must equal a byte the writer
// knew before compressing: the high byte of the DOS time when the entry
// has a data descriptor (the CRC is not known in advance then), else the
// high byte of the CRC-32.  One byte is compared, so about one wrong
// password in 256 passes; the data then fail to decompress or fail the CRC.

#include <cstdlib>
#include <cstring>

#include "core/run_state.h"
#include "crypt/crypt.h"

// Windows code page 1252 (taken as the password's character set) to OEM
// code page 850, for the bytes 0x80 to 0xFF: archives written on systems
// that encrypt with the OEM form of the password open with the form the
// user typed.  "?" where no similar character exists.
const unsigned char oem_password_table[128] = {
    0x3f, 0x3f, 0x27, 0x9f, 0x22, 0x2e, 0xc5, 0xce, 0x5e, 0x25, 0x53, 0x3c, 0x4f, 0x3f, 0x3f, 0x3f,
    0x3f, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2d, 0x2d, 0x7e, 0x54, 0x73, 0x3e, 0x6f, 0x3f, 0x3f, 0x59,
    0xff, 0xad, 0xbd, 0x9c, 0xcf, 0xbe, 0xdd, 0xf5, 0xf9, 0xb8, 0xa6, 0xae, 0xaa, 0xf0, 0xa9, 0xee,
    0xf8, 0xf1, 0xfd, 0xfc, 0xef, 0xe6, 0xf4, 0xfa, 0xf7, 0xfb, 0xa7, 0xaf, 0xac, 0xab, 0xf3, 0xa8,
    0xb7, 0xb5, 0xb6, 0xc7, 0x8e, 0x8f, 0x92, 0x80, 0xd4, 0x90, 0xd2, 0xd3, 0xde, 0xd6, 0xd7, 0xd8,
    0xd1, 0xa5, 0xe3, 0xe0, 0xe2, 0xe5, 0x99, 0x9e, 0x9d, 0xeb, 0xe9, 0xea, 0x9a, 0xed, 0xe8, 0xe1,
    0x85, 0xa0, 0x83, 0xc6, 0x84, 0x86, 0x91, 0x87, 0x8a, 0x82, 0x88, 0x89, 0x8d, 0xa1, 0x8c, 0x8b,
    0xd0, 0xa4, 0x95, 0xa2, 0x93, 0xe4, 0x94, 0xf6, 0x9b, 0x97, 0xa3, 0x96, 0x81, 0xec, 0xe7, 0x98,
};

// check_password: 0 when password opens the current entry, -1 when not.
// Untrusted: header and the local header's CRC and time.  On 0 the keys
// are ready for the data, and the entry's bytes that the header read left
// in the input buffer (read before the keys were known) are decrypted; a
// refill decrypts every later one.  On -1 the keys are left undefined.
int check_password(const unsigned char *header, const char *password) {
    init_keys(password);
    unsigned char plain[12];
    std::memcpy(plain, header, sizeof plain);
    decrypt_bytes_in_place(plain, sizeof plain);
    unsigned check = work.current_entry->has_data_descriptor
                         ? (work.local_header.dos_datetime >> 8) & 0xFF  // time in the low half
                         : work.local_header.crc32 >> 24;
    unsigned last = plain[11];
    explicit_bzero(plain, sizeof plain);
    if (last != check)
        return -1;

    decrypt_buffered_entry_bytes();
    return 0;
}

// decrypt_buffered_entry_bytes: the view holds the rest of the block; only
// the entry's bytes in it (compressed_left of them at most) are decrypted,
// whatever follows them stays as read.
void decrypt_buffered_entry_bytes() {
    if (work.input_count > 0 && work.compressed_left > 0) {
        int count = work.compressed_left < work.input_count ? static_cast<int>(work.compressed_left)
                                                           : work.input_count;
        decrypt_refilled_input(work.input_ptr, count);
    }
}

// converted_password_copy: a malloc'd copy of stored_password in which
// every byte of 0x80 or more is replaced through the table, its length in
// *length; null when there is no password or no memory.  The caller wipes
// and frees it.
char *converted_password_copy(size_t *length) {
    const char *password = run.stored_password;
    if (password == nullptr)
        return nullptr;
    *length = std::strlen(password);
    char *copy = static_cast<char *>(std::malloc(*length + 1));
    if (copy == nullptr)
        return nullptr;
    for (size_t i = 0; i <= *length; i++) {
        unsigned char c = static_cast<unsigned char>(password[i]);
        copy[i] = static_cast<char>(c >= 0x80 ? oem_password_table[c - 0x80] : c);
    }
    return copy;
}

// check_password_converted: check_password for the converted copy of
// stored_password; -1 when the copy cannot be made.  The copy is wiped
// before it is freed.
int check_password_converted(const unsigned char *header) {
    size_t length = 0;
    char *copy = converted_password_copy(&length);
    if (copy == nullptr)
        return -1;
    int result = check_password(header, copy);
    explicit_bzero(copy, length);
    std::free(copy);
    return result;
}
