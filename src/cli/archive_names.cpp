// archive_names.cpp: expansion of the archive argument into archive names.
//
// A pattern without wild characters stands for itself.  A pattern with
// them names the matching entries of one directory (the part before its
// last "/", or the current directory), read in directory order.  Hidden
// entries (a leading ".") are matched only by a pattern whose last part
// begins with "." itself.  When nothing matches, the pattern is tried once
// as a plain name.

#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"
#include "util/util.h"

static char current_directory[] = ".";

// has_wild_characters: true when pattern holds ?, * or [ that no backslash
// makes ordinary.  A backslash as the last character ends the scan.
bool has_wild_characters(const char *pattern) {
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p == '\\') {
            if (*++p == '\0')
                return false;
            continue;
        }
        if (*p == '?' || *p == '*' || *p == '[')
            return true;
    }
    return false;
}

// place_in_match_name: writes text into match_name at offset at.  Returns
// false, leaving match_name as it was, when the result would not leave room
// for the retry suffix.
static bool place_in_match_name(size_t at, const char *text) {
    size_t length = std::strlen(text);
    constexpr size_t room = MATCH_NAME_SIZE - 5;  // suffix ".zip" and NUL
    if (at > room || length > room - at)
        return false;
    std::memcpy(run.match_name + at, text, length + 1);
    return true;
}

// The pattern itself as the archive name; cut only when it is longer than
// any argument the option checks let through.
static char *pattern_as_match_name() {
    if (!place_in_match_name(0, run.archive_pattern)) {
        std::memcpy(run.match_name, run.archive_pattern, MATCH_NAME_SIZE - 5);
        run.match_name[MATCH_NAME_SIZE - 5] = '\0';
    }
    return run.match_name;
}

static void release_wild_dir_name() {
    if (run.have_dir_name)
        std::free(run.wild_dir_name);
    run.wild_dir_name = nullptr;
    run.have_dir_name = 0;
}

static void close_wild_dir() {
    if (run.wild_dir != nullptr)
        closedir(run.wild_dir);
    run.wild_dir = nullptr;
}

// next_directory_match: reads wild_dir on to its next entry that matches
// wild_name and writes it after the directory part of match_name.  The
// first call of a pattern also passes over "." and "..".  Returns
// match_name, or null when the directory is exhausted.
static char *next_directory_match(bool first_call) {
    int separator = run.opt.wild_stop_at_dir ? '/' : 0;
    bool hidden_wanted = run.wild_name[0] == '.';
    size_t at = run.have_dir_name ? static_cast<size_t>(run.dir_name_length) : 0;
    while (struct dirent *entry = readdir(run.wild_dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && !hidden_wanted)
            continue;
        if (first_call && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0))
            continue;
        if (match_wildcard(run.wild_name, name, 0, separator) != MATCH_YES)
            continue;
        if (place_in_match_name(at, name))
            return run.match_name;
    }
    return nullptr;
}

// start_archive_names: the first call for a pattern.  Always returns a name:
// the pattern itself, or its first match in the directory.
static char *start_archive_names() {
    const char *pattern = run.archive_pattern;
    run.wild_started = 1;
    run.wild_dir = nullptr;
    if (!has_wild_characters(pattern)) {
        run.have_dir_name = 0;
        return pattern_as_match_name();
    }

    const char *slash = std::strrchr(pattern, '/');
    if (slash == nullptr) {
        run.wild_dir_name = current_directory;
        run.dir_name_length = 1;
        run.have_dir_name = 0;
        run.wild_name = pattern;
    } else {
        size_t dir_length = static_cast<size_t>(slash - pattern) + 1;
        run.wild_name = slash + 1;
        run.dir_name_length = static_cast<int>(dir_length);
        run.have_dir_name = 1;
        run.wild_dir_name = static_cast<char *>(std::malloc(dir_length + 1));
        if (run.wild_dir_name == nullptr) {
            show_text(MSG_WARNING | MSG_TO_STDERR, "warning:  cannot allocate wildcard buffers\n");
            return pattern_as_match_name();
        }
        std::memcpy(run.wild_dir_name, pattern, dir_length);
        run.wild_dir_name[dir_length] = '\0';
        place_in_match_name(0, run.wild_dir_name);
    }

    run.wild_dir = opendir(run.wild_dir_name);
    if (run.wild_dir != nullptr) {
        if (char *name = next_directory_match(true))
            return name;
        close_wild_dir();
    }
    return pattern_as_match_name();
}

// next_archive_name: the next archive name for archive_pattern, in
// match_name, or null after the last one (the iterator is then reset).
char *next_archive_name() {
    if (!run.wild_started)
        return start_archive_names();
    if (run.wild_dir != nullptr) {
        if (char *name = next_directory_match(false))
            return name;
        close_wild_dir();
    }
    run.wild_started = 0;
    release_wild_dir_name();
    return nullptr;
}
