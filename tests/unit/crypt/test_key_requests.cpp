// AES keys derived ahead: a request derived on another thread gives its
// member's check exactly the bytes aes_derive_keys gives for the same
// strength, salt and password, once; a request for anything else is not
// found; forgetting drops what was not taken, and a request forgotten
// before its derivation is freed by it (the sanitizer run shows no leak).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "crypt/aes_zip.h"
#include "crypt/key_requests.h"

namespace {

// The bytes derived for a strength: the cipher key and the MAC key (16, 24
// or 32 bytes each), then the verifier.
size_t derived_length(unsigned strength) { return 2 * (8 + 8 * strength) + AES_VERIFIER_BYTES; }

struct Keys {
    unsigned char bytes[AES_DERIVED_BYTES];
};

// What aes_derive_keys gives, as text of the strength's bytes.
std::string derive(unsigned strength, const unsigned char *salt, const char *password) {
    Keys keys;
    aes_derive_keys(strength, salt, password, keys.bytes);
    return std::string(reinterpret_cast<char *>(keys.bytes), derived_length(strength));
}

std::string used(const Keys &keys, unsigned strength) {
    return std::string(reinterpret_cast<const char *>(keys.bytes), derived_length(strength));
}

// Salts are read into a buffer of the longest salt's size; only the
// strength's first bytes belong to it.
struct Salt {
    unsigned char bytes[AES_MAX_SALT_BYTES];
};

Salt salt_from(const char *text) {
    Salt salt;
    std::memset(salt.bytes, 0, sizeof salt.bytes);
    std::memcpy(salt.bytes, text, std::strlen(text) < sizeof salt.bytes ? std::strlen(text)
                                                                          : sizeof salt.bytes);
    return salt;
}

void derive_on_another_thread(KeyRequest *request) {
    std::thread worker(derive_requested_keys, request);
    worker.join();
}

class KeyRequests : public ::testing::Test {
  protected:
    void SetUp() override { forget_key_requests(); }
    void TearDown() override { forget_key_requests(); }
};

struct RequestCase {
    unsigned strength;
    const char *salt;
    const char *password;
};

const RequestCase REQUEST_CASES[] = {
    {1, "saltsalt", "secret"},
    {2, "twelve bytes", "pass word with spaces"},
    {3, "sixteen byte slt", "\xc3\xa9t\xc3\xa9"},
    {3, "0123456789abcdef", ""},
};

}  // namespace

TEST_F(KeyRequests, TakenKeysAreTheDerivedOnesAndPassTheCheck) {
    for (const RequestCase &c : REQUEST_CASES) {
        SCOPED_TRACE(std::string(c.salt) + " / " + c.password);
        Salt salt = salt_from(c.salt);
        KeyRequest *request = request_keys(c.strength, salt.bytes, c.password);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(open_key_requests(), 1u);
        derive_on_another_thread(request);
        Keys taken;
        ASSERT_TRUE(take_requested_keys(c.strength, salt.bytes, c.password, taken.bytes));
        EXPECT_EQ(used(taken, c.strength), derive(c.strength, salt.bytes, c.password));
        EXPECT_EQ(open_key_requests(), 0u);
        // Used up: a second take finds nothing.
        Keys again;
        EXPECT_FALSE(take_requested_keys(c.strength, salt.bytes, c.password, again.bytes));

        // The verifier in the taken bytes is the one the password check
        // accepts; another verifier is refused.
        const unsigned char *verifier =
            taken.bytes + derived_length(c.strength) - AES_VERIFIER_BYTES;
        AesState *state = nullptr;
        EXPECT_EQ(aes_check_derived_keys(&state, c.strength, taken.bytes, verifier), 0);
        EXPECT_EQ(aes_check_password(&state, c.strength, salt.bytes, verifier, c.password), 0);
        for (unsigned i = 0; i < AES_VERIFIER_BYTES; i++) {
            unsigned char wrong[AES_VERIFIER_BYTES];
            std::memcpy(wrong, verifier, sizeof wrong);
            wrong[i] ^= 0x01;
            EXPECT_EQ(aes_check_derived_keys(&state, c.strength, taken.bytes, wrong), -1) << i;
        }
        free_aes_state(&state);
    }
}

// The check may come before the derivation is done: the take waits for it.
TEST_F(KeyRequests, TakeWaitsForADerivationUnderWay) {
    std::vector<KeyRequest *> requests;
    std::vector<Salt> salts;
    for (const RequestCase &c : REQUEST_CASES) {
        salts.push_back(salt_from(c.salt));
        requests.push_back(request_keys(c.strength, salts.back().bytes, c.password));
        ASSERT_NE(requests.back(), nullptr);
    }
    EXPECT_EQ(open_key_requests(), std::size(REQUEST_CASES));
    std::thread worker([&requests] {
        for (KeyRequest *request : requests)
            derive_requested_keys(request);
    });
    // Taken in archive order while the worker derives them in turn.
    for (size_t i = 0; i < std::size(REQUEST_CASES); i++) {
        const RequestCase &c = REQUEST_CASES[i];
        Keys taken;
        EXPECT_TRUE(take_requested_keys(c.strength, salts[i].bytes, c.password, taken.bytes)) << i;
        EXPECT_EQ(used(taken, c.strength), derive(c.strength, salts[i].bytes, c.password)) << i;
    }
    worker.join();
    EXPECT_EQ(open_key_requests(), 0u);
}

TEST_F(KeyRequests, ARequestForAnythingElseIsNotFound) {
    const unsigned strength = 1;  // 8-byte salt
    Salt salt = salt_from("saltsalt");
    const char *password = "secret";
    struct {
        const char *what;
        unsigned strength;
        const char *salt;
        const char *password;
        bool found;
    } cases[] = {
        {"another salt", 1, "saltsalT", "secret", false},
        {"the salt's first byte", 1, "SaltsaltXXXXXXXX", "secret", false},
        {"another strength, same first bytes", 2, "saltsalt", "secret", false},
        {"the strongest, same first bytes", 3, "saltsalt", "secret", false},
        {"an unknown strength", 4, "saltsalt", "secret", false},
        {"another password", 1, "saltsalt", "Secret", false},
        {"the password's first letters", 1, "saltsalt", "secre", false},
        {"a longer password", 1, "saltsalt", "secret!", false},
        {"the empty password", 1, "saltsalt", "", false},
        // Bytes past the strength's salt are not part of it.
        {"the same salt, other bytes after it", 1, "saltsaltXXXXXXXX", "secret", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyRequest *request = request_keys(strength, salt.bytes, password);
        ASSERT_NE(request, nullptr);
        derive_on_another_thread(request);
        Salt other = salt_from(c.salt);
        Keys taken;
        EXPECT_EQ(take_requested_keys(c.strength, other.bytes, c.password, taken.bytes), c.found);
        // What was not taken is still there for its own member.
        EXPECT_EQ(open_key_requests(), c.found ? 0u : 1u);
        if (!c.found) {
            EXPECT_TRUE(take_requested_keys(strength, salt.bytes, password, taken.bytes));
        }
        EXPECT_EQ(used(taken, strength), derive(strength, salt.bytes, password));
        EXPECT_EQ(open_key_requests(), 0u);
    }
}

TEST_F(KeyRequests, NoRequestForAnUnknownStrength) {
    Salt salt = salt_from("0123456789abcdef");
    for (unsigned strength : {0u, 4u, 255u})
        EXPECT_EQ(request_keys(strength, salt.bytes, "secret"), nullptr) << strength;
    EXPECT_EQ(open_key_requests(), 0u);
}

TEST_F(KeyRequests, ForgettingDropsWhatWasNotTaken) {
    Salt first = salt_from("firstslt");
    Salt second = salt_from("secondsl");
    Salt third = salt_from("thirdslt");
    KeyRequest *derived_one = request_keys(1, first.bytes, "pw");
    KeyRequest *taken_one = request_keys(1, second.bytes, "pw");
    KeyRequest *never_derived = request_keys(1, third.bytes, "pw");
    ASSERT_NE(derived_one, nullptr);
    ASSERT_NE(taken_one, nullptr);
    ASSERT_NE(never_derived, nullptr);
    EXPECT_EQ(open_key_requests(), 3u);
    derive_on_another_thread(derived_one);
    derive_on_another_thread(taken_one);
    Keys taken;
    ASSERT_TRUE(take_requested_keys(1, second.bytes, "pw", taken.bytes));
    EXPECT_EQ(open_key_requests(), 2u);

    forget_key_requests();
    EXPECT_EQ(open_key_requests(), 0u);
    EXPECT_FALSE(take_requested_keys(1, first.bytes, "pw", taken.bytes));
    EXPECT_FALSE(take_requested_keys(1, third.bytes, "pw", taken.bytes));
    // Forgotten before a worker came to it: the worker frees it instead
    // of deriving (a leak here is reported by the sanitizer run).
    derive_on_another_thread(never_derived);
    EXPECT_EQ(open_key_requests(), 0u);

    // New requests after forgetting work as before.
    KeyRequest *fresh = request_keys(1, third.bytes, "pw");
    ASSERT_NE(fresh, nullptr);
    derive_on_another_thread(fresh);
    ASSERT_TRUE(take_requested_keys(1, third.bytes, "pw", taken.bytes));
    EXPECT_EQ(used(taken, 1), derive(1, third.bytes, "pw"));
}

// Forgetting while a worker derives: whichever comes first, the request
// is freed exactly once and is not found afterwards.
TEST_F(KeyRequests, ForgettingWhileAWorkerDerives) {
    std::vector<Salt> salts;
    for (const char *text : {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd"})
        salts.push_back(salt_from(text));
    std::vector<KeyRequest *> requests;
    for (const Salt &salt : salts) {
        requests.push_back(request_keys(1, salt.bytes, "pw"));
        ASSERT_NE(requests.back(), nullptr);
    }
    std::thread worker([&requests] {
        for (KeyRequest *request : requests)
            derive_requested_keys(request);
    });
    forget_key_requests();
    EXPECT_EQ(open_key_requests(), 0u);
    worker.join();
    Keys taken;
    for (const Salt &salt : salts)
        EXPECT_FALSE(take_requested_keys(1, salt.bytes, "pw", taken.bytes));
}
