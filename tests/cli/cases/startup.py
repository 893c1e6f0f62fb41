# Start-up: the program runs and ends cleanly.
from cli_support import Case

CASES = [
    Case("no arguments exits 0", ["ortex"], stdout=None, stderr=None, rc=0),
]
