// cli.h: start-up, options, the archive-set driver and the fixed texts.
#pragma once

#include <cstddef>

// Runs the whole program; returns the exit status.
int ortex_main(int argc, char **argv);

// Option handling.  Each step returns OPTIONS_GO_ON or an exit code.
constexpr int OPTIONS_GO_ON = -1;
// The whole option phase in order: personality, environment merge, length
// check, the personality's parser, name arguments.  Replaces argc/argv by
// the merged vector advanced past the option words.
int process_options(int *argc, char ***argv);
void choose_personality(int argc, char **argv);
// Returns RC_OK (also when no variable holds words) or RC_MEM.
int merge_environment_options(int *argc, char ***argv, const char *primary,
                              const char *secondary);
int check_argument_lengths(int argc, char **argv);
int parse_extractor_options(int *argc, char ***argv);
int parse_ortview_options(int *argc, char ***argv);
int split_name_arguments(int argc, char **argv);

// Fixed texts.
int show_usage(int is_error);
int show_extended_help();
int show_version_report();
// Copies an option text with every -P value replaced by asterisks.
void hide_password_values(const char *text, char *out, size_t size);

// Archive-set driver.
// Results of the archives of one run, by kind.
struct ArchiveCounts {
    int ok;         // RC_OK
    int warned;     // RC_WARN
    int failed;     // any other result but RC_NOZIP and RC_DIR
    int missing;    // RC_NOZIP
    int were_dirs;  // RC_DIR
};
void install_signal_handlers();
[[noreturn]] void signal_handler(int signal_number);
// True when the text holds ?, * or [ not escaped by a backslash.
bool has_wild_characters(const char *pattern);
// The next archive name for archive_pattern, or null when there is none.
char *next_archive_name();
// Processes archive_name; last_chance is 1 only for the final retry.
int process_archive(int last_chance);
// The end-of-run lines after a wildcard pattern.
void show_archive_summary(const ArchiveCounts *counts);
// Releases every heap block of the run, setting the pointers to null.
void release_run_resources();
