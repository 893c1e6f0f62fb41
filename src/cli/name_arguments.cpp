// name_arguments.cpp: the arguments after the options: the archive
// pattern, the member names to include, the names after -x to exclude, and
// an extraction directory given anywhere among them with -d.

#include <cstring>

#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"

// Where the walk over the names stands.
struct NameWalk {
    int include_start;         // index of the first include pattern
    int exclude_start;         // index of the first exclude pattern
    bool collecting_includes;
    bool collecting_excludes;
    bool includes_closed;      // the include list has ended for good
};

// end_lists_at_directory: a -d at names[i] ends whichever list is open; the
// slot becomes the list's terminating null.
static void end_lists_at_directory(NameWalk *walk, char **names, int i) {
    if (walk->collecting_includes && !walk->includes_closed) {
        names[i] = nullptr;
        run.filespec_count = i - walk->include_start;
        walk->includes_closed = true;
    }
    walk->collecting_includes = false;
    if (walk->collecting_excludes) {
        names[i] = nullptr;
        run.xfilespec_count = i - walk->exclude_start;
    }
}

// start_exclude_list: a "-x" at names[i] ends the include list (which
// becomes the default list when the "-x" is its first word) and starts the
// exclude list with the next word.
static void start_exclude_list(NameWalk *walk, char **names, int i, int count) {
    if (!walk->includes_closed) {
        if (i == walk->include_start) {
            run.include_patterns = default_include_list;
            run.filespec_count = 0;
        } else {
            names[i] = nullptr;
            run.filespec_count = i - walk->include_start;
        }
        walk->includes_closed = true;
    }
    walk->exclude_start = i + 1;
    run.exclude_patterns = &names[i + 1];
    run.xfilespec_count = count - (i + 1);
    walk->collecting_includes = false;
    walk->collecting_excludes = true;
}

// walk_names: sorts the count words of names (a null-terminated part of the
// argument vector, changed in place) into the include and exclude lists
// and the extraction directory.  Returns OPTIONS_GO_ON or RC_PARAM.
// Words after a -d directory that belong to no open list are dropped.
static int walk_names(char **names, int count) {
    NameWalk walk = {0, 0, false, false, false};
    run.process_all_files = 0;
    run.include_patterns = names;
    run.filespec_count = count;
    run.xfilespec_count = 0;
    for (int i = 0; i < count; i++) {
        char *word = names[i];
        if (run.opt.extract_dir == nullptr && std::strncmp(word, "-d", 2) == 0) {
            int dir_index = i;
            if (word[2] != '\0') {
                run.opt.extract_dir = word + 2;
            } else if (i + 1 < count) {
                dir_index = i + 1;
                run.opt.extract_dir = names[dir_index];
            } else {
                show_text(0x401, "error:  must specify directory to which to extract with -d option\n");
                return RC_PARAM;
            }
            if (i > 0) {
                end_lists_at_directory(&walk, names, i);
            } else if (dir_index + 1 < count) {
                // A leading -d: the names after its directory are the includes.
                walk.include_start = dir_index + 1;
                run.include_patterns = &names[walk.include_start];
                run.filespec_count = count - walk.include_start;
            } else {
                run.process_all_files = 1;
                run.include_patterns = default_include_list;
                run.filespec_count = 0;
                return OPTIONS_GO_ON;
            }
            i = dir_index;
            continue;
        }
        if (walk.collecting_excludes)
            continue;  // a second -x is an ordinary exclude pattern
        if (std::strcmp(word, "-x") == 0)
            start_exclude_list(&walk, names, i, count);
        else
            walk.collecting_includes = true;
    }
    return OPTIONS_GO_ON;
}

// split_name_arguments: argv[0] of the (argc, argv) left by the option
// parser is the archive pattern, the rest are member names.  Returns
// OPTIONS_GO_ON or RC_PARAM.  Sets archive_pattern, the pattern lists and
// their counts, process_all_files, extract_dir (from a -d among the names)
// and escape_all_unicode.
int split_name_arguments(int argc, char **argv) {
    if (argc >= 1 && argv[0] != nullptr) {
        run.archive_pattern = argv[0];
        if (argc == 1) {
            run.process_all_files = 1;
        } else {
            int rc = walk_names(argv + 1, argc - 1);
            if (rc != OPTIONS_GO_ON)
                return rc;
        }
    }
    if (run.opt.extract_dir != nullptr && !run.extracting)
        show_text(0x401, "caution:  not extracting; -d ignored\n");
    if (run.opt.unicode_level == 1)
        run.escape_all_unicode = 1;
    return OPTIONS_GO_ON;
}
