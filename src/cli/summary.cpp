// summary.cpp: the end-of-run lines after a wildcard archive pattern: how
// many archives succeeded, had warnings or fatal errors, were no archives
// or directories.  All on the error stream.

#include "cli/cli.h"
#include "core/run_state.h"
#include "console/console.h"

static const unsigned SUMMARY_FLAGS = MSG_ERROR | MSG_TO_STDERR;

static const char *plural(int count) { return count == 1 ? "" : "s"; }

// summary_wanted: only for a wildcard pattern, not with -qqq, and not for
// -T with -qq.
static bool summary_wanted() {
    if (!has_wild_characters(run.archive_pattern) || run.opt.quiet >= 3)
        return false;
    return !(!run.opt.ortview_mode && run.opt.timestamp_archive && run.opt.quiet == 2);
}

// separator_wanted: the blank line between the last archive's output and
// the summary.
static bool separator_wanted(const ArchiveCounts *c) {
    if (c->ok == 1 && c->failed + c->missing + c->warned == 0)
        return false;
    if (!run.opt.ortview_mode && run.opt.timestamp_archive)
        return run.opt.quiet == 0;
    return !(run.opt.test_mode && run.opt.quiet == 2);
}

// show_archive_summary: prints the summary lines for the counts of a run.
void show_archive_summary(const ArchiveCounts *c) {
    if (!summary_wanted())
        return;
    if (separator_wanted(c))
        show_text(SUMMARY_FLAGS, "\n");

    if (c->ok > 1)
        show_message(SUMMARY_FLAGS, "%d archive%s successfully processed.\n", c->ok, "s were");
    else if (c->ok == 1 && c->missing + c->were_dirs + c->failed + c->warned > 0)
        show_message(SUMMARY_FLAGS, "%d archive%s successfully processed.\n", 1, " was");
    else if (c->ok == 1)
        return;

    if (c->warned > 0)
        show_message(SUMMARY_FLAGS, "%d archive%s had warnings but no fatal errors.\n", c->warned,
                     plural(c->warned));
    if (c->failed > 0)
        show_message(SUMMARY_FLAGS, "%d archive%s had fatal errors.\n", c->failed,
                     plural(c->failed));
    if (c->missing > 0)
        show_message(SUMMARY_FLAGS, "%d file%s had no zipfile directory.\n", c->missing,
                     plural(c->missing));
    if (c->were_dirs == 1)
        show_text(SUMMARY_FLAGS, "1 \"zipfile\" was a directory.\n");
    else if (c->were_dirs > 1)
        show_message(SUMMARY_FLAGS, "%d \"zipfiles\" were directories.\n", c->were_dirs);
    if (c->ok + c->failed + c->warned == 0)
        show_text(SUMMARY_FLAGS, "No zipfiles found.\n");
}
