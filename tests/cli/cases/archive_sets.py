# Archives in several parts: split sets from 7zz (name.zip.001, ...) and
# spanned sets (name.z01 ... name.zip) from tests/cli/spanned_zip.py.  A
# whole set lists, tests and extracts as the same archive in one file
# does, given any of its parts; a part missing, short, out of order or
# reached through a link is handled without guessing.
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import (Case, Contains, Regex, base_environment, binary_path,  # noqa: E402
                         files_are, run_program)
from extract_archives import both  # noqa: E402
from spanned_zip import spanned_parts  # noqa: E402

_rng = random.Random(7)
CONTENTS = {
    "text.txt": b"".join(b"line %d of the text\n" % i for i in range(6000)),
    "noise.bin": bytes(_rng.getrandbits(8) for _ in range(80000)),
    "sub/table.txt": bytes(range(256)) * 300,
    "sub/empty": b"",
}
NAMES = ["text.txt", "noise.bin", "sub/table.txt", "sub/empty"]


# ---- Split sets (7zz -v) ----

def split_set(scratch):
    """whole.zip and its split copy in four parts, set.zip.001 to .004."""
    src = os.path.join(scratch, "in")
    for name, data in CONTENTS.items():
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    for argv in (["7zz", "a", "-tzip", "-mx=1", "../whole.zip"] + NAMES,
                 ["7zz", "a", "-tzip", "-mx=1", "-v30k", "../set.zip"] + NAMES):
        subprocess.run(argv, cwd=src, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(src)


def split_part_count(scratch):
    return len([n for n in os.listdir(scratch) if n.startswith("set.zip.")])


def with_split_set(change=None):
    def setup(scratch):
        split_set(scratch)
        if change:
            change(scratch)
    return setup


def remove(name):
    return lambda scratch: os.remove(os.path.join(scratch, name))


def cut(name, length):
    def change(scratch):
        path = os.path.join(scratch, name)
        with open(path, "r+b") as f:
            f.truncate(length)
    return change


def like_whole(mode, part):
    """ortex <mode> set.zip.NNN gives what ortex <mode> whole.zip gives."""
    def check(scratch, result):
        theirs = run_program(["ortex", mode, "whole.zip"], scratch)
        ours = result.stdout.replace(part.encode(), b"whole.zip")
        if ours != theirs.stdout or result.returncode != theirs.returncode:
            return ["output differs from whole.zip's:\n%r\n%r" % (result.stdout, theirs.stdout)]
        return []
    return check


def extracted_inputs(out):
    return files_are({os.path.join(out, n): d for n, d in CONTENTS.items()})


def part_count_is(n):
    def check(scratch, result):
        count = split_part_count(scratch)
        return [] if count == n else [f"{count} parts were made, not {n}"]
    return check


NOT_FOUND = ("  End-of-central-directory signature not found.  Either this file is not\n"
             "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
             "  latter case the central directory and zipfile comment will be found on\n"
             "  the last disk(s) of this archive.\n")

# Names of whole archives that end in digits without being parts: two
# digits, no dot before them, six digits.
NOT_PART_NAMES = ["two.01", "two.02", "nodot001", "nodot002", "six.000001", "six.000002"]


def whole_copies(names):
    def setup(scratch):
        split_set(scratch)
        for n in os.listdir(scratch):
            if n.startswith("set.zip."):
                os.remove(os.path.join(scratch, n))
        for n in names:
            shutil.copy(os.path.join(scratch, "whole.zip"), os.path.join(scratch, n))
        os.remove(os.path.join(scratch, "whole.zip"))
    return setup


SPLIT_CASES = [
    Case("split: -t of the first part tests the whole set",
         ["ortex", "-t", "set.zip.001"], setup=split_set, stdout=None,
         check=both(part_count_is(4), like_whole("-t", "set.zip.001"))),
    Case("split: -v of a middle part lists the whole set",
         ["ortex", "-v", "set.zip.002"], setup=split_set, stdout=None,
         check=like_whole("-v", "set.zip.002")),
    Case("split: extraction given the last part",
         ["ortex", "-q", "-d", "out", "set.zip.004"], setup=split_set,
         check=extracted_inputs("out")),
    Case("split: one member piped", ["ortex", "-p", "set.zip.001", "sub/table.txt"],
         setup=split_set, stdout=CONTENTS["sub/table.txt"]),
    Case("split: a part missing between others is named",
         ["ortex", "-t", "set.zip.001"], setup=with_split_set(remove("set.zip.002")),
         stdout="Archive:  set.zip.001\n"
                "error [set.zip.001]:  part set.zip.002 of this multi-part archive is missing\n",
         rc=9),
    Case("split: the first part missing below the named one",
         ["ortex", "-l", "set.zip.003"], setup=with_split_set(remove("set.zip.001")),
         stdout="Archive:  set.zip.003\n",
         stderr="error [set.zip.003]:  part set.zip.001 of this multi-part archive is missing\n",
         rc=9),
    Case("split: a short part before the last is named",
         ["ortex", "-t", "set.zip.001"], setup=with_split_set(cut("set.zip.002", 5000)),
         stdout="Archive:  set.zip.001\n"
                "error [set.zip.001]:  part set.zip.002 of this multi-part archive is short "
                "(5000 bytes,\n  30720 expected)\n",
         rc=9),
    Case("split: without its last part the set has no end",
         ["ortex", "-t", "set.zip.001"], setup=with_split_set(remove("set.zip.004")),
         stdout="Archive:  set.zip.001\n" + NOT_FOUND
                + "  (the last part found is set.zip.003: a later part may be missing)\n"
                "ortex:  cannot find zipfile directory in one of set.zip.001 or\n"
                "        set.zip.001.zip, and cannot find set.zip.001.ZIP, period.\n",
         rc=9),
    Case("split: a lone .001 is an ordinary archive",
         ["ortex", "-tq", "one.zip.001"],
         setup=lambda s: (split_set(s), os.rename(os.path.join(s, "whole.zip"),
                                                  os.path.join(s, "one.zip.001"))),
         stdout="No errors detected in compressed data of one.zip.001.\n"),
    Case("split: a set with a missing part counts as an archive that failed",
         ["ortex", "-tq", "*.001"],
         setup=with_split_set(lambda s: (remove("set.zip.002")(s),
                                         os.rename(os.path.join(s, "whole.zip"),
                                                   os.path.join(s, "one.zip.001")))),
         stdout=Regex(r"\A(?:(?:No errors detected in compressed data of one\.zip\.001\.|"
                      r"error \[set\.zip\.001\]:  part set\.zip\.002 of this multi-part "
                      r"archive is missing)\n){2}\n"
                      r"1 archive was successfully processed\.\n1 archive had fatal errors\.\n\Z"),
         rc=9),
    Case("split: a part missing just before the last is named",
         ["ortex", "-t", "set.zip.001"], setup=with_split_set(remove("set.zip.003")),
         stdout="Archive:  set.zip.001\n"
                "error [set.zip.001]:  part set.zip.003 of this multi-part archive is missing\n",
         rc=9),
    Case("split: a part one byte short is named",
         ["ortex", "-t", "set.zip.001"], setup=with_split_set(cut("set.zip.002", 30719)),
         stdout="Archive:  set.zip.001\n"
                "error [set.zip.001]:  part set.zip.002 of this multi-part archive is short "
                "(30719 bytes,\n  30720 expected)\n",
         rc=9),
    Case("split: names that are no part numbers keep their archives apart",
         ["ortex", "-tq", "*"], setup=whole_copies(NOT_PART_NAMES), stdout=None,
         check=lambda s, r: [] if sorted(r.stdout.decode().split("\n")) == sorted(
             ["No errors detected in compressed data of %s." % n for n in NOT_PART_NAMES]
             + ["", "", "%d archives were successfully processed." % len(NOT_PART_NAMES)])
         else ["got %r" % r.stdout]),
]


# ---- Spanned sets ----

SPANNED_MEMBERS = [("text.txt", CONTENTS["text.txt"]),
                   ("noise.bin", CONTENTS["noise.bin"], 0),
                   ("sub/table.txt", CONTENTS["sub/table.txt"]),
                   ("sub/empty", b"", 0)]
DISK = 25000
PARTS = spanned_parts(SPANNED_MEMBERS, DISK)  # set.z01, set.z02, set.z03, set.zip


def parts(rename=None, drop=(), swap=None, link=None):
    """The spanned set's files, changed: parts renamed ({old: new}), left
    out, two parts' contents swapped, one part a symbolic link to a copy
    elsewhere."""
    files = dict(PARTS)
    for old, new in (rename or {}).items():
        files[new] = files.pop(old)
    for name in drop:
        del files[name]
    if swap:
        a, b = swap
        files[a], files[b] = files[b], files[a]
    if link:
        data = files.pop(link)

        def make_link(path, data=data):
            target = os.path.join(os.path.dirname(path), "elsewhere", "part")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            os.symlink(target, path)
        files[link] = make_link
    return files


def seven_zip_reads_it(scratch, result):
    run = subprocess.run(["7zz", "t", "set.zip"], cwd=scratch, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    if run.returncode != 0 or b"Everything is Ok" not in run.stdout:
        return ["7zz does not read the set:\n" + run.stdout.decode(errors="replace")[-800:]]
    return []


def test_output(members):
    return ("Archive:  set.zip\n" + "".join("    testing: %-22s   OK\n" % m[0] for m in members)
            + "No errors detected in compressed data of set.zip.\n")


SPANNED_TEST = test_output(SPANNED_MEMBERS)
# Members that, with the directory, fit in the first read block of the set.
SMALL_MEMBERS = [("a.txt", b"alpha\n" * 50), ("b.txt", b"beta\n" * 30, 0)]

COMMENT = b"".join(b"comment line %04d\n" % i for i in range(600))
# One stored member per disk or so, on far more disks than stay open.
MANY_MEMBERS = [("m%02d.txt" % i, b"member %d\n" % i * 40, 0) for i in range(80)]


def claims_later_disk(scratch):
    """claims.zip: an ordinary one-file archive whose end record calls
    its disk the second."""
    with zipfile.ZipFile(os.path.join(scratch, "claims.zip"), "w") as z:
        z.writestr("a.txt", b"a\n" * 100, zipfile.ZIP_DEFLATED)
    with open(os.path.join(scratch, "claims.zip"), "r+b") as f:
        data = f.read()
        f.seek(data.rindex(b"PK\x05\x06") + 4)
        f.write(struct.pack("<H", 1))


def locator_disk(files, disk):
    """files with the Zip64 locator on the last disk naming disk as the
    one holding the Zip64 end record."""
    files = dict(files)
    last = bytearray(files["set.zip"])
    at = last.rindex(b"PK\x06\x07")
    last[at + 4:at + 8] = struct.pack("<I", disk)
    files["set.zip"] = bytes(last)
    return files


SPANNED_CASES = [
    Case("spanned: the writer's set has several disks and 7zz reads it",
         ["ortex", "-t", "set.zip"], files=parts(), stdout=SPANNED_TEST,
         check=both(seven_zip_reads_it,
                    lambda s, r: [] if len(PARTS) == 4 else [f"{len(PARTS)} parts"])),
    Case("spanned: extraction", ["ortex", "-q", "-d", "out", "set.zip"], files=parts(),
         check=extracted_inputs("out")),
    Case("spanned: a member whose data run across two disks, piped",
         ["ortex", "-p", "set.zip", "noise.bin"], files=parts(), stdout=CONTENTS["noise.bin"]),
    Case("spanned: upper-case suffixes", ["ortex", "-tq", "set.zip"],
         files=parts(rename={"set.z01": "set.Z01", "set.z03": "set.Z03"}),
         stdout="No errors detected in compressed data of set.zip.\n"),
    Case("spanned: a part that is a link", ["ortex", "-tq", "set.zip"],
         files=parts(link="set.z02"),
         stdout="No errors detected in compressed data of set.zip.\n"),
    Case("spanned: the listing is the one-file listing",
         ["ortex", "-l", "set.zip"], files=parts(),
         stdout=Regex(r"(?s)Archive:  set\.zip\n.*text\.txt\n.*noise\.bin\n.*sub/table\.txt\n"
                      r".*sub/empty\n-+ +-+\n +%d +4 files\n$" % sum(map(len, CONTENTS.values())))),
    Case("spanned: Ortview names each entry's own disk",
         ["ortview", "-v", "set.zip"], files=parts(),
         stdout=Regex(r"(?s)This zipfile constitutes disk 4 of a multi-part archive\..*"
                      r"disk number on which file begins: +disk 1\n.*"
                      r"disk number on which file begins: +disk 4\n")
         ),
    Case("spanned: a part missing in the middle is named",
         ["ortex", "-t", "set.zip"], files=parts(drop=["set.z02"]),
         stdout="Archive:  set.zip\n"
                "error [set.zip]:  part set.z02 of this multi-part archive is missing\n", rc=9),
    Case("spanned: a lone last part names the first part",
         ["ortex", "-t", "set.zip"], files=parts(drop=["set.z01", "set.z02", "set.z03"]),
         stdout="Archive:  set.zip\n"
                "error [set.zip]:  part set.z01 of this multi-part archive is missing\n", rc=9),
    Case("spanned: a lone last part, quietly, in Ortview",
         ["ortview", "-1", "set.zip"], files=parts(drop=["set.z01", "set.z02", "set.z03"]),
         stdout="",
         stderr="error [set.zip]:  part set.z01 of this multi-part archive is missing\n", rc=9),
    Case("spanned: parts out of order fail their members, nothing is guessed",
         ["ortex", "-tq", "set.zip"], files=parts(swap=("set.z01", "set.z02")),
         stdout="file #1:  bad zipfile offset (local header sig):  4\n"
                "file #2:  bad zipfile offset (local header sig):  15394\n"
                "At least one error was detected in set.zip.\n", rc=2),
    Case("spanned: a set joined into one file keeps the joined-set warning",
         ["ortex", "-tq", "joined.zip"],
         files={"joined.zip": b"".join(PARTS[n] for n in ("set.z01", "set.z02", "set.z03",
                                                          "set.zip"))},
         stdout=Contains("warning [joined.zip]:  zipfile claims to be last disk of a multi-part "
                         "archive;\n"), rc=None),
    Case("spanned: two disks, the second holding the end record alone",
         ["ortex", "-t", "set.zip"], files=spanned_parts(SMALL_MEMBERS, 10**6, end_alone=True),
         stdout=test_output(SMALL_MEMBERS),
         check=lambda s, r: [] if sorted(os.listdir(s)) == ["set.z01", "set.zip"] else
         ["parts: %r" % os.listdir(s)]),
    Case("spanned: Zip64 end records, the number of disks in the locator only",
         ["ortex", "-t", "set.zip"], files=spanned_parts(SPANNED_MEMBERS, DISK, zip64=True),
         stdout=SPANNED_TEST, check=seven_zip_reads_it),
    Case("spanned: a Zip64 locator naming a disk the set lacks is fatal",
         ["ortex", "-t", "set.zip"],
         files=locator_disk(spanned_parts(SPANNED_MEMBERS, DISK, zip64=True), 9),
         stdout="Archive:  set.zip\n"
                "fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
                "  This zipfile is corrupt.\n"
                "ortex:  cannot find zipfile directory in one of set.zip or\n"
                "        set.zip.zip, and cannot find set.zip.ZIP, period.\n", rc=9),
    Case("spanned: an archive comment longer than a read block, on the last disk",
         ["ortex", "-z", "set.zip"], files=spanned_parts(SPANNED_MEMBERS, DISK, comment=COMMENT),
         stdout=b"Archive:  set.zip\n" + COMMENT),
    Case("spanned: a central header naming a disk the set lacks fails that member",
         ["ortex", "-tq", "set.zip"],
         files=spanned_parts(SPANNED_MEMBERS, DISK, disk_of={"noise.bin": 4}),
         stdout=Regex(r"\Afile #2:  bad zipfile offset \(lseek\):  \d+\n"
                      r"At least one error was detected in set\.zip\.\n\Z"), rc=3),
    Case("spanned: more parts than are kept open at once",
         ["ortex", "-q", "-d", "out", "set.zip"], files=spanned_parts(MANY_MEMBERS, 400),
         check=both(files_are({os.path.join("out", m[0]): m[1] for m in MANY_MEMBERS}),
                    lambda s, r: [] if len(os.listdir(s)) > 90 else ["too few parts"])),
    Case("spanned: an archive beginning with a member that claims a later disk is taken as joined",
         ["ortex", "-t", "claims.zip"], setup=claims_later_disk,
         stdout="Archive:  claims.zip\n"
                "warning [claims.zip]:  zipfile claims to be last disk of a multi-part archive;\n"
                "  attempting to process anyway, assuming all parts have been concatenated\n"
                "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
                "  doesn't exist yet (coming soon).\n"
                "    testing: a.txt                    OK\n"
                "No errors detected in compressed data of claims.zip.\n", rc=1),
]


# ---- Sets that lie ----

def entry_on_missing_disk(scratch):
    """The spanned set, its first entry's disk number (offset 0) naming a
    disk the set does not have."""
    for name, data in PARTS.items():
        data = bytearray(data)
        if name == "set.zip":
            at = data.index(b"PK\x01\x02")
            struct.pack_into("<H", data, at + 34, 9)
            struct.pack_into("<I", data, at + 42, 0)
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)


def many_small_parts(scratch):
    """whole.zip (300 members) and the same split into 2,000 parts of
    100 bytes, many.zip.0001 on."""
    rng = random.Random(3)
    path = os.path.join(scratch, "whole.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(300):
            z.writestr("f%03d.txt" % i, bytes(rng.choice(b"abc \n") for _ in range(600)))
    with open(path, "rb") as f:
        data = f.read()
    for k in range(0, len(data), 100):
        with open(os.path.join(scratch, "many.zip.%04d" % (k // 100 + 1)), "wb") as f:
            f.write(data[k:k + 100])


def with_descriptor_limit(limit, reference):
    """The run gives what `ortex -tq reference` gives, and so does the
    same run allowed only limit descriptors."""
    def check(scratch, result):
        problems = []
        theirs = run_program(["ortex", "-tq", reference], scratch)
        if result.stdout.replace(b"many.zip.0001", reference.encode()) != theirs.stdout:
            problems.append("output differs from %s's:\n%r" % (reference, result.stdout))

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        limited = subprocess.run([binary_path(), "-tq", "many.zip.0001"], cwd=scratch,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 preexec_fn=few_descriptors, env=base_environment(), timeout=60)
        if limited.stdout != result.stdout or limited.returncode != 0:
            problems.append("with %d descriptors: %r" % (limit, limited.stdout))
        return problems
    return check


def fifo_part(scratch):
    split_set(scratch)
    os.remove(os.path.join(scratch, "set.zip.002"))
    os.mkfifo(os.path.join(scratch, "set.zip.002"))


JOINED = b"".join(PARTS[n] for n in ("set.z01", "set.z02", "set.z03", "set.zip"))

def directory_on_missing_disk():
    """The spanned set, its end record naming disk 8 (of 4) as the
    directory's first."""
    files = dict(PARTS)
    end = bytearray(files["set.zip"])
    at = end.rfind(b"PK\x05\x06")
    end[at + 6:at + 8] = (7).to_bytes(2, "little")
    files["set.zip"] = bytes(end)
    return files


LYING_CASES = [
    Case("spanned: an entry on a disk the set lacks is a bad offset; the others go on",
         ["ortex", "-t", "set.zip"], setup=entry_on_missing_disk,
         stdout=Regex(r"\AArchive:  set\.zip\nfile #1:  bad zipfile offset \(lseek\):  \d+\n"
                      + "".join(r"    testing: %s +OK\n" % re.escape(m[0])
                                for m in SPANNED_MEMBERS[1:])
                      + r"At least one error was detected in set\.zip\.\n\Z"), rc=3),
    Case("spanned: a set joined into one stream is read as such, no part looked for beside it",
         ["ortex", "-t", "/dev/stdin"], stdin=JOINED,
         stdout="Archive:  /dev/stdin\n"
                + "".join("    testing: %-22s   OK\n" % m[0] for m in SPANNED_MEMBERS)
                + "warning [/dev/stdin]:  zipfile claims to be last disk of a multi-part archive;\n"
                  "  attempting to process anyway, assuming all parts have been concatenated\n"
                  "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
                  "  doesn't exist yet (coming soon).\n"
                  "warning [/dev/stdin]:  %d extra bytes at beginning or within zipfile\n"
                  "  (attempting to process anyway)\n"
                  "At least one warning-error was detected in /dev/stdin.\n" % (3 * DISK),
         rc=1),
    Case("split: 2,000 parts read with fewer descriptors than the set keeps open",
         ["ortex", "-tq", "many.zip.0001"], setup=many_small_parts, stdout=None,
         check=with_descriptor_limit(12, "whole.zip")),
    Case("spanned: an end record whose directory starts on a disk the set lacks is no overlap",
         ["ortex", "-t", "set.zip"], files=directory_on_missing_disk(),
         stdout=Contains("error [set.zip]:  missing "), rc=2),
    Case("split: a part that is a FIFO is missing, and is never waited for",
         ["ortex", "-t", "set.zip.001"], setup=fifo_part,
         stdout="Archive:  set.zip.001\n"
                "error [set.zip.001]:  part set.zip.002 of this multi-part archive is missing\n",
         rc=9),
]

CASES = SPLIT_CASES + SPANNED_CASES + LYING_CASES
