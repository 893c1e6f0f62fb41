// Passwords: the header check and its check byte, the bytes it decrypts in
// the input buffer, the converted try, the span decryption, and the
// password procedure over a scripted password hook (a table of answer
// sequences and what they must lead to).
#include <gtest/gtest.h>

#include <cstdio>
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

// The first member of a fixture archive: its encryption header, the bytes
// after it, and the local header's CRC and DOS time.
struct FixtureMember {
    std::vector<unsigned char> header;  // 12 bytes
    std::vector<unsigned char> data;    // the encrypted method data
    uint32_t crc = 0;
    uint32_t dos_datetime = 0;
    bool descriptor = false;
};

FixtureMember first_member(const char *name) {
    const char *source = std::getenv("ORTEX_SOURCE_DIR");
    std::string path = std::string(source ? source : "..") + "/tests/fixtures/shared/" + name;
    FixtureMember m;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "no fixture " << path;
        return m;
    }
    std::vector<unsigned char> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    auto le16 = [&](size_t at) { return unsigned(bytes[at]) | unsigned(bytes[at + 1]) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | uint32_t(le16(at + 2)) << 16; };
    m.descriptor = (le16(6) & 8) != 0;
    m.dos_datetime = le32(10);
    m.crc = le32(14);
    size_t start = 30 + le16(26) + le16(28);
    size_t csize = le32(18);
    if (m.descriptor) {
        // Sizes are in the central header (the first one, at the directory offset).
        size_t end = bytes.size() - 22;
        size_t cd = le32(end + 16);
        csize = le32(cd + 20);
        m.crc = le32(cd + 16);
    }
    m.header.assign(bytes.begin() + long(start), bytes.begin() + long(start + 12));
    m.data.assign(bytes.begin() + long(start + 12), bytes.begin() + long(start + csize));
    return m;
}

class PasswordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_run_state();
        make_crc_table();
        ASSERT_NE(run.crc_table, nullptr);
        work.current_entry = &run.entries[0];
        work.input_count = 0;
        work.compressed_left = 0;
    }
    void TearDown() override {
        forget_passwords();
        std::free(run.crc_table);
        run.crc_table = nullptr;
    }
    void use_member(const FixtureMember &m) {
        std::memcpy(work.crypt_header, m.header.data(), 12);
        work.local_header.crc32 = m.crc;
        work.local_header.dos_datetime = m.dos_datetime;
        work.current_entry->has_data_descriptor = m.descriptor;
        work.current_entry->is_encrypted = 1;
    }
};

TEST_F(PasswordTest, CheckByteComesFromTheTimeOnlyWithADescriptor) {
    // The shrink fixture has a descriptor; its header's last byte is the
    // time's high byte, so the same header read as a plain member (checked
    // against the CRC) fails.
    FixtureMember timed = first_member("crypt_time_check_shrink.zip");
    ASSERT_TRUE(timed.descriptor);
    ASSERT_NE(timed.crc >> 24, (timed.dos_datetime >> 8) & 0xFF);
    use_member(timed);
    EXPECT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    work.current_entry->has_data_descriptor = 0;
    EXPECT_EQ(check_password(work.crypt_header, "SECRET"), -1);

    FixtureMember plain = first_member("crypt_crc_check.zip");
    ASSERT_FALSE(plain.descriptor);
    use_member(plain);
    EXPECT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    EXPECT_EQ(check_password(work.crypt_header, "SECRET "), -1);
    work.current_entry->has_data_descriptor = 1;
    work.local_header.dos_datetime = (plain.crc >> 24) << 8;  // time byte = CRC byte: accepted
    EXPECT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    work.local_header.dos_datetime ^= 0x100;
    EXPECT_EQ(check_password(work.crypt_header, "SECRET"), -1);
}

TEST_F(PasswordTest, AcceptedCheckDecryptsTheBufferedEntryBytesOnly) {
    FixtureMember m = first_member("zipcrypto_7zz_store.zip");  // stored: data are the text
    ASSERT_GT(m.data.size(), 100u);
    use_member(m);
    // The buffer holds 100 bytes after the header, of which 60 are the
    // entry's (the limit was released, compressed_left counts them).
    std::vector<unsigned char> buffer(m.data.begin(), m.data.begin() + 100);
    work.input_ptr = buffer.data();
    work.input_count = 100;
    work.compressed_left = 60;
    work.buffer_decrypted = 0;
    ASSERT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    EXPECT_EQ(work.buffer_decrypted, 1);
    // The entry's bytes are the plaintext, the rest untouched.
    std::vector<unsigned char> whole(m.data);
    work.input_count = 0;
    ASSERT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    decrypt_bytes_in_place(whole.data(), whole.size());
    EXPECT_EQ(crc32_update(0, whole.data(), whole.size()), m.crc);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 60, whole.begin()));
    EXPECT_TRUE(std::equal(buffer.begin() + 60, buffer.end(), m.data.begin() + 60));
    // A refused password leaves the buffer alone.
    std::vector<unsigned char> again(m.data.begin(), m.data.begin() + 100);
    work.input_ptr = again.data();
    work.input_count = 100;
    work.compressed_left = 60;
    ASSERT_EQ(check_password(work.crypt_header, "secret"), -1);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), m.data.begin()));
}

TEST_F(PasswordTest, SpanDecryptionGivesTheWritersPlaintextAtAnySplit) {
    // A stored member that 7zz encrypted: its plaintext is the file itself,
    // whose CRC-32 is in the header and whose first bytes are known.
    FixtureMember m = first_member("zipcrypto_7zz_store.zip");
    ASSERT_EQ(m.data.size(), 3000u);
    const std::string start = "Not distance bit which code has as.\nArch";
    // Pieces end at these offsets (the last one runs to the end); 3000
    // alone is the whole span in one call.
    const std::vector<std::vector<size_t>> splits = {
        {3000}, {0, 1, 2}, {1, 7, 8}, {5, 600, 601}, {1000, 1001, 2000}, {2999}};
    for (const auto &split : splits) {
        std::vector<unsigned char> plain(m.data);
        use_member(m);
        ASSERT_EQ(check_password(work.crypt_header, "SECRET"), 0);
        size_t at = 0;
        for (size_t cut : split) {
            decrypt_bytes_in_place(plain.data() + at, cut - at);
            at = cut;
        }
        decrypt_bytes_in_place(plain.data() + at, plain.size() - at);
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + long(start.size())), start)
            << "split at " << split[0];
        EXPECT_EQ(crc32_update(0, plain.data(), plain.size()), m.crc) << "split at " << split[0];
    }
    // One byte at a time gives the same text.
    std::vector<unsigned char> plain(m.data);
    ASSERT_EQ(check_password(work.crypt_header, "SECRET"), 0);
    for (unsigned char &byte : plain)
        decrypt_byte_in_place(&byte);
    EXPECT_EQ(crc32_update(0, plain.data(), plain.size()), m.crc);
}

TEST_F(PasswordTest, ConvertedTryOpensTheCodePage850Password) {
    FixtureMember m = first_member("crypt_cp850_password.zip");
    use_member(m);
    const char latin1[] = "p\xe4ss", cp850[] = "p\x84ss";
    EXPECT_EQ(check_password(work.crypt_header, latin1), -1);
    EXPECT_EQ(check_password(work.crypt_header, cp850), 0);
    run.stored_password = strdup(latin1);
    run.stored_password_size = sizeof latin1;
    EXPECT_EQ(check_password_converted(work.crypt_header), 0);
    // The table maps every Latin-1 letter to its code page 850 letter.
    EXPECT_EQ(oem_password_table[0xE4 - 0x80], 0x84);  // a umlaut
    EXPECT_EQ(oem_password_table[0xDF - 0x80], 0xE1);  // sharp s
    EXPECT_EQ(oem_password_table[0xC9 - 0x80], 0x90);  // E acute
    EXPECT_EQ(oem_password_table[0x80 - 0x80], 0x3F);  // euro: none
}

// ---- The password procedure over a scripted hook ----

struct Script {
    std::vector<std::string> answers;  // "<5>", "<other>", "" (empty line) or a password
    size_t next = 0;
    std::vector<int> tries_seen;
};
Script script;
std::string messages;

int scripted_hook(RunState *, int *tries, char *buffer, int size, const char *, const char *) {
    script.tries_seen.push_back(*tries);
    if (*tries != 0)
        --*tries;
    else
        *tries = 2;
    if (script.next >= script.answers.size())
        return 5;
    const std::string &a = script.answers[script.next++];
    if (a == "<5>")
        return 5;
    if (a == "<other>")
        return 1;
    std::snprintf(buffer, size_t(size), "%s", a.c_str());
    return a.empty() ? -2 : 0;
}

int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    messages.append(reinterpret_cast<char *>(text), length);
    return 0;
}

constexpr const char *BAD = "   skipping: e.txt                   incorrect password\n";
constexpr const char *NONE = "   skipping: e.txt                   unable to get password\n";

// One entry after another, each with its own password; a step starts a
// new archive when new_archive is set.
struct Step {
    const char *password;  // the one that opens this entry
    bool new_archive;
    int expect;
    size_t prompts;        // hook calls for this entry
    int expect_level;
    const char *expect_messages;
};
struct ProcedureCase {
    const char *what;
    const char *option_password;  // -P, or null
    int quiet;
    std::vector<std::string> answers;
    std::vector<Step> steps;
};

const ProcedureCase procedure_cases[] = {
    {"right at the first prompt", nullptr, 0, {"SECRET"}, {{"SECRET", true, ENTRY_GO_ON, 1, 0, ""}}},
    {"right at the third prompt", nullptr, 0, {"a", "b", "SECRET"},
     {{"SECRET", true, ENTRY_GO_ON, 3, 0, ""}}},
    {"three wrong prompts", nullptr, 0, {"a", "b", "c", "SECRET"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 3, 0, BAD}}},
    {"three wrong prompts, quiet", nullptr, 1, {"a", "b", "c"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 3, 0, ""}}},
    {"the kept password opens the next entry unasked", nullptr, 0, {"SECRET"},
     {{"SECRET", true, ENTRY_GO_ON, 1, 0, ""}, {"SECRET", false, ENTRY_GO_ON, 0, 0, ""}}},
    {"an entry with another password is asked for", nullptr, 0, {"SECRET", "x", "OTHER"},
     {{"SECRET", true, ENTRY_GO_ON, 1, 0, ""}, {"OTHER", false, ENTRY_GO_ON, 2, 0, ""}}},
    {"the next archive asks again", nullptr, 0, {"SECRET", "SECRET"},
     {{"SECRET", true, ENTRY_GO_ON, 1, 0, ""}, {"SECRET", true, ENTRY_GO_ON, 1, 0, ""}}},
    {"an empty line skips the archive's entries unasked", nullptr, 0, {"", "SECRET"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 1, 0, BAD},
      {"SECRET", false, ENTRY_BAD_PASSWORD, 0, 0, BAD},
      {"SECRET", true, ENTRY_GO_ON, 1, 0, ""}}},
    {"an empty line ends the prompts at once", nullptr, 0, {"a", "", "SECRET"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 2, 0, BAD}}},
    {"an empty line opens an entry with the empty password", nullptr, 0, {""},
     {{"", true, ENTRY_GO_ON, 1, 0, ""}}},
    {"any other hook result counts as an empty line", nullptr, 0, {"<other>", "SECRET"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 1, 0, BAD}}},
    {"no terminal", nullptr, 0, {"<5>"}, {{"SECRET", true, ENTRY_SKIP, 1, RC_MEM2, NONE}}},
    {"no terminal, quiet", nullptr, 2, {"<5>"}, {{"SECRET", true, ENTRY_SKIP, 1, RC_MEM2, NONE}}},
    {"no terminal after a wrong password", nullptr, 0, {"a", "<5>"},
     {{"SECRET", true, ENTRY_SKIP, 2, RC_MEM2, NONE}}},
    {"no terminal, then the next entry asks again", nullptr, 0, {"<5>", "SECRET"},
     {{"SECRET", true, ENTRY_SKIP, 1, RC_MEM2, NONE}, {"SECRET", false, ENTRY_GO_ON, 1, 0, ""}}},
    {"-P opens without a prompt, in every archive", "SECRET", 0, {},
     {{"SECRET", true, ENTRY_GO_ON, 0, 0, ""}, {"SECRET", false, ENTRY_GO_ON, 0, 0, ""},
      {"SECRET", true, ENTRY_GO_ON, 0, 0, ""}}},
    {"a wrong -P is never followed by a prompt", "WRONG", 0, {"SECRET"},
     {{"SECRET", true, ENTRY_BAD_PASSWORD, 0, 0, BAD}, {"SECRET", false, ENTRY_BAD_PASSWORD, 0, 0, BAD}}},
};

// The entries: the fixture member opens with SECRET; entries for other
// passwords (OTHER, "") get headers made for them.
std::vector<unsigned char> header_for(const char *password, unsigned check) {
    // Find plaintext header bytes whose encryption under password ends in
    // the check byte: encrypting is decrypting's inverse, so decrypt a
    // candidate header and keep it when its last plaintext byte fits.
    for (unsigned last = 0; last < 256; last++) {
        std::vector<unsigned char> h = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                        static_cast<unsigned char>(last)};
        std::vector<unsigned char> plain(h);
        init_keys(password);
        decrypt_bytes_in_place(plain.data(), 12);
        if (plain[11] == check)
            return h;
    }
    return {};
}

TEST_F(PasswordTest, ProcedureTable) {
    FixtureMember m = first_member("crypt_crc_check.zip");
    for (const ProcedureCase &c : procedure_cases) {
        SCOPED_TRACE(c.what);
        std::free(run.crc_table);
        init_run_state();
        make_crc_table();
        work.current_entry = &run.entries[0];
        run.password_hook = scripted_hook;
        run.message_hook = capture;
        run.archive_name = "a.zip";
        std::strcpy(work.entry_name, "e.txt");
        run.opt.quiet = c.quiet;
        std::string option = c.option_password ? c.option_password : "";
        run.opt.password = c.option_password ? option.data() : nullptr;
        script = Script();
        script.answers = c.answers;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &step = c.steps[i];
            SCOPED_TRACE("entry " + std::to_string(i + 1));
            if (step.new_archive) {
                if (i > 0)
                    end_archive_passwords();
                run.password_pending = 1;
            }
            use_member(m);
            if (std::strcmp(step.password, "SECRET") != 0) {
                std::vector<unsigned char> h = header_for(step.password, m.crc >> 24);
                ASSERT_EQ(h.size(), 12u);
                std::memcpy(work.crypt_header, h.data(), 12);
            }
            messages.clear();
            size_t before = script.tries_seen.size();
            int level = 0;
            EXPECT_EQ(obtain_password(&level), step.expect);
            EXPECT_EQ(script.tries_seen.size() - before, step.prompts);
            EXPECT_EQ(level, step.expect_level);
            EXPECT_EQ(messages, step.expect_messages);
            // The prompts count down from the first (0, 2, 1).
            for (size_t k = before; k < script.tries_seen.size(); k++)
                EXPECT_EQ(script.tries_seen[k], k == before ? 0 : int(3 - (k - before)));
        }
        forget_passwords();
        // The -P text is wiped at the end of the run.
        if (c.option_password != nullptr) {
            EXPECT_EQ(option.find_first_not_of('\0'), std::string::npos);
        }
        // The text lives in this loop; TearDown must not reach it.
        run.opt.password = nullptr;
        std::free(run.crc_table);
        run.crc_table = nullptr;
    }
}

TEST_F(PasswordTest, PromptWithoutABufferFails) {
    int tries = 0;
    EXPECT_EQ(ask_password(&run, &tries, nullptr, 81, "a.zip", "e.txt"), 5);
}

}  // namespace
