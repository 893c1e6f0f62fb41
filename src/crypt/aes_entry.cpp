// aes_entry.cpp: the password check of an AES entry (APPNOTE 7.2, the
// AE-x scheme): the key derivation from the password and the entry's salt
// must give the 2-byte verifier stored behind the salt.  This plays the
// part the check byte plays for the traditional encryption, with one wrong
// password in 65,536 passing; the authentication code behind the data
// then fails.

#include <cstdlib>
#include <cstring>

#include "core/run_state.h"
#include "crypt/aes_zip.h"
#include "crypt/crypt.h"
#include "crypt/key_requests.h"

static_assert(sizeof work.aes_header >= AES_MAX_SALT_BYTES + AES_VERIFIER_BYTES,
              "the run state holds the longest salt and the verifier");

// check_aes_password: 0 when password opens the current entry, -1 when not
// (also when there is no memory for the AES state).  Untrusted: the
// salt and verifier in aes_header.  On 0 the AES state in aes_state is
// ready for the data and the entry's bytes already in the input buffer are
// decrypted (and counted into the code); a refill takes every later one.
int check_aes_password(const char *password) {
    unsigned strength = work.current_entry->aes_strength;
    const unsigned char *salt = work.aes_header;
    const unsigned char *verifier = work.aes_header + aes_salt_length(strength);
    // Keys a worker derived ahead (crypt/key_requests.h), else derived now.
    unsigned char derived[AES_DERIVED_BYTES];
    int checked = -1;
    if (take_requested_keys(strength, salt, password, derived))
        checked = aes_check_derived_keys(&work.aes_state, strength, derived, verifier);
    else
        checked = aes_check_password(&work.aes_state, strength, salt, verifier, password);
    explicit_bzero(derived, sizeof derived);
    if (checked != 0)
        return -1;
    decrypt_buffered_entry_bytes();
    return 0;
}

// check_aes_password_converted: check_aes_password for the converted copy
// of stored_password; -1 when the copy cannot be made or equals the
// password as it stands (that one has been tried already).
int check_aes_password_converted() {
    size_t length = 0;
    char *copy = converted_password_copy(&length);
    if (copy == nullptr)
        return -1;
    int result = -1;
    if (std::strcmp(copy, run.stored_password) != 0)
        result = check_aes_password(copy);
    explicit_bzero(copy, length);
    std::free(copy);
    return result;
}
