// key_requests.h: AES keys derived ahead of their members.
//
// The key derivation of an AES member (PBKDF2) costs about a third of a
// millisecond, and the password check that needs it is a decision, made
// by the main thread in archive order.  While members are shared out, the
// main thread asks early for the keys of the members coming up (their
// salts read straight from their local headers, under the -P password),
// the workers derive them, and the check takes the derived bytes when its
// member's turn comes instead of deriving them itself.  Nothing but the
// derivation is done ahead: a request that finds a different salt, or
// none at all, is simply not used.
#pragma once

#include "crypt/aes_zip.h"

struct KeyRequest;

// A new request for the keys of strength and salt under password, to be
// derived by derive_requested_keys; null without memory.
KeyRequest *request_keys(unsigned strength, const unsigned char *salt, const char *password);
// Derives the keys of a request (any thread; once).
void derive_requested_keys(KeyRequest *request);
// The derived keys asked for strength and salt under password, waiting
// for their derivation; false when none were asked for.  The request is
// then used up and wiped.
bool take_requested_keys(unsigned strength, const unsigned char *salt, const char *password,
                         unsigned char derived[AES_DERIVED_BYTES]);
// How many requests are not taken yet.
unsigned open_key_requests();
// Wipes and drops every request not taken (the archive's end).  One that
// is not derived yet (queued, or being derived) is freed by
// derive_requested_keys when its turn comes.
void forget_key_requests();
