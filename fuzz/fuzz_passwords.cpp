// fuzz_passwords: libFuzzer target for the password paths of the
// traditional encryption: check_password and check_password_converted on
// any 12-byte header with any CRC, time and descriptor flag and with any
// bytes left in the input buffer, and obtain_password over a password hook
// that answers from the input, for several entries across two archives.
//
// Input: byte 0 (bit 0 the entry has a data descriptor; bit 1 a -P
// password; bit 2 -q; bits 3-4 entries of the first archive less one;
// bits 5-6 entries of the second; bit 7 each entry gets its own header),
// bytes 1-12 the header, 13-16 the CRC, 17-20 the DOS time and date,
// 21-22 compressed_left, 23 the bytes left in the buffer, then those
// bytes, then texts separated by '\n': the password tried first (also the
// -P text) and the hook's answers in order.  An answer starting with 0x01
// is "no terminal" (5), one starting with 0x02 another failure (1); after
// the last answer the hook has no terminal.  Further headers for bit 7 are
// taken from the buffered bytes.
//
// Checked: a refused check leaves the buffer alone; an accepted one
// decrypts exactly the entry's buffered bytes, as a byte-at-a-time
// decryption from the header's keys does, and sets buffer_decrypted; the
// converted try equals the plain check of the mapped text; every
// obtain_password result, batch level and message is one the procedure
// has, the hook is asked at most three times per entry (never with -P),
// an accepted password opens the header, and the end of the archive
// leaves no password, key or header behind.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "console/console.h"
#include "crypt/crypt.h"
#include "extract/extract.h"
#include "util/util.h"

namespace {

struct Script {
    std::vector<std::string> answers;
    size_t next = 0;
    int calls = 0;
};
Script script;
std::string messages;

int scripted_hook(RunState *, int *tries, char *buffer, int size, const char *, const char *) {
    script.calls++;
    // The prompt's own count: the first call of an entry allows two more.
    if (*tries != 0)
        --*tries;
    else
        *tries = 2;
    if (buffer == nullptr || size <= 0)
        std::abort();
    if (script.next >= script.answers.size())
        return 5;
    const std::string &a = script.answers[script.next++];
    if (!a.empty() && a[0] == '\x01')
        return 5;
    if (!a.empty() && a[0] == '\x02')
        return 1;
    size_t length = a.size() < size_t(size) - 1 ? a.size() : size_t(size) - 1;
    std::memcpy(buffer, a.data(), length);
    buffer[length] = 0;
    return a.empty() ? -2 : 0;
}

int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    messages.append(reinterpret_cast<char *>(text), length);
    return 0;
}

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The last plaintext byte of header under password, by the byte operation.
unsigned last_plain_byte(const unsigned char *header, const char *password) {
    init_keys(password);
    unsigned char plain[12];
    std::memcpy(plain, header, 12);
    for (unsigned char &b : plain)
        decrypt_byte_in_place(&b);
    return plain[11];
}

unsigned check_byte() {
    return work.current_entry->has_data_descriptor ? (work.local_header.dos_datetime >> 8) & 0xFF
                                                  : work.local_header.crc32 >> 24;
}

// One check over the buffered bytes; returns its result.
int check_on_buffer(const unsigned char *header, const char *password,
                    const std::vector<unsigned char> &buffered, off64 left) {
    std::vector<unsigned char> view(buffered);
    view.resize(buffered.size() + 16, 0x5A);  // bytes beyond the view stay
    work.input_ptr = view.data();
    work.input_count = static_cast<int>(buffered.size());
    work.compressed_left = left;
    work.buffer_decrypted = 0;
    int result = check_password(header, password);
    if (result != 0 && result != -1)
        std::abort();
    bool expected = last_plain_byte(header, password) == check_byte();
    if ((result == 0) != expected)
        std::abort();
    size_t count = 0;
    if (result == 0 && left > 0)
        count = static_cast<off64>(buffered.size()) < left ? buffered.size() : size_t(left);
    // Byte by byte from the header's keys.
    std::vector<unsigned char> want(buffered);
    if (count > 0) {
        last_plain_byte(header, password);
        for (size_t i = 0; i < count; i++)
            decrypt_byte_in_place(&want[i]);
    }
    if (!want.empty() && std::memcmp(view.data(), want.data(), want.size()) != 0)
        std::abort();
    for (size_t i = buffered.size(); i < view.size(); i++)
        if (view[i] != 0x5A)
            std::abort();
    if (work.buffer_decrypted != (count > 0 ? 1 : 0))
        std::abort();
    work.input_ptr = nullptr;
    work.input_count = 0;
    return result;
}

void converted_check(const unsigned char *header, const std::string &password,
                     const std::vector<unsigned char> &buffered, off64 left) {
    std::string mapped(password);
    for (char &c : mapped) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80)
            c = static_cast<char>(oem_password_table[u - 0x80]);
    }
    int plain = check_on_buffer(header, mapped.c_str(), buffered, left);
    run.stored_password = static_cast<char *>(std::calloc(password.size() + 1, 1));
    if (run.stored_password == nullptr)
        std::abort();
    std::memcpy(run.stored_password, password.c_str(), password.size());
    run.stored_password_size = password.size() + 1;
    work.input_count = 0;
    work.compressed_left = 0;
    if (check_password_converted(header) != plain)
        std::abort();
    end_archive_passwords();
}

constexpr const char *BAD = "   skipping: e.txt                   incorrect password\n";
constexpr const char *NONE = "   skipping: e.txt                   unable to get password\n";

void no_password_left() {
    if (run.stored_password != nullptr || run.stored_password_size != 0)
        std::abort();
    for (unsigned char b : work.crypt_header)
        if (b != 0)
            std::abort();
    for (uint32_t k : work.crypt_keys)
        if (k != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 24)
        return 0;
    unsigned control = data[0];
    size_t buffered_count = data[23];
    if (size < 24 + buffered_count)
        return 0;

    init_run_state();
    make_crc_table();
    if (run.crc_table == nullptr)
        std::abort();
    work.current_entry = &run.entries[0];
    work.current_entry->has_data_descriptor = control & 1;
    work.current_entry->is_encrypted = 1;
    work.local_header.crc32 = le32(data + 13);
    work.local_header.dos_datetime = le32(data + 17);
    off64 left = data[21] | data[22] << 8;
    std::vector<unsigned char> buffered(data + 24, data + 24 + buffered_count);

    // The texts: the first password, then the answers.
    std::vector<std::string> texts;
    std::string text;
    for (size_t i = 24 + buffered_count; i < size; i++) {
        if (data[i] == '\n') {
            texts.push_back(text);
            text.clear();
        } else {
            text.push_back(static_cast<char>(data[i]));
        }
    }
    texts.push_back(text);
    // A NUL ends a C text; the procedure never sees what follows it.
    std::string first = texts[0].substr(0, texts[0].find('\0'));

    unsigned char header[12];
    std::memcpy(header, data + 1, 12);
    check_on_buffer(header, first.c_str(), buffered, left);
    converted_check(header, first, buffered, left);

    // The procedure over the scripted hook.
    script = Script();
    script.answers.assign(texts.begin() + 1, texts.end());
    run.password_hook = scripted_hook;
    run.message_hook = capture;
    run.archive_name = "a.zip";
    std::strcpy(work.entry_name, "e.txt");
    run.opt.quiet = (control & 4) ? 1 : 0;
    std::string option(first);
    run.opt.password = (control & 2) ? option.data() : nullptr;
    int per_archive[2] = {int((control >> 3) & 3) + 1, int((control >> 5) & 3)};
    size_t header_source = 0;
    for (int archive = 0; archive < 2; archive++) {
        run.password_pending = 1;
        for (int e = 0; e < per_archive[archive]; e++) {
            if ((control & 128) && header_source + 12 <= buffered.size()) {
                std::memcpy(header, buffered.data() + header_source, 12);
                header_source += 12;
            }
            std::memcpy(work.crypt_header, header, 12);
            work.input_count = 0;
            work.compressed_left = 0;
            messages.clear();
            int calls = script.calls;
            int level = RC_OK;
            int got = obtain_password(&level);
            int asked = script.calls - calls;
            if (asked > 3 || (run.opt.password != nullptr && asked != 0))
                std::abort();
            switch (got) {
            case ENTRY_GO_ON:
                if (level != RC_OK || !messages.empty() || run.stored_password == nullptr)
                    std::abort();
                {
                    // The accepted password opens the header, as typed or
                    // converted.
                    std::string kept(run.stored_password);
                    std::string mapped(kept);
                    for (char &c : mapped)
                        if (static_cast<unsigned char>(c) >= 0x80)
                            c = static_cast<char>(
                                oem_password_table[static_cast<unsigned char>(c) - 0x80]);
                    if (last_plain_byte(header, kept.c_str()) != check_byte() &&
                        last_plain_byte(header, mapped.c_str()) != check_byte())
                        std::abort();
                }
                break;
            case ENTRY_BAD_PASSWORD:
                if (level != RC_OK || messages != (run.opt.quiet ? "" : BAD))
                    std::abort();
                break;
            case ENTRY_SKIP:
                if (level != RC_MEM2 || messages != NONE || run.opt.password != nullptr)
                    std::abort();
                break;
            default:
                std::abort();
            }
            if (run.stored_password != nullptr &&
                memchr(run.stored_password, 0, run.stored_password_size) == nullptr)
                std::abort();
        }
        end_archive_passwords();
        no_password_left();
    }
    forget_passwords();
    if (run.opt.password != nullptr && option.find_first_not_of('\0') != std::string::npos)
        std::abort();
    std::free(run.crc_table);
    run.crc_table = nullptr;
    return 0;
}
