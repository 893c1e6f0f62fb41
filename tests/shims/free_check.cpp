// free_check.cpp: a preload library that looks into every block the
// program frees.  ORTEX_TEST_SECRETS holds byte strings in hexadecimal,
// separated by commas; when a block handed to free() still holds one of
// them, the shim writes
//   free_check: a freed block of N bytes holds secret K
// (K counting from 0 in the list) to standard error and lets the program
// go on.  A program that wipes its passwords and keys before it frees them
// never makes the shim speak.
//
// The block's size is what the allocator reports (malloc_usable_size), so
// the bytes looked at are the whole block, including any slack behind what
// was asked for.  Built with FREE_CHECK_SANITIZER_HOOK (for a program built
// with AddressSanitizer or ThreadSanitizer) it looks through the sanitizer's
// free hook instead of taking over free().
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

// check_block: reports every secret that the block of bytes bytes holds.
void check_block(const void *block, size_t bytes) {
    if (secret_count < 0)
        read_secrets();
    for (int i = 0; i < secret_count; i++)
        if (memmem(block, bytes, secrets[i], secret_bytes[i]) != nullptr)
            report(bytes, i);
}

#ifdef FREE_CHECK_SANITIZER_HOOK

// Under AddressSanitizer or ThreadSanitizer free() cannot be taken over
// (the runtime frees while it sets itself up, before the shim can reach
// the real free); the runtime's own free hook, which runs while the block
// is still intact, looks instead.
using SizeFunction = size_t (*)(const volatile void *);
SizeFunction allocated_size = nullptr;

void on_malloc(const volatile void *, size_t) {}

void on_free(const volatile void *block) {
    if (block != nullptr && allocated_size != nullptr)
        check_block(const_cast<const void *>(block), allocated_size(block));
}

__attribute__((constructor)) void install_hooks() {
    using Install = int (*)(void (*)(const volatile void *, size_t),
                            void (*)(const volatile void *));
    auto install =
        reinterpret_cast<Install>(dlsym(RTLD_DEFAULT, "__sanitizer_install_malloc_and_free_hooks"));
    allocated_size =
        reinterpret_cast<SizeFunction>(dlsym(RTLD_DEFAULT, "__sanitizer_get_allocated_size"));
    if (install != nullptr && allocated_size != nullptr)
        install(on_malloc, on_free);
}

}  // namespace

#else

using FreeFunction = void (*)(void *);
FreeFunction real_free = nullptr;
bool resolving = false;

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
    if (block != nullptr)
        check_block(block, malloc_usable_size(block));
    real_free(block);
}

#endif
