# The version report of "-v" without an archive.
import subprocess

from cli_support import Case, Contains
from texts import version_report


def _have_locale(name):
    try:
        out = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=False).stdout.decode()
    except OSError:
        return False
    wanted = name.lower().replace("-", "")
    return any(line.strip().lower().replace("-", "") == wanted for line in out.splitlines())


LONG_VALUE = "".join(chr(ord("a") + i % 26) for i in range(2000))

CASES = [
    Case("-v: the report", ["ortex", "-v"], stdout=version_report(), rc=0),
    Case("-ll: the report", ["ortex", "-ll"], stdout=version_report(), rc=0),
    Case("-qqqv: still the whole report", ["ortex", "-qqqv"], stdout=version_report(), rc=0),
    Case("-qqqqv: the integer only", ["ortex", "-qqqqv"], stdout="100\n", rc=0),
    Case("-v -qqqq: the integer only", ["ortex", "-v", "-qqqq"], stdout="100\n", rc=0),
    Case("ORTEX shown in the environment block", ["ortex", "-v"],
         env={"ORTEX": "-q"},
         stdout=version_report({"ORTEX": "-q"}), rc=0),
    Case("all four variables shown", ["ortex", "-v"],
         env={"ORTEX": "-q", "ORTEXOPT": "-a", "ORTVIEW": "-h", "ORTVIEWOPT": "-2"},
         stdout=version_report({"ORTEX": "-q", "ORTEXOPT": "-a", "ORTVIEW": "-h",
                                "ORTVIEWOPT": "-2"}), rc=0),
    Case("an empty variable is [none]", ["ortex", "-v"], env={"ORTEXOPT": ""},
         stdout=version_report(), rc=0),
    # A -P password in the variables is never shown, nor is its length.
    Case("-P value in its own word is hidden", ["ortex", "-v"],
         env={"ORTEX": "-q -P secret -a"},
         stdout=version_report({"ORTEX": "-q -P **** -a"}), rc=0),
    Case("-P value in the same word is hidden", ["ortex", "-v"],
         env={"ORTEXOPT": "-aPsecret"},
         stdout=version_report({"ORTEXOPT": "-aP****"}), rc=0),
    Case("quoted -P value is hidden whole; -d values are not", ["ortex", "-v"],
         env={"ORTVIEW": '-P "my pass" -dPlace'},
         stdout=version_report({"ORTVIEW": '-P **** -dPlace'}), rc=0),
    Case("-P inside a quoted word is hidden", ["ortex", "-v"],
         env={"ORTEX": '"-qPsecret" "-P" "two words" -q'},
         stdout=version_report({"ORTEX": '"-qP****" "-P" **** -q'}), rc=0),
    Case("a short -P value shows the same four asterisks", ["ortex", "-v"],
         env={"ORTEXOPT": "-P ab"},
         stdout=version_report({"ORTEXOPT": "-P ****"}), rc=0),
    Case("values cut at 1024 characters", ["ortex", "-v"], env={"ORTVIEW": LONG_VALUE},
         stdout=version_report({"ORTVIEW": LONG_VALUE[:1024]}), rc=0),

    # The long word, as the whole first argument only.
    Case("--version: the report", ["ortex", "--version"], stdout=version_report(), stderr="", rc=0),
    Case("ortview --version: the report", ["ortview", "--version"], stdout=version_report(),
         stderr="", rc=0),
    Case("--version before other words: the report", ["ortex", "--version", "a.zip"],
         stdout=version_report(), stderr="", rc=0),
    # Options from the environment do not turn it into the integer.
    Case("--version with -qqqq in the environment: the whole report", ["ortex", "--version"],
         env={"ORTEX": "-qqqq"}, stdout=version_report({"ORTEX": "-qqqq"}), rc=0),
    Case("--version after another word is option letters", ["ortex", "-q", "--version"],
         stdout="", stderr=Contains("caution:  both -n and -o specified; ignoring -o\n",
                                    "Usage: ortex "), rc=10),
    Case("--versions is option letters", ["ortex", "--versions"],
         stdout="", stderr=Contains("caution:  both -n and -o specified; ignoring -o\n",
                                    "Usage: ortex "), rc=10),
]

if _have_locale("C.UTF-8"):
    CASES.append(Case("UTF-8 locale named in the report", ["ortex", "-v"],
                      env={"LANG": "C.UTF-8"},
                      stdout=version_report(char_coding="UTF-8"), rc=0))
