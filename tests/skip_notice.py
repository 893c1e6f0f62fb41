"""Cases that cannot run on this machine (no root, a missing locale, a
missing peer tool).

With ORTEX_REQUIRE_ALL_CASES=1 in the environment (.ci/run sets it: there
setup has prepared the machine and the suite runs as root) such a case is a
failure.  Elsewhere it is skipped with a notice naming it, printed at once
and appended to the file named by ORTEX_SKIP_LOG, which `make test` shows
after the run."""

import os
import sys


def require_all():
    return os.environ.get("ORTEX_REQUIRE_ALL_CASES") == "1"


def cannot_run(what, reason):
    """Reports that `what` cannot run because of `reason`.  Returns the
    failure text when every case must run, else None (the case is
    skipped and the notice given)."""
    if require_all():
        return f"{what} cannot run: {reason}"
    line = f"skipped: {what} ({reason})"
    print("NOTICE " + line, file=sys.stderr)
    log = os.environ.get("ORTEX_SKIP_LOG")
    if log:
        with open(log, "a") as f:
            f.write(line + "\n")
    return None
