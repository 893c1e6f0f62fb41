// skip_notice.h: cases that cannot run on this machine.  With
// ORTEX_REQUIRE_ALL_CASES=1 in the environment (.ci/run sets it: there
// setup has prepared the machine and the suite runs as root) such a case
// fails; elsewhere it is skipped with a notice naming it, also appended to
// the file named by ORTEX_SKIP_LOG, which `make test` shows after the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline bool require_all_cases() {
    const char *value = std::getenv("ORTEX_REQUIRE_ALL_CASES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Adds a line to the notice file; a notice is never a failure itself.
inline void log_skipped_case(const std::string &line) {
    const char *log = std::getenv("ORTEX_SKIP_LOG");
    if (log == nullptr)
        return;
    if (FILE *f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The current test named for the notice: "Suite.Name".
inline std::string current_test_name() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
}

// SKIP_OR_FAIL(reason): ends the current test, as a failure when every
// case must run, else as a skip with a notice.
#define SKIP_OR_FAIL(reason)                                                          \
    do {                                                                              \
        std::string skip_reason_ = (reason);                                          \
        if (require_all_cases())                                                      \
            FAIL() << current_test_name() << " cannot run: " << skip_reason_;         \
        log_skipped_case("skipped: " + current_test_name() + " (" + skip_reason_ + ")"); \
        GTEST_SKIP() << skip_reason_;                                                 \
    } while (0)

// NOTE_UNTESTED(what): a notice only, for what no setup can provide (a
// processor feature); the test goes on.
inline void note_untested(const std::string &what) {
    std::fprintf(stderr, "NOTICE untested here: %s\n", what.c_str());
    log_skipped_case("untested: " + what);
}
