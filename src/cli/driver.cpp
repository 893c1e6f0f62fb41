// driver.cpp: the program's top level: start-up, options, the loop over
// archive names with the ".zip"/".ZIP" retry, the summary and the exit
// status (the worst result of all archives).

#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"
#include "util/util.h"

// count_result: files the result of one archive under its kind.
static void count_result(ArchiveCounts *counts, int result) {
    switch (result) {
    case RC_OK:
        counts->ok++;
        break;
    case RC_WARN:
        counts->warned++;
        break;
    case RC_NOZIP:
        if (run.archive_unusable)
            counts->failed++;
        else
            counts->missing++;
        break;
    case RC_DIR:
        counts->were_dirs++;
        break;
    default:
        counts->failed++;
        break;
    }
}

// retry_with_suffixes: the single name that led nowhere is tried as
// name.zip and then name.ZIP (the suffix is appended in place; match_name
// has room for it).  The counts are replaced by the outcome of the retry.
// Returns the retry's result (a directory counts as RC_NOZIP).
static int retry_with_suffixes(char *last_name, ArchiveCounts *counts) {
    size_t length = std::strlen(last_name);
    std::memcpy(last_name + length, ".zip", 5);
    run.archive_name = last_name;
    counts->were_dirs = 0;
    int result = process_archive(0);
    if (result == RC_NOZIP || result == RC_DIR) {
        if (result == RC_DIR)
            counts->were_dirs = 1;
        std::memcpy(last_name + length, ".ZIP", 5);
        result = process_archive(1);
        if (result == RC_DIR) {
            counts->were_dirs++;
            result = RC_NOZIP;
        }
    }
    counts->missing = 0;
    counts->ok = result == RC_OK;
    counts->warned = result == RC_WARN;
    counts->failed = result != RC_OK && result != RC_WARN && result != RC_NOZIP;
    return result;
}

int ortex_main(int argc, char **argv) {
    init_run_state();
    install_signal_handlers();
    run.no_arguments = argc == 1;
    int rc = process_options(&argc, &argv);
    if (rc != OPTIONS_GO_ON)
        return rc;

    if (!allocate_work_buffers()) {
        show_text(MSG_ERROR | MSG_TO_STDERR, "error:  cannot allocate ortex buffers\n");
        release_run_resources();
        return RC_MEM;
    }
    complete_signatures();
    load_time_zone();
    run.overwrite_mode = run.opt.never_overwrite ? 2 : run.opt.overwrite_all != 0 ? 1 : 0;

    ArchiveCounts counts = {};
    int worst_result = RC_OK;
    int previous_result = RC_OK;
    char *last_name = nullptr;
    while (char *name = next_archive_name()) {
        run.archive_name = name;
        last_name = name;
        bool separator = run.opt.quiet == 0 && previous_result != RC_NOZIP &&
                         previous_result != RC_DIR &&
                         (run.opt.timestamp_archive == 0 || run.opt.ortview_mode) &&
                         counts.ok + counts.failed + counts.warned + counts.missing > 0;
        if (separator)
            show_text(0, "\n");
        int result = process_archive(0);
        previous_result = result;
        count_result(&counts, result);
        if (result != RC_DIR)
            worst_result = worse_result(worst_result, result);
    }
    run.archive_name = nullptr;

    if (counts.ok + counts.warned + counts.failed == 0 &&
        counts.missing + counts.were_dirs == 1 && last_name != nullptr)
        worst_result = retry_with_suffixes(last_name, &counts);

    show_archive_summary(&counts);
    release_run_resources();
    return worst_result;
}
