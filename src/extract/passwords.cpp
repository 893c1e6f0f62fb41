// passwords.cpp: finding the password of an encrypted entry: the -P
// password, the password that opened an earlier entry of the archive, or
// up to three typed at the prompt (run.password_hook).
//
// stored_password is the current password: a copy of the -P text, or the
// 81-byte buffer the prompt fills (80 characters and the NUL).  With -P it
// serves every archive of the run; without, each archive's first encrypted
// entry starts with a fresh buffer and a prompt.  password_fixed stops the
// prompts once a stored password is final: the -P password, or the empty
// line a user typed to skip the archive's encrypted entries.
//
// Passwords are never shown.  Every block that held one is wiped before it
// is freed, and the archive's password is given up at the archive's end
// (the next archive starts again from -P or the prompt).

#include <cstdlib>
#include <cstring>

#include "core/run_state.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "crypt/crypt.h"
#include "crypt/key_requests.h"
#include "archive/display_names.h"
#include "extract/extract.h"

namespace {

constexpr int PROMPT_BUFFER_SIZE = 81;

void release_stored_password() {
    if (run.stored_password != nullptr) {
        explicit_bzero(run.stored_password, run.stored_password_size);
        std::free(run.stored_password);
    }
    run.stored_password = nullptr;
    run.stored_password_size = 0;
}

// store_password_block: a new zeroed stored_password of size bytes.
bool store_password_block(size_t size) {
    release_stored_password();
    run.stored_password = static_cast<char *>(std::calloc(size, 1));
    if (run.stored_password == nullptr)
        return false;
    run.stored_password_size = size;
    return true;
}

// password_opens_entry: whether stored_password opens the current entry.
// The one place where a password meets the entry's encryption: the check
// of the traditional header or of the AES verifier, as typed and converted
// to the OEM code page.
bool password_opens_entry() {
    if (work.current_entry->aes_strength != 0)
        return check_aes_password(run.stored_password) == 0 ||
               check_aes_password_converted() == 0;
    return check_password(work.crypt_header, run.stored_password) == 0 ||
           check_password_converted(work.crypt_header) == 0;
}

// password_incorrect: the skip line for a wrong password (counted by the
// caller; the level stays).
int password_incorrect() {
    if (!run.opt.quiet)
        show_message(MSG_ERROR | MSG_TO_STDERR, "   skipping: %-22s  incorrect password\n",
                     display_name(work.entry_name, 0));
    return ENTRY_BAD_PASSWORD;
}

// ask_until_accepted: the prompt loop, at most three prompts (the hook
// counts them down).  Any result but 0 and 5 counts as an empty password.
int ask_until_accepted(int *batch_level) {
    // Everything held back is shown before the prompt; a member undone
    // meanwhile asks nothing.
    if (!may_ask_question())
        return ENTRY_SKIP;
    int tries = 0;
    for (;;) {
        int got = run.password_hook(&run, &tries, run.stored_password, PROMPT_BUFFER_SIZE,
                                    run.archive_name, work.entry_name);
        if (got == 5) {
            release_stored_password();
            return cannot_get_password(batch_level, RC_MEM2);
        }
        if (got != 0) {
            explicit_bzero(run.stored_password, run.stored_password_size);
            tries = 0;
        }
        if (password_opens_entry())
            return ENTRY_GO_ON;
        if (got == -2)
            run.password_fixed = 1;
        if (tries <= 0)
            return password_incorrect();
    }
}

}  // namespace

// cannot_get_password: the skip line for an entry whose password could not
// be obtained (or whose encryption header is missing); the batch level
// rises to at least level.  Returns ENTRY_SKIP.
int cannot_get_password(int *batch_level, int level) {
    show_message(MSG_ERROR | MSG_TO_STDERR, "   skipping: %-22s  unable to get password\n",
                 display_name(work.entry_name, 0));
    *batch_level = worse_result(*batch_level, level);
    return ENTRY_SKIP;
}

// obtain_password: finds a password that opens the current entry, whose
// encryption header verify_local_header has read into crypt_header (or,
// for AES, its salt and verifier into aes_header).
// Returns ENTRY_GO_ON (the keys are ready for the data), ENTRY_BAD_PASSWORD
// (reported unless -q), or ENTRY_SKIP with *batch_level raised to RC_MEM2
// (no terminal for the prompt or no memory; reported).
int obtain_password(int *batch_level) {
    if (run.password_pending) {
        // The archive's first encrypted entry.
        run.password_pending = 0;
        if (run.opt.password == nullptr) {
            if (!store_password_block(PROMPT_BUFFER_SIZE))
                return cannot_get_password(batch_level, RC_MEM2);
            return ask_until_accepted(batch_level);
        }
        if (run.stored_password == nullptr) {
            size_t length = std::strlen(run.opt.password);
            if (!store_password_block(length + 1))
                return cannot_get_password(batch_level, RC_MEM2);
            std::memcpy(run.stored_password, run.opt.password, length);
            run.password_fixed = 1;
        }
    } else if (run.stored_password == nullptr) {
        if (!store_password_block(PROMPT_BUFFER_SIZE))
            return cannot_get_password(batch_level, RC_MEM2);
        return ask_until_accepted(batch_level);
    }

    if (password_opens_entry())
        return ENTRY_GO_ON;
    if (run.password_fixed)
        return password_incorrect();
    return ask_until_accepted(batch_level);
}

// end_archive_passwords: gives up the archive's password and the cipher
// state derived from it (the AES state is wiped and freed; the next AES
// entry makes it anew).  The -P text stays for the next archive.
void end_archive_passwords() {
    forget_key_requests();
    release_stored_password();
    explicit_bzero(work.crypt_keys, sizeof work.crypt_keys);
    explicit_bzero(work.crypt_header, sizeof work.crypt_header);
    explicit_bzero(work.aes_header, sizeof work.aes_header);
    free_aes_state(&work.aes_state);
}

// forget_passwords: the end of the run: the archive's password and the
// -P text itself.
void forget_passwords() {
    end_archive_passwords();
    if (run.opt.password != nullptr)
        explicit_bzero(run.opt.password, std::strlen(run.opt.password));
}
