// provisional_password.cpp: PROVISIONAL password step, until the password
// procedure (the -P password, the prompt and the header check) replaces
// this file.
//
// No password can be obtained or checked yet, so an encrypted entry is
// skipped as it is when the password prompt has no terminal.

#include "cli/run_state.h"
#include "console/console.h"
#include "extract/display_names.h"
#include "extract/extract.h"

// obtain_password: ENTRY_SKIP with the batch level raised to RC_MEM2.
int obtain_password(int *batch_level) {
    run.password_pending = 0;
    show_message(MSG_ERROR | MSG_TO_STDERR, "   skipping: %-22s  unable to get password\n",
                 display_name(run.entry_name, 0));
    *batch_level = worse_result(*batch_level, RC_MEM2);
    return ENTRY_SKIP;
}
