// Helpers for the option tests: writable argument vectors, a message hook
// that records what would have been printed, and a clean environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/run_state.h"

namespace cli_test {

// An argument vector whose words may be written to, ending in a null.
struct Args {
    std::deque<std::string> storage;
    std::vector<char *> pointers;
    int argc = 0;
    char **argv = nullptr;

    explicit Args(const std::vector<std::string> &words) {
        for (const std::string &w : words) {
            storage.push_back(w);
            pointers.push_back(storage.back().data());
        }
        pointers.push_back(nullptr);
        argc = static_cast<int>(words.size());
        argv = pointers.data();
    }
};

struct Message {
    unsigned flags;
    std::string text;
};

inline std::vector<Message> &messages() {
    static std::vector<Message> recorded;
    return recorded;
}

inline int record_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    messages().push_back({flags, std::string(reinterpret_cast<char *>(text), length)});
    return 0;
}

// All recorded texts with the given flags, run together.
inline std::string texts_with(unsigned flags) {
    std::string all;
    for (const Message &m : messages())
        if (m.flags == flags)
            all += m.text;
    return all;
}

inline std::string all_texts() {
    std::string all;
    for (const Message &m : messages())
        all += m.text;
    return all;
}

// The words of a null-terminated pattern list.
inline std::vector<std::string> list_words(char **list) {
    std::vector<std::string> words;
    for (; list != nullptr && *list != nullptr; list++)
        words.push_back(*list);
    return words;
}

// A fresh record whose messages are recorded, not printed.
inline void fresh_state() {
    init_run_state();
    messages().clear();
    run.message_hook = record_message;
}

// Start state for a test: a fresh record, recorded messages and none of
// the option variables set.
class OptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_state();
        for (const char *name : {"ORTEX", "ORTEXOPT", "ORTVIEW", "ORTVIEWOPT",
                                 "ORTEX_DISABLE_ZIPBOMB_DETECTION"})
            unsetenv(name);
        std::memcpy(saved_oem_, oem_charset, sizeof saved_oem_);
        std::memcpy(saved_iso_, iso_charset, sizeof saved_iso_);
    }
    void TearDown() override {
        std::memcpy(oem_charset, saved_oem_, sizeof saved_oem_);
        std::memcpy(iso_charset, saved_iso_, sizeof saved_iso_);
        for (const char *name : {"ORTEX", "ORTEXOPT", "ORTVIEW", "ORTVIEWOPT",
                                 "ORTEX_DISABLE_ZIPBOMB_DETECTION"})
            unsetenv(name);
        init_run_state();
    }

  private:
    char saved_oem_[CHARSET_NAME_SIZE];
    char saved_iso_[CHARSET_NAME_SIZE];
};

}  // namespace cli_test
