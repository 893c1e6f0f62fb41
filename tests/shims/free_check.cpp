// free_check.cpp: a preload library that looks into every block the
// program frees.  ORTEX_TEST_SECRETS holds byte strings in hexadecimal,
// separated by commas; when a block handed to free() still holds one of
// them, the shim writes
//   free_check: a freed block of N bytes holds secret K
// (K counting from 0 in the list) to standard error and lets the program
// go on.  A program that wipes its passwords and keys before it frees them
// never makes the shim speak.
//
// The block's size is what malloc_usable_size reports, so the bytes looked
// at are the whole block, including any slack behind what was asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int MAX_SECRETS = 8;
constexpr size_t MAX_SECRET_BYTES = 128;

unsigned char secrets[MAX_SECRETS][MAX_SECRET_BYTES];
size_t secret_bytes[MAX_SECRETS];
int secret_count = -1;  // -1 until the list is read

using FreeFunction = void (*)(void *);
FreeFunction real_free = nullptr;
bool resolving = false;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// read_secrets: the list from the environment (at most MAX_SECRETS of at
// most MAX_SECRET_BYTES bytes; a malformed one ends the list).
void read_secrets() {
    secret_count = 0;
    const char *text = std::getenv("ORTEX_TEST_SECRETS");
    if (text == nullptr)
        return;
    while (*text != 0 && secret_count < MAX_SECRETS) {
        size_t n = 0;
        while (*text != 0 && *text != ',') {
            int high = hex_digit(text[0]);
            int low = high < 0 ? -1 : hex_digit(text[1]);
            if (low < 0 || n == MAX_SECRET_BYTES)
                return;
            secrets[secret_count][n++] = static_cast<unsigned char>(high * 16 + low);
            text += 2;
        }
        if (n > 0)
            secret_bytes[secret_count++] = n;
        if (*text == ',')
            text++;
    }
}

void report(size_t block_bytes, int secret) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "free_check: a freed block of %zu bytes holds secret %d\n",
                          block_bytes, secret);
    if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0)
        return;
}

}  // namespace

extern "C" void free(void *block) {
    if (real_free == nullptr) {
        // dlsym may free on its own; a block freed before the real free is
        // known is left alone (a small leak, only in the tests).
        if (resolving)
            return;
        resolving = true;
        real_free = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
        resolving = false;
        if (real_free == nullptr)
            return;
    }
    if (block != nullptr) {
        if (secret_count < 0)
            read_secrets();
        size_t bytes = malloc_usable_size(block);
        for (int i = 0; i < secret_count; i++)
            if (memmem(block, bytes, secrets[i], secret_bytes[i]) != nullptr)
                report(bytes, i);
    }
    real_free(block);
}
