// run_state.cpp: the run-state record, the default include list and the
// record signatures.  The record's start values are set by init_run_state
// (cli/start_up.cpp), which also installs the hooks.

#include "core/run_state.h"

RunState run;
__thread MemberWork work;

static char default_pattern[] = "*";
char *default_include_list[2] = {default_pattern, nullptr};

unsigned char LOCAL_HEADER_SIGNATURE[4] = {0, 0, 3, 4};
unsigned char CENTRAL_HEADER_SIGNATURE[4] = {0, 0, 1, 2};
unsigned char END_RECORD_SIGNATURE[4] = {0, 0, 5, 6};
unsigned char ZIP64_LOCATOR_SIGNATURE[4] = {0, 0, 6, 7};
unsigned char ZIP64_END_RECORD_SIGNATURE[4] = {0, 0, 6, 6};

// complete_signatures: writes "PK" into the five record signatures.
void complete_signatures() {
    unsigned char *signatures[] = {LOCAL_HEADER_SIGNATURE, CENTRAL_HEADER_SIGNATURE,
                                   END_RECORD_SIGNATURE, ZIP64_LOCATOR_SIGNATURE,
                                   ZIP64_END_RECORD_SIGNATURE};
    for (unsigned char *s : signatures) {
        s[0] = 'P';
        s[1] = 'K';
    }
}
