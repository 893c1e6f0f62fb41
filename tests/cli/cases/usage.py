# Usage screens and help: which screen, on which stream, with which status.
from cli_support import Case
from texts import EXTRACTOR_USAGE, ORTVIEW_USAGE, check_extended_help

CASES = [
    Case("bare ortex: usage on stdout, 0", ["ortex"], stdout=EXTRACTOR_USAGE, rc=0),
    Case("-h: usage on stdout, 0", ["ortex", "-h"], stdout=EXTRACTOR_USAGE, rc=0),
    Case("-h with an archive: usage, 0", ["ortex", "-h", "a.zip"], stdout=EXTRACTOR_USAGE, rc=0),
    Case("-h with an invalid option: usage only, 0", ["ortex", "-hQ", "-fn"],
         stdout=EXTRACTOR_USAGE, rc=0),
    Case("-x alone: usage on stderr, 10", ["ortex", "-x"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("-l alone: usage on stderr, 10", ["ortex", "-l"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("a lone dash is an option word", ["ortex", "-"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("unknown letter with archive: usage, 10", ["ortex", "-5", "a.zip"],
         stderr=EXTRACTOR_USAGE, rc=10),
    Case("negation at the very end", ["ortex", "-q-"], stderr=EXTRACTOR_USAGE, rc=10),
    # In test mode the error stream is written to standard output.
    Case("-t alone: usage on stdout in test mode, 10", ["ortex", "-t"],
         stdout=EXTRACTOR_USAGE, rc=10),
    Case("-hh: extended help, 0", ["ortex", "-hh"], stdout=None, rc=0,
         check=check_extended_help),
    Case("-hh after other letters", ["ortex", "-qhh"], stdout=None, rc=0,
         check=check_extended_help),
    # The pager only runs on a terminal: no page prompt when stdout is a pipe.
    Case("-hM to a pipe: usage without page prompts", ["ortex", "-hM"],
         stdout=EXTRACTOR_USAGE, stderr="", rc=0),
    Case("-hhM to a pipe: help without page prompts", ["ortex", "-hhM"], stdout=None,
         stderr="", rc=0, check=check_extended_help),
    Case("-h -h is the usage screen", ["ortex", "-h", "-h"], stdout=EXTRACTOR_USAGE, rc=0),
    Case("--help: usage on stdout, 0", ["ortex", "--help"], stdout=EXTRACTOR_USAGE, stderr="", rc=0),
    Case("--help with more words: usage, 0", ["ortex", "--help", "-x", "a.zip"],
         stdout=EXTRACTOR_USAGE, stderr="", rc=0),

    Case("bare ortview: its usage, 0", ["ortview"], stdout=ORTVIEW_USAGE, rc=0),
    Case("ii is ortview", ["ii"], stdout=ORTVIEW_USAGE, rc=0),
    Case("path to ORTVIEW2 is ortview", ["/usr/local/bin/ORTVIEW2"], stdout=ORTVIEW_USAGE, rc=0),
    Case("ortex -Z: ortview usage, 0", ["ortex", "-Z"], stdout=ORTVIEW_USAGE, rc=0),
    Case("ortview -h without archive: usage, 0", ["ortview", "-h"], stdout=ORTVIEW_USAGE, rc=0),
    Case("ortview --help: its usage on stdout, 0", ["ortview", "--help"], stdout=ORTVIEW_USAGE,
         stderr="", rc=0),
    Case("ortview --hel is letters: usage on stderr, 10", ["ortview", "--hel"],
         stderr=ORTVIEW_USAGE, rc=10),
    Case("ortview unknown letter: usage on stderr, 10", ["ortview", "-q"],
         stderr=ORTVIEW_USAGE, rc=10),
    Case("ortview unknown letter with archive", ["ortex", "-Z", "-p", "a.zip"],
         stderr=ORTVIEW_USAGE, rc=10),
]
