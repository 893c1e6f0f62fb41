// overwrite.cpp: what to do when the output path of an entry already holds
// something: -n, -o, -u, -f, -B, the file times and the replace question.

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "extract/extract.h"
#include "util/util.h"

// read_name_line: reads one line of standard input into entry_name, at
// most ENTRY_NAME_SIZE - 1 characters of it; the rest of a longer line is
// dropped.  Returns false at the end of input or on a read error (and
// when standard input carries the archive, as for read_answer).
static bool read_name_line() {
    if (archive_is_standard_input() || run.questions_refused ||
        fgets(work.entry_name, ENTRY_NAME_SIZE, stdin) == nullptr)
        return false;
    size_t length = strlen(work.entry_name);
    if (length > 0 && work.entry_name[length - 1] != '\n') {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    return true;
}

static void drop_trailing_newline(char *text) {
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
}

// answer_none_at_end: end of input at a question means "[N]one" for the
// rest of the run.
static int answer_none_at_end(int *level) {
    show_text(MSG_TO_STDERR, " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n");
    strcpy(run.answer, "N");
    *level = worse_result(*level, RC_WARN);
    run.overwrite_mode = 2;
    return OVERWRITE_SKIP;
}

// ask_replace: the replace question for entry_name.  Returns
// OVERWRITE_GO_ON, OVERWRITE_SKIP or OVERWRITE_NEW_NAME (entry_name then
// holds the typed name, new_name_given is set).  "A" and "N" change
// overwrite_mode for the rest of the run.
static int ask_replace(int *level) {
    for (;;) {
        show_message(MSG_TO_STDERR | MSG_QUESTION, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
                     display_name(work.entry_name, 0));
        if (!read_answer(9))
            return answer_none_at_end(level);
        switch (run.answer[0]) {
        case 'y':
        case 'Y':
            return OVERWRITE_GO_ON;
        case 'n':
            return OVERWRITE_SKIP;
        case 'N':
            run.overwrite_mode = 2;
            return OVERWRITE_SKIP;
        case 'A':
            run.overwrite_mode = 1;
            return OVERWRITE_GO_ON;
        case 'r':
        case 'R':
            do {
                show_text(MSG_TO_STDERR | MSG_QUESTION, "new name: ");
                // Without input no name can ever come: the same as "[N]one".
                if (!read_name_line())
                    return answer_none_at_end(level);
                drop_trailing_newline(work.entry_name);
            } while (work.entry_name[0] == '\0');
            run.new_name_given = 1;
            return OVERWRITE_NEW_NAME;
        case '\r':
        case '\n':
            strcpy(run.answer, "{ENTER}");
            break;
        default:
            break;
        }
        drop_trailing_newline(run.answer);
        show_message(MSG_TO_STDERR, "error:  invalid response [%s]\n", run.answer);
    }
}

// replace_rule: an existing object that may be replaced.
static int replace_rule(int *level) {
    if (run.opt.backup_on_overwrite)
        return OVERWRITE_GO_ON;
    if (run.overwrite_mode == 2)
        return OVERWRITE_SKIP;
    if (run.overwrite_mode == 1)
        return OVERWRITE_GO_ON;
    return ask_replace(level);
}

// existing_is_older: compares the existing file's modification time with
// the entry's.  The entry's time comes from the local extra field when it
// has one (to the nanosecond with the NTFS block), else from the DOS stamp,
// whose 2-second steps make the existing time be rounded up to an even
// second first.  Untrusted: the local extra field and header.
static bool existing_is_older(const struct stat *existing) {
    UnixTimes times;
    if (entry_exact_times(&times) & UT_MTIME) {
        if (existing->st_mtim.tv_sec != times.mtime)
            return existing->st_mtim.tv_sec < times.mtime;
        return existing->st_mtim.tv_nsec < times.mtime_ns;
    }
    time_t existing_time = (existing->st_mtime + 1) & ~static_cast<time_t>(1);
    return existing_time < dos_to_unix_time(work.local_header.dos_datetime);
}

// decide_overwrite: settles what exists at entry_name, the mapped output
// path.  Returns OVERWRITE_GO_ON, OVERWRITE_SKIP or OVERWRITE_NEW_NAME;
// raises *level to RC_WARN when the question met the end of input.  Leaves
// what was found in existing_stat, and sets output_path_free when nothing
// is there (the output file need not look again).  When a missing file
// would be extracted anyway (not -f), the test is the exclusive creation of
// the output file (claim_output_path), which create_output_file then takes.
// Everything is looked up in the output file's own directory
// (output_dir_fd), never through the whole path.
int decide_overwrite(int *level) {
    struct stat *found = &run.existing_stat;
    bool freshen_only = run.opt.freshen && !run.new_name_given;
    work.output_path_free = 0;
    if (!freshen_only && claim_output_path())
        return OVERWRITE_GO_ON;
    // lstat first: nothing there costs one call, and a link is seen at once.
    int dir_fd = output_dir_fd();
    const char *leaf = output_leaf();
    work.output_path_free = fstatat(dir_fd, leaf, found, AT_SYMLINK_NOFOLLOW) != 0;
    if (work.output_path_free)
        return freshen_only ? OVERWRITE_SKIP : OVERWRITE_GO_ON;

    if (S_ISLNK(found->st_mode)) {
        // The link itself is replaced, never written through.
        bool dangling = fstatat(dir_fd, leaf, found, 0) != 0;
        if (!run.opt.quiet) {
            if (run.overwrite_mode == 1)
                return OVERWRITE_GO_ON;
            show_message(0, "%s exists and is a symbolic link%s.\n", display_name(work.entry_name, 0),
                         dangling ? " with no real file" : "");
        }
        return replace_rule(level);
    }

    if (existing_is_older(found))
        return replace_rule(level);

    // The existing file is as new as the entry, or newer.
    bool update_only = run.opt.update && !run.new_name_given;
    if (run.opt.backup_on_overwrite)
        return update_only ? OVERWRITE_SKIP : OVERWRITE_GO_ON;
    if (run.overwrite_mode == 2)
        return OVERWRITE_SKIP;
    if (update_only)
        return OVERWRITE_SKIP;
    if (run.overwrite_mode == 1)
        return OVERWRITE_GO_ON;
    return ask_replace(level);
}
