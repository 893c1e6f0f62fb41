// key_requests.cpp: see key_requests.h.
//
// The requests live in one list under one lock.  A request is made by the
// main thread, derived by a worker (or by nobody, when forgotten first)
// and taken, or forgotten, by the main thread; it is freed by whichever
// side is last, which the two flags tell.

#include "crypt/key_requests.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

struct KeyRequest {
    KeyRequest *next;
    unsigned strength;
    unsigned char salt[AES_MAX_SALT_BYTES];
    char *password;              // a copy, wiped with the request
    unsigned char derived[AES_DERIVED_BYTES];
    bool derived_done;           // the worker is done with it
    bool forgotten;              // out of the list: the worker frees it
};

namespace {

// Never destroyed: the process may end while workers use them.
std::mutex &request_lock = *new std::mutex;
std::condition_variable &request_derived = *new std::condition_variable;
KeyRequest *requests;  // not taken yet, oldest first
unsigned request_count;

void wipe_and_free(KeyRequest *request) {
    if (request->password != nullptr) {
        explicit_bzero(request->password, std::strlen(request->password));
        std::free(request->password);
    }
    explicit_bzero(request, sizeof *request);
    delete request;
}

// unlink_request: takes request out of the list (the lock held).
void unlink_request(KeyRequest *request) {
    for (KeyRequest **at = &requests; *at != nullptr; at = &(*at)->next) {
        if (*at == request) {
            *at = request->next;
            request_count--;
            return;
        }
    }
}

}  // namespace

KeyRequest *request_keys(unsigned strength, const unsigned char *salt, const char *password) {
    unsigned salt_bytes = aes_salt_length(strength);
    if (salt_bytes == 0)
        return nullptr;
    KeyRequest *request = new (std::nothrow) KeyRequest();
    if (request == nullptr)
        return nullptr;
    request->strength = strength;
    std::memcpy(request->salt, salt, salt_bytes);
    request->password = strdup(password);
    if (request->password == nullptr) {
        wipe_and_free(request);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(request_lock);
    KeyRequest **at = &requests;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = request;
    request_count++;
    return request;
}

void derive_requested_keys(KeyRequest *request) {
    {
        std::lock_guard<std::mutex> hold(request_lock);
        if (request->forgotten) {
            wipe_and_free(request);
            return;
        }
    }
    // The request stays in place while it is derived: only this thread
    // writes derived, and nobody frees it before derived_done is set.
    unsigned char derived[AES_DERIVED_BYTES];
    aes_derive_keys(request->strength, request->salt, request->password, derived);
    std::lock_guard<std::mutex> hold(request_lock);
    std::memcpy(request->derived, derived, sizeof derived);
    explicit_bzero(derived, sizeof derived);
    request->derived_done = true;
    if (request->forgotten)
        wipe_and_free(request);
    else
        request_derived.notify_all();
}

bool take_requested_keys(unsigned strength, const unsigned char *salt, const char *password,
                         unsigned char derived[AES_DERIVED_BYTES]) {
    unsigned salt_bytes = aes_salt_length(strength);
    std::unique_lock<std::mutex> hold(request_lock);
    KeyRequest *found = nullptr;
    for (KeyRequest *r = requests; r != nullptr; r = r->next) {
        if (r->strength == strength && std::memcmp(r->salt, salt, salt_bytes) == 0 &&
            std::strcmp(r->password, password) == 0) {
            found = r;
            break;
        }
    }
    if (found == nullptr)
        return false;
    request_derived.wait(hold, [found] { return found->derived_done; });
    std::memcpy(derived, found->derived, AES_DERIVED_BYTES);
    unlink_request(found);
    wipe_and_free(found);
    return true;
}

unsigned open_key_requests() {
    std::lock_guard<std::mutex> hold(request_lock);
    return request_count;
}

void forget_key_requests() {
    std::lock_guard<std::mutex> hold(request_lock);
    while (requests != nullptr) {
        KeyRequest *request = requests;
        requests = request->next;
        request_count--;
        // One being derived is freed by its worker, which is not done yet.
        if (request->derived_done)
            wipe_and_free(request);
        else
            request->forgotten = true;
    }
}
