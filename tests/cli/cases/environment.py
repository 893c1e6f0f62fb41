# Option words from the environment: ORTEX/ORTEXOPT for the extractor,
# ORTVIEW/ORTVIEWOPT for Ortview.
from cli_support import Case
from texts import EXTRACTOR_USAGE, ORTVIEW_USAGE, version_report

Z_LATE = "error:  -Z must be first option for Ortview mode (check ORTEX variable?)\n"


def too_long(position):
    return "error:  command line parameter #%d exceeds internal size limit\n" % position


LONG = "x" * 16225

CASES = [
    Case("-Z from ORTEX", ["ortex", "a.zip"], env={"ORTEX": "-Z"},
         stderr=Z_LATE + EXTRACTOR_USAGE, rc=10),
    Case("ORTEX words are parsed: -h", ["ortex", "a.zip"], env={"ORTEX": "-h"},
         stdout=EXTRACTOR_USAGE, rc=0),
    Case("bare ortex with ORTEX words: usage, 0", ["ortex"], env={"ORTEX": "-q"},
         stdout=EXTRACTOR_USAGE, rc=0),
    Case("bare ortex with a bad ORTEX word: usage error", ["ortex"], env={"ORTEX": "-Q"},
         stderr=EXTRACTOR_USAGE, rc=10),
    Case("command line after the environment", ["ortex", "-v"], env={"ORTEX": "-qqqq"},
         stdout="100\n", rc=0),
    Case("command line negation wins", ["ortex", "-v", "----q"], env={"ORTEX": "-qqqq"},
         stdout=version_report({"ORTEX": "-qqqq"}), rc=0),
    Case("blank ORTEX falls to ORTEXOPT", ["ortex", "-v"],
         env={"ORTEX": " \t ", "ORTEXOPT": "-qqqq"}, stdout="100\n", rc=0),
    Case("ORTEXOPT ignored when ORTEX has words", ["ortex", "-v"],
         env={"ORTEX": "-q", "ORTEXOPT": "-qqqq"},
         stdout=version_report({"ORTEX": "-q", "ORTEXOPT": "-qqqq"}), rc=0),
    Case("quoted words", ["ortex", "-v"], env={"ORTEX": '-q "-qq" -q'}, stdout="100\n", rc=0),
    Case("unbalanced quote runs to the end", ["ortex", "-v"], env={"ORTEX": '"-qqqq'},
         stdout="100\n", rc=0),
    Case("closing quote ends a word", ["ortex", "-v"], env={"ORTEX": '"-qq"-qq'},
         stdout="100\n", rc=0),
    Case("a blank inside quotes is one word", ["ortex", LONG],
         env={"ORTEX": '-q "a b" ""'}, stderr=too_long(4), rc=10),
    Case("an over-long environment word", ["ortex", "a.zip"],
         env={"ORTEX": "-q " + LONG}, stderr=too_long(2), rc=10),
    Case("-P from the environment takes a command-line word", ["ortex", "a.zip"],
         env={"ORTEX": "-P"}, stderr=EXTRACTOR_USAGE, rc=10),
    Case("-P without value from the environment", ["ortex", "-q", "a.zip"],
         env={"ORTEX": "-P"},
         stderr="error:  must give decryption password with -P option\n", rc=10),
    Case("-d from the environment meets -d on the command line", ["ortex", "-d", "y", "a.zip"],
         env={"ORTEX": '-d "my dir"'},
         stderr="error:  -d option used more than once (only one exdir allowed)\n", rc=10),

    Case("ortview reads ORTVIEW", ["ortview", "a.zip"], env={"ORTVIEW": "-q"},
         stderr=ORTVIEW_USAGE, rc=10),
    Case("ortview reads ORTVIEWOPT", ["ortview", "a.zip"], env={"ORTVIEWOPT": "-q"},
         stderr=ORTVIEW_USAGE, rc=10),
    Case("ortview ignores ORTEX", ["ortview"], env={"ORTEX": "-Q"}, stdout=ORTVIEW_USAGE, rc=0),
    Case("ortex ignores ORTVIEW", ["ortex"], env={"ORTVIEW": "-Q"}, stdout=EXTRACTOR_USAGE,
         rc=0),
    Case("ortex -Z reads ORTVIEW", ["ortex", "-Z", "a.zip"], env={"ORTVIEW": "-Q"},
         stderr=ORTVIEW_USAGE, rc=10),
]
