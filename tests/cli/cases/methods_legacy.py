# Shrink, implode and bzip2 entries: the shared reference archives (members
# checked against the SHA-256 sums of their manifest), round trips of data
# generated here through zipforge's encoders in every variant, and bzip2
# archives written by 7zz, bsdtar and Python zipfile.
import hashlib
import os
import random
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import FIXTURES, Case  # noqa: E402
from legacy_streams import zipforge  # noqa: E402

SHARED = os.path.join(FIXTURES, "shared")


def manifest_members():
    """(archive, member, method, sha256) of the unencrypted shrink, implode
    and bzip2 members listed in the manifest."""
    rows = []
    with open(os.path.join(SHARED, "MANIFEST.md")) as f:
        for line in f:
            cells = [c.strip() for c in line.split("|")[1:-1]]
            if len(cells) != 8 or not cells[2][:2].strip().isdigit():
                continue
            method = int(cells[2].split()[0])
            if method in (1, 6, 12) and not int(cells[3], 16) & 1:
                rows.append((cells[0], cells[1], method, cells[7]))
    return rows


MEMBERS = manifest_members()
ARCHIVES = sorted({row[0] for row in MEMBERS})


def same_sha(expected):
    def check(scratch, result):
        got = hashlib.sha256(result.stdout).hexdigest()
        return [] if got == expected else [f"SHA-256 {got}, manifest {expected}"]
    return check


def testing_lines(archive):
    names = [row[1] for row in MEMBERS if row[0] == archive]
    return "".join("    testing: %-22s   OK\n" % n for n in names)


def fixture_file(archive):
    with open(os.path.join(SHARED, archive), "rb") as f:
        return f.read()


FIXTURE_CASES = [
    Case(f"reference archive {archive} tests clean", ["ortex", "-t", "a.zip"],
         files={"a.zip": fixture_file(archive)},
         stdout="Archive:  a.zip\n" + testing_lines(archive)
         + "No errors detected in compressed data of a.zip.\n")
    for archive in ARCHIVES
] + [
    Case(f"reference member {archive}:{member} matches its manifest sum",
         ["ortex", "-p", "a.zip", member], files={"a.zip": fixture_file(archive)},
         stdout=None, check=same_sha(sha))
    for archive, member, method, sha in MEMBERS
]

# ---- Round trips through zipforge's encoders ----

KINDS = [("text", 150000), ("binary", 70000), ("runs", 40000), ("dictedge", 30000),
         ("lzw", 90000), ("all256", 20000)]
INPUTS = {kind: zipforge.generate(kind, size, seed) for seed, (kind, size) in enumerate(KINDS)}


def forged(method, **options):
    def write(path):
        members = []
        for kind, data in INPUTS.items():
            if method == 1:
                payload, flags = zipforge.shrink(data, clear_every=options.get("clear", 0)), 0
            else:
                payload, flags = zipforge.implode(data, dict_kb=options["dict_kb"],
                                                  trees=options["trees"], chain=8)
            members.append(zipforge.Member(kind + ".dat", payload, method, data=data,
                                           flags=flags))
        with open(path, "wb") as f:
            f.write(zipforge.write_zip(members))
    return write


def extracted_inputs(scratch, result):
    problems = []
    for kind, data in INPUTS.items():
        path = os.path.join(scratch, "out", kind + ".dat")
        if not os.path.exists(path) or open(path, "rb").read() != data:
            problems.append(kind + ".dat not extracted intact")
    return problems


def piped_inputs(scratch, result):
    want = b"".join(INPUTS[kind] for kind, _ in KINDS)
    return [] if result.stdout == want else ["-p output differs from the inputs"]


VARIANTS = [("shrink", 1, {}), ("shrink, a clear every 300 codes", 1, {"clear": 300}),
            ("implode 4 KiB two trees", 6, {"dict_kb": 4, "trees": 2}),
            ("implode 4 KiB three trees", 6, {"dict_kb": 4, "trees": 3}),
            ("implode 8 KiB two trees", 6, {"dict_kb": 8, "trees": 2}),
            ("implode 8 KiB three trees", 6, {"dict_kb": 8, "trees": 3})]

ROUND_TRIPS = [
    Case(f"{label}: generated data extracted intact", ["ortex", "-qd", "out", "f.zip"],
         files={"f.zip": forged(method, **options)}, check=extracted_inputs, timeout=300)
    for label, method, options in VARIANTS
] + [
    Case(f"{label}: generated data through -p", ["ortex", "-p", "f.zip"],
         files={"f.zip": forged(method, **options)}, stdout=None, check=piped_inputs,
         timeout=300)
    for label, method, options in VARIANTS[:3]
]

# ---- Bzip2 archives of other writers ----

BZIP2_INPUTS = {"text.txt": b"bzip2 member line of text\n" * 9000,
                "random.bin": random.Random(3).randbytes(200000),
                "empty": b"",
                "runs.bin": b"".join(bytes([i % 7]) * (i * 13 % 900 + 1) for i in range(600))}


def tool_archive(*command):
    """An archive made by command (OUT is its path) from BZIP2_INPUTS."""
    def write(path):
        inputs = path + ".in"
        os.makedirs(inputs)
        for name, data in BZIP2_INPUTS.items():
            with open(os.path.join(inputs, name), "wb") as f:
                f.write(data)
        argv = [path if word == "OUT" else word for word in command]
        subprocess.run(argv + sorted(BZIP2_INPUTS), cwd=inputs, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(inputs)
    return write


def python_bzip2(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_BZIP2) as z:
        for name in sorted(BZIP2_INPUTS):
            z.writestr(name, BZIP2_INPUTS[name])


def bsdtar_writes_bzip2():
    try:
        return subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:compression=bzip2",
                               "-cf", "/dev/null", "/dev/null"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def all_bzip2_members(scratch, result):
    problems = []
    with zipfile.ZipFile(os.path.join(scratch, "b.zip")) as z:
        methods = {i.filename: i.compress_type for i in z.infolist()}
    for name, data in BZIP2_INPUTS.items():
        path = os.path.join(scratch, "out", name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            problems.append(name + " not extracted intact")
        # Incompressible data may be stored instead.
        if name in ("text.txt", "runs.bin") and methods.get(name) != 12:
            problems.append(f"{name} has method {methods.get(name)}, not bzip2")
    return problems


WRITERS = [("7zz", tool_archive("7zz", "a", "-tzip", "-mm=BZip2", "OUT")),
           ("Python zipfile", python_bzip2)]
if bsdtar_writes_bzip2():
    WRITERS.append(("bsdtar", tool_archive("bsdtar", "--format", "zip", "--options",
                                           "zip:compression=bzip2", "-cf", "OUT")))

BZIP2_CASES = [
    Case(f"bzip2 archive of {label} extracted intact", ["ortex", "-qd", "out", "b.zip"],
         files={"b.zip": writer}, check=all_bzip2_members)
    for label, writer in WRITERS
] + [
    Case(f"bzip2 archive of {label} tests clean", ["ortex", "-tq", "b.zip"],
         files={"b.zip": writer}, stdout="No errors detected in compressed data of b.zip.\n")
    for label, writer in WRITERS
]

# ---- Progress lines and text conversion ----

CRLF_TEXT = b"first line\r\nsecond line\r\n" * 4000


def text_archive(path):
    members = [zipforge.Member("s.txt", zipforge.shrink(CRLF_TEXT), 1, data=CRLF_TEXT),
               zipforge.Member("i.txt", zipforge.implode(CRLF_TEXT, 8, 3)[0], 6,
                               data=CRLF_TEXT, flags=6)]
    with open(path, "wb") as f:
        f.write(zipforge.write_zip(members))


def converted(scratch, result):
    want = CRLF_TEXT.replace(b"\r\n", b"\n")
    problems = []
    for name in ("s.txt", "i.txt"):
        path = os.path.join(scratch, name)
        if not os.path.exists(path) or open(path, "rb").read() != want:
            problems.append(name + " not converted to LF line ends")
    return problems


PROGRESS_CASES = [
    Case("progress verbs of shrink and implode", ["ortex", "-o", "t.zip"],
         files={"t.zip": text_archive},
         stdout="Archive:  t.zip\nunshrinking: s.txt                   \n"
         "  exploding: i.txt                   \n"),
    Case("-aa converts unshrunk and exploded text", ["ortex", "-aaq", "t.zip"],
         files={"t.zip": text_archive}, check=converted),
    Case("bzip2 progress verb", ["ortex", "b.zip"], files={"b.zip": python_bzip2},
         stdout="Archive:  b.zip\n bortexping: empty                   \n"
         " bortexping: random.bin              \n bortexping: runs.bin                \n"
         " bortexping: text.txt                \n"),
]

CASES = FIXTURE_CASES + ROUND_TRIPS + BZIP2_CASES + PROGRESS_CASES
