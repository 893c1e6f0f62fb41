# Existing files: the replace question answered on standard input (y, n,
# A, N, r with a new name, an empty line, end of input), -n, -o, -u, -f and
# -B, and the time comparison with its two-second rounding, exact with an
# extended timestamp, to 100 ns with an NTFS block, and the DOS stamp read
# by the zone's rules for its date.
import os

from cli_support import Case, Contains
from extract_archives import (WHEN_UNIX, archive, both, file_is, local_instant, member, missing,
                              ntfs_block, ut_block)

PROMPT = "replace out/%s? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
EOF_TEXT = " NULL\n(EOF or read error, treating as \"[N]one\" ...)\n"

ONE = archive(member("f.txt", "new"))
G_ONLY = archive(member("g.txt", "new"))
TWO = archive(member("f.txt", "new"), member("g.txt", "new"))


def existing(*names, mtime=1000000000):
    """Setup: out/NAME holding "old" with the given time."""
    def setup(scratch):
        os.makedirs(os.path.join(scratch, "out"), exist_ok=True)
        for name in names:
            path = os.path.join(scratch, "out", name)
            with open(path, "w") as f:
                f.write("old")
            os.utime(path, (mtime, mtime))
    return setup


def existing_ns(name, mtime_ns):
    """Setup: out/NAME holding "old" with a time in nanoseconds."""
    def setup(scratch):
        os.makedirs(os.path.join(scratch, "out"), exist_ok=True)
        path = os.path.join(scratch, "out", name)
        with open(path, "w") as f:
            f.write("old")
        os.utime(path, ns=(mtime_ns, mtime_ns))
    return setup


def existing_at(zone, when, seconds_after):
    """Setup: out/f.txt holding "old", dated seconds_after the instant at
    which the clocks of zone read when."""
    def setup(scratch):
        existing("f.txt", mtime=local_instant(zone, when) + seconds_after)(scratch)
    return setup


# An NTFS time (odd seconds, to 100 ns) whose DOS stamp is rounded up.
T_NTFS_NS = 1600000001987654300
NTFS_ONE = archive(member("f.txt", "new", mtime="2020-09-13 12:26:42", local_extra=ntfs_block(T_NTFS_NS)))
# A winter stamp in Dublin, whose winter is flagged as daylight saving.
DUBLIN_WINTER = "2020-01-15 12:00:00"


def prompt_case(name, answers, check, stderr, rc=0, archive_file=ONE, names=("f.txt",), args=()):
    return Case(name, ["ortex", *args, "-d", "out", "archive.zip"], files={"archive.zip": archive_file},
                setup=existing(*names), stdin=answers, stdout=None, stderr=stderr, rc=rc, check=check)


CASES = [
    prompt_case("answer y replaces", "y\n", file_is("out/f.txt", "new"), PROMPT % "f.txt"),
    prompt_case("answer Y replaces", "Y\n", file_is("out/f.txt", "new"), PROMPT % "f.txt"),
    prompt_case("answer n keeps", "n\n", file_is("out/f.txt", "old"), PROMPT % "f.txt"),
    prompt_case("answer A replaces all", "A\n", both(file_is("out/f.txt", "new"), file_is("out/g.txt", "new")),
                PROMPT % "f.txt", archive_file=TWO, names=("f.txt", "g.txt")),
    prompt_case("answer N keeps all", "N\n", both(file_is("out/f.txt", "old"), file_is("out/g.txt", "old")),
                PROMPT % "f.txt", archive_file=TWO, names=("f.txt", "g.txt")),
    prompt_case("answer n asks again for the next", "n\ny\n",
                both(file_is("out/f.txt", "old"), file_is("out/g.txt", "new")),
                PROMPT % "f.txt" + PROMPT % "g.txt", archive_file=TWO, names=("f.txt", "g.txt")),
    prompt_case("answer all is invalid", "all\nn\n", file_is("out/f.txt", "old"),
                PROMPT % "f.txt" + "error:  invalid response [all]\n" + PROMPT % "f.txt"),
    prompt_case("an empty line is invalid", "\ny\n", file_is("out/f.txt", "new"),
                PROMPT % "f.txt" + "error:  invalid response [{ENTER}]\n" + PROMPT % "f.txt"),
    prompt_case("end of input answers none", "", both(file_is("out/f.txt", "old"), file_is("out/g.txt", "old")),
                PROMPT % "f.txt" + EOF_TEXT, rc=1, archive_file=TWO, names=("f.txt", "g.txt")),
    prompt_case("rename", "r\nother.txt\n", both(file_is("out/f.txt", "old"), file_is("out/other.txt", "new")),
                PROMPT % "f.txt" + "new name: "),
    prompt_case("rename into a new directory", "r\nsub/other.txt\n", file_is("out/sub/other.txt", "new"),
                PROMPT % "f.txt" + "new name: "),
    prompt_case("rename to another existing file asks again", "r\ng.txt\ny\n",
                both(file_is("out/f.txt", "old"), file_is("out/g.txt", "new")),
                PROMPT % "f.txt" + "new name: " + PROMPT % "g.txt", names=("f.txt", "g.txt")),
    prompt_case("rename after empty names", "r\n\n\nother.txt\n", file_is("out/other.txt", "new"),
                PROMPT % "f.txt" + "new name: new name: new name: "),
    prompt_case("rename at end of input", "r\n", file_is("out/f.txt", "old"),
                PROMPT % "f.txt" + "new name: " + EOF_TEXT, rc=1),
    prompt_case("rename with freshen still extracts", "r\nfresh.txt\n", file_is("out/fresh.txt", "new"),
                PROMPT % "f.txt" + "new name: ", args=("-f",)),
    Case("-n never asks", ["ortex", "-n", "-d", "out", "archive.zip"], files={"archive.zip": ONE},
         setup=existing("f.txt"), stdout=None, stderr="", rc=0, check=file_is("out/f.txt", "old")),
    Case("-o replaces a newer file", ["ortex", "-o", "-d", "out", "archive.zip"], files={"archive.zip": ONE},
         setup=existing("f.txt", mtime=2000000000), stdout=None, stderr="", rc=0,
         check=file_is("out/f.txt", "new")),
    Case("-u skips a file of the same time", ["ortex", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt", mtime=WHEN_UNIX), stdout=None, stderr="", rc=0,
         check=file_is("out/f.txt", "old")),
    # DOS times have two-second steps: a file one second older than the
    # (even) DOS stamp rounds up to the same time.
    Case("-u rounds the existing time up to even seconds", ["ortex", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt", mtime=WHEN_UNIX - 1), stdout=None, stderr="",
         rc=0, check=file_is("out/f.txt", "old")),
    Case("-u asks about an older file", ["ortex", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt", mtime=WHEN_UNIX - 2), stdin="y\n", stdout=None,
         stderr=PROMPT % "f.txt", rc=0, check=file_is("out/f.txt", "new")),
    Case("-u extracts a missing file", ["ortex", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": TWO}, setup=existing("f.txt", mtime=WHEN_UNIX), stdout=None, stderr="", rc=0,
         check=both(file_is("out/f.txt", "old"), file_is("out/g.txt", "new"))),
    Case("-f skips a missing file", ["ortex", "-f", "-d", "out", "archive.zip"],
         files={"archive.zip": TWO}, setup=existing("f.txt"), stdin="y\n", stdout=None,
         stderr=PROMPT % "f.txt", rc=0, check=both(file_is("out/f.txt", "new"), missing("out/g.txt"))),
    Case("-f -o replaces an older file", ["ortex", "-f", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt"), stdout=None, stderr="", rc=0,
         check=file_is("out/f.txt", "new")),
    Case("-B keeps a backup without asking", ["ortex", "-B", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt", mtime=2000000000), stdout=None, stderr="", rc=0,
         check=both(file_is("out/f.txt", "new"), file_is("out/f.txt~", "old"))),
    Case("-B -u skips a newer file", ["ortex", "-B", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": ONE}, setup=existing("f.txt", mtime=2000000000), stdout=None, stderr="", rc=0,
         check=both(file_is("out/f.txt", "old"), missing("out/f.txt~"))),
    Case("the extended timestamp is compared exactly", ["ortex", "-u", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "new", local_extra=ut_block(WHEN_UNIX + 1)))},
         setup=existing("f.txt", mtime=WHEN_UNIX), stdin="n\n", stdout=None, stderr=PROMPT % "f.txt", rc=0,
         check=file_is("out/f.txt", "old")),
    Case("-f replaces a file 100 ns older than the NTFS time", ["ortex", "-f", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": NTFS_ONE}, setup=existing_ns("f.txt", T_NTFS_NS - 100), stdout=None, stderr="",
         rc=0, check=file_is("out/f.txt", "new")),
    Case("-u skips a file of the NTFS time to the nanosecond", ["ortex", "-u", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": NTFS_ONE}, setup=existing_ns("f.txt", T_NTFS_NS), stdout=None, stderr="",
         rc=0, check=file_is("out/f.txt", "old")),
    Case("-f compares a DOS stamp by the zone's rules for its date",
         ["ortex", "-f", "-o", "-d", "out", "archive.zip"], env={"TZ": "Europe/Dublin"},
         files={"archive.zip": archive(member("f.txt", "new", mtime=DUBLIN_WINTER))},
         setup=existing_at("Europe/Dublin", DUBLIN_WINTER, -3600), stdout=None, stderr="", rc=0,
         check=file_is("out/f.txt", "new")),
    Case("-u skips a file of the DOS stamp's time in its zone",
         ["ortex", "-u", "-o", "-d", "out", "archive.zip"], env={"TZ": "Europe/Dublin"},
         files={"archive.zip": archive(member("f.txt", "new", mtime=DUBLIN_WINTER))},
         setup=existing_at("Europe/Dublin", DUBLIN_WINTER, 0), stdout=None, stderr="", rc=0,
         check=file_is("out/f.txt", "old")),
    Case("a link at the path is named before the question",
         ["ortex", "-d", "out", "archive.zip"], files={"archive.zip": ONE, "real.txt": "real"},
         setup=lambda s: (os.makedirs(os.path.join(s, "out")),
                          os.symlink("../real.txt", os.path.join(s, "out", "f.txt"))),
         stdin="y\n", stdout=Contains("out/f.txt exists and is a symbolic link.\n"), stderr=PROMPT % "f.txt",
         rc=0, check=both(file_is("out/f.txt", "new"), file_is("real.txt", "real"))),
    Case("a dangling link at the path",
         ["ortex", "-n", "-d", "out", "archive.zip"], files={"archive.zip": ONE},
         setup=lambda s: (os.makedirs(os.path.join(s, "out")),
                          os.symlink("gone", os.path.join(s, "out", "f.txt"))),
         stdout=Contains("out/f.txt exists and is a symbolic link with no real file.\n"), stderr="", rc=0,
         check=lambda s, r: [] if os.path.islink(os.path.join(s, "out/f.txt")) else ["link replaced"]),
    # The answers "A" and end of input hold for the later archives of the
    # run as well: one question only.
    Case("answer A holds for the next archive", ["ortex", "-d", "out", "*.zip"],
         files={"archive.zip": ONE, "other.zip": G_ONLY}, setup=existing("f.txt", "g.txt"), stdin="A\n",
         stdout=None, stderr=Contains("2 archives were successfully processed.\n"), rc=0,
         check=both(file_is("out/f.txt", "new"), file_is("out/g.txt", "new"),
                    lambda s, r: [] if r.stderr.count(b"replace ") == 1 else ["asked more than once"])),
    Case("end of input holds for the next archive", ["ortex", "-d", "out", "*.zip"],
         files={"archive.zip": ONE, "other.zip": G_ONLY}, setup=existing("f.txt", "g.txt"), stdin="",
         stdout=None, stderr=Contains(EOF_TEXT), rc=1,
         check=both(file_is("out/f.txt", "old"), file_is("out/g.txt", "old"),
                    lambda s, r: [] if r.stderr.count(b"replace ") == 1 else ["asked more than once"])),
]
