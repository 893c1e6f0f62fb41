// options.cpp: options from the command line and the environment.
// Provisional: accepts everything.

#include "cli/cli.h"
#include "cli/run_state.h"

int process_options(int *, char ***) { return OPTIONS_GO_ON; }
