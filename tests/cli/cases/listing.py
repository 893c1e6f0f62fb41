# The extractor's listings (-l short, -v verbose): line formats, ratios,
# method names, the case mark of -L, totals, comments, selection by names,
# the entry-count check, the end-signature note, and large Zip64 archives.
import locale
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import cli_support  # noqa: E402
from cli_support import Case, Contains, SOURCE_DIR, ZIPFORGE
from central_zip import build_zip, ut_extra, writer

WHEN = (2021, 3, 4, 12, 34, 56)
MANY_ENTRIES = os.path.join(SOURCE_DIR, "bench", "make_many_entries.py")

SHORT_HEAD = ("  Length      Date    Time    Name\n"
              "---------  ---------- -----   ----\n")
VERBOSE_HEAD = (" Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                "--------  ------  ------- ---- ---------- ----- --------  ----\n")
SHORT_RULE = "---------                     -------\n"
VERBOSE_RULE = "--------          -------  ---                            -------\n"


def python_zip(members, compression=zipfile.ZIP_STORED, comment=b""):
    """members: list of (name, data); written by Python's zipfile."""
    def write(path):
        with zipfile.ZipFile(path, "w", compression) as z:
            for name, data in members:
                info = zipfile.ZipInfo(name, WHEN)
                info.compress_type = compression
                info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
                z.writestr(info, data)
            z.comment = comment
    return write


BASIC = python_zip([("hello.txt", b"Hello world\n"), ("dir/", b""),
                    ("dir/data.bin", bytes(range(256)) * 12)])
HELLO_CRC = "%08x" % (zipfile.crc32(b"Hello world\n") & 0xFFFFFFFF)
DATA_CRC = "%08x" % (zipfile.crc32(bytes(range(256)) * 12) & 0xFFFFFFFF)

BASIC_SHORT = (SHORT_HEAD
               + "       12  2021-03-04 12:34   hello.txt\n"
               + "        0  2021-03-04 12:34   dir/\n"
               + "     3072  2021-03-04 12:34   dir/data.bin\n"
               + SHORT_RULE
               + "     3084                     3 files\n")
BASIC_VERBOSE = (VERBOSE_HEAD
                 + f"      12  Stored       12   0% 2021-03-04 12:34 {HELLO_CRC}  hello.txt\n"
                 + "       0  Stored        0   0% 2021-03-04 12:34 00000000  dir/\n"
                 + f"    3072  Stored     3072   0% 2021-03-04 12:34 {DATA_CRC}  dir/data.bin\n"
                 + VERBOSE_RULE
                 + "    3084             3084   0%                            3 files\n")


def ratio_entry(name, usize, csize, **more):
    entry = {"name": name, "usize": usize, "csize": csize, "data": b"\0" * csize,
             "method": 8, "crc": 0x12345678}
    entry.update(more)
    return entry


# Ratios rounded to whole percent: the sign column, 100% without it, and a
# grown entry that keeps its minus sign.
RATIOS = writer([
    ratio_entry("grew", 1000, 1025),        # -2.5% -> -3%
    ratio_entry("full", 1000, 5),           # 99.5% -> 100%
    ratio_entry("almost", 1000, 6),         # 99.4% -> 99%
    ratio_entry("doubled", 1000, 2000),     # -100%
    ratio_entry("empty", 0, 0),
])
RATIOS_VERBOSE = (VERBOSE_HEAD
                  + "    1000  Defl:N     1025  -3% 2021-03-04 12:34 12345678  grew\n"
                  + "    1000  Defl:N        5 100% 2021-03-04 12:34 12345678  full\n"
                  + "    1000  Defl:N        6  99% 2021-03-04 12:34 12345678  almost\n"
                  + "    1000  Defl:N     2000 -100% 2021-03-04 12:34 12345678  doubled\n"
                  + "       0  Defl:N        0   0% 2021-03-04 12:34 12345678  empty\n"
                  + VERBOSE_RULE
                  + "    4000             3036  24%                            5 files\n")



def aes_block(method, size=7):
    """A 0x9901 block (AE-2, AES-256) naming the actual method; a smaller
    size cuts its data short."""
    return struct.pack("<HH", 0x9901, size) + struct.pack("<H2sBH", 2, b"AE", 3, method)[:size]


# Method names, with the deflate level letters from general-purpose bits
# 1 and 2.  AES entries (99) name the method of their 0x9901 block; bits 4
# and 5 only tell those rows apart.  Optional fourth element: the extra field.
METHOD_TABLE = [(0, 0, "Stored"), (1, 0, "Shrunk"), (2, 0, "Reduce1"), (5, 0, "Reduce4"),
                (6, 0, "Implode"), (7, 0, "Token"), (8, 0, "Defl:N"), (8, 2, "Defl:X"),
                (8, 4, "Defl:F"), (8, 6, "Defl:S"), (9, 6, "Def64S"), (10, 0, "ImplDCL"),
                (12, 0, "BZip2"), (14, 0, "LZMA"), (18, 0, "Terse"), (19, 0, "IBMLZ77"),
                (93, 0, "Zstd"), (95, 0, "XZ"),
                (97, 0, "WavPack"), (98, 0, "PPMd"), (99, 0, "AES"),
                (99, 0x12, "Defl:X", ut_extra(0x60000000) + aes_block(8)),
                (99, 0x20, "LZMA", aes_block(14)), (99, 0x30, "AES", aes_block(14, 5)),
                (96, 0, "Unk:096"), (11, 0, "Unk:011"),
                (1000, 0, "Unk03E8"), (65535, 0, "UnkFFFF")]
METHODS = writer([{"name": "m%d_%d" % (row[0], row[1]), "method": row[0], "flags": row[1],
                   "crc": 0, "extra": row[3] if len(row) > 3 else b""}
                  for row in METHOD_TABLE])


def methods_listed(scratch, result):
    shown = re.findall(r"^\s+0  (\S+)\s+0 +0% .* (m\d+_\d+)$", result.stdout.decode(), re.M)
    want = [(row[2], "m%d_%d" % (row[0], row[1])) for row in METHOD_TABLE]
    return [] if shown == want else [f"method names: {shown!r}"]


def encrypted_stored(path):
    src = path + ".in"
    with open(src, "wb") as f:
        f.write(b"x" * 100)
    subprocess.run([sys.executable, ZIPFORGE, "stored", "--encrypt", "pw", "--seed", "1",
                    "--time", "2021-03-04 12:34:56", "--name", "secret.txt", src, path],
                   check=True)
    os.remove(src)


def listing_matches_zipfile(scratch, result):
    """Names, sizes and CRCs of -v against Python's zipfile."""
    problems = []
    with zipfile.ZipFile(os.path.join(scratch, "x.zip")) as z:
        want = [(i.file_size, i.compress_size, "%08x" % i.CRC, i.filename)
                for i in z.infolist()]
    got = []
    for line in result.stdout.decode().splitlines():
        m = re.match(r"^\s*(\d+)  \S+\s+(\d+) +-?\d+% \S+ \S+ ([0-9a-f]{8})  (.*)$", line)
        if m:
            got.append((int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
    if got != want:
        problems.append(f"listing {got!r}\n  zipfile {want!r}")
    return problems


def mixed_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("text.txt", WHEN), b"the quick brown fox " * 300,
                   zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("random.bin", WHEN), os.urandom(5000), zipfile.ZIP_STORED)
        z.writestr(zipfile.ZipInfo("bz/b.txt", WHEN), b"abcabcabc" * 500, zipfile.ZIP_BZIP2)
        z.writestr(zipfile.ZipInfo("sub/empty", WHEN), b"", zipfile.ZIP_DEFLATED)


def tool_zip(*command):
    """An archive made by an outside tool (command with OUT for the archive's
    path) from a few fixed inputs: text, random bytes, an empty file."""
    def write(path):
        inputs = path + ".in"
        os.makedirs(os.path.join(inputs, "sub"))
        contents = {"text.txt": b"the quick brown fox jumps\n" * 2000,
                    "sub/random.bin": random.Random(7).randbytes(30000),
                    "empty": b""}
        for name, data in contents.items():
            with open(os.path.join(inputs, name), "wb") as f:
                f.write(data)
        argv = [path if word == "OUT" else word for word in command]
        subprocess.run(argv + ["text.txt", "sub", "empty"], cwd=inputs, check=True,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(inputs)
    return write


def extra_block(block_id, data):
    return struct.pack("<HH", block_id, len(data)) + data


def unicode_path(stored, unicode_name, version=1):
    """A Unicode Path block for an entry whose stored name is stored."""
    return extra_block(0x7075, bytes([version]) + struct.pack("<I", zlib.crc32(stored))
                       + unicode_name.encode())


def have_locale(name):
    saved = locale.setlocale(locale.LC_CTYPE)
    try:
        locale.setlocale(locale.LC_CTYPE, name)
    except locale.Error:
        return False
    locale.setlocale(locale.LC_CTYPE, saved)
    return True


def head_and_tail(head, tail):
    """stdout starts with head and ends with tail (without printing the
    whole of a very long listing when it does not)."""
    def check(scratch, result):
        out = result.stdout.decode()
        if out.startswith(head) and out.endswith(tail):
            return []
        return [f"stdout starts {out[:len(head) + 80]!r}\n  ends {out[-len(tail) - 80:]!r}"]
    return check


def many_entries(count, *extra):
    def write(path):
        subprocess.run([sys.executable, MANY_ENTRIES, "--entries", str(count), *extra, path],
                       check=True)
    return write


def interleaved(verbose, count=3000):
    """An archive of count entries whose listing is broken up by warnings
    (a Unicode Path block with a wrong checksum, on the error stream) and
    entry comments (on standard output) at scattered places, and whose end
    record counts one entry more than the directory holds.  Returns the
    writer and the expected standard output, error stream, and both
    together in the order a line-by-line listing prints them."""
    entries = []
    out, err, merged = [], [], []
    head = "Archive:  i.zip\n" + (VERBOSE_HEAD if verbose else SHORT_HEAD)
    out.append(head)
    merged.append(head)
    for i in range(count):
        name = "d%02d/entry-%05d.txt" % (i % 17, i)
        entry = {"name": name, "data": b"x" * (i % 5)}
        if i % 211 == 5:
            entry["extra"] = unicode_path(b"not the name", "other")
            warning = "\nwarning:  Unicode Path checksum invalid\n"
            err.append(warning)
            merged.append(warning)
        size = i % 5
        crc = "%08x" % (zlib.crc32(b"x" * size) & 0xFFFFFFFF)
        if verbose:
            line = f"{size:8d}  Stored {size:8d}   0% 2021-03-04 12:34 {crc}  {name}\n"
        else:
            line = f"{size:9d}  2021-03-04 12:34   {name}\n"
        out.append(line)
        merged.append(line)
        if i % 307 == 300:
            entry["comment"] = b"comment of %d" % i
            text = "comment of %d\n" % i
            out.append(text)
            merged.append(text)
        entries.append(entry)
    error = ("error:  expected central file header signature not found (file #%d).\n"
             "  (please check that you have transferred or created the zipfile in the\n"
             "  appropriate BINARY mode and that you have compiled Ortex properly)\n"
             % (count + 1))
    err.append(error)
    merged.append(error)
    return (writer(entries, total_entries=count + 1), "".join(out), "".join(err),
            "".join(merged).encode())


def first_difference(label, got, want):
    """A short report of where got and want (bytes) part, or nothing."""
    if got == want:
        return []
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return [f"{label}: {len(got)} bytes, expected {len(want)}; first difference at {at}:\n"
            f"  got  {got[max(at - 60, 0):at + 60]!r}\n  want {want[max(at - 60, 0):at + 60]!r}"]


def streams_and_one_pipe(args, out, err, merged, rc):
    """Both streams as expected, and, run again with the error stream into
    the same pipe as standard output, exactly the bytes merged."""
    def check(scratch, result):
        problems = first_difference("stdout", result.stdout, out.encode())
        problems += first_difference("stderr", result.stderr, err.encode())
        got = subprocess.run(args, executable=cli_support.binary_path(), cwd=scratch,
                             env=cli_support.base_environment(), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True, timeout=60)
        problems += cli_support.sanitizer_report(got.stdout)
        if got.returncode != rc:
            problems.append(f"2>&1: exit status {got.returncode}, expected {rc}")
        return problems + first_difference("2>&1", got.stdout, merged)
    return check


def interleaving_case(title, option, verbose):
    write, out, err, merged = interleaved(verbose)
    args = ["ortex", option, "i.zip"]
    return Case(title, args, files={"i.zip": write}, stdout=None, stderr=None, rc=3,
                check=streams_and_one_pipe(args, out, err, merged, 3))


CASES = [
    Case("short listing of a zipfile archive", ["ortex", "-l", "x.zip"],
         files={"x.zip": BASIC}, stdout="Archive:  x.zip\n" + BASIC_SHORT),
    Case("verbose listing of a zipfile archive", ["ortex", "-v", "x.zip"],
         files={"x.zip": BASIC}, stdout="Archive:  x.zip\n" + BASIC_VERBOSE),
    Case("-qq shows only the entry lines", ["ortex", "-lqq", "x.zip"],
         files={"x.zip": BASIC},
         stdout="       12  2021-03-04 12:34   hello.txt\n"
                "        0  2021-03-04 12:34   dir/\n"
                "     3072  2021-03-04 12:34   dir/data.bin\n"),
    Case("-q drops the archive line, keeps header and totals", ["ortex", "-lq", "x.zip"],
         files={"x.zip": BASIC}, stdout=BASIC_SHORT),
    Case("ratios round to whole percent", ["ortex", "-vqq", "r.zip"],
         files={"r.zip": RATIOS},
         stdout="".join(l + "\n" for l in RATIOS_VERBOSE.splitlines()[2:7])),
    Case("verbose totals ratio", ["ortex", "-v", "r.zip"], files={"r.zip": RATIOS},
         stdout="Archive:  r.zip\n" + RATIOS_VERBOSE),
    Case("method names", ["ortex", "-v", "m.zip"], files={"m.zip": METHODS},
         stdout=None, check=methods_listed),
    Case("encrypted entry shows its size without the encryption header",
         ["ortex", "-v", "e.zip"], files={"e.zip": encrypted_stored},
         stdout=Contains("     100  Stored      100   0% 2021-03-04 12:34 ",
                         "     100              100   0%                            1 file\n")),
    Case("case mark and header with -L", ["ortex", "-lL", "d.zip"],
         files={"d.zip": writer([{"name": "README.TXT", "host": 0, "version": 20},
                                 {"name": "Unix.TXT", "host": 3}])},
         stdout="Archive:  d.zip\n"
                "  Length      Date    Time    Name (\"^\" ==> case\n"
                "---------  ---------- -----   ----   conversion)\n"
                "        0  2021-03-04 12:34  ^readme.txt\n"
                "        0  2021-03-04 12:34   Unix.TXT\n"
                + SHORT_RULE + "        0                     2 files\n"),
    Case("-LL lowers every host's names", ["ortex", "-lLLqq", "d.zip"],
         files={"d.zip": writer([{"name": "Unix.TXT", "host": 3}])},
         stdout="        0  2021-03-04 12:34  ^unix.txt\n"),
    Case("extended timestamp wins over the DOS stamp", ["ortex", "-lqq", "t.zip"],
         files={"t.zip": writer([{"name": "t", "extra": ut_extra(1262401445)}])},  # 2010-01-02 03:04:05
         stdout="        0  2010-01-02 03:04   t\n"),
    Case("DOS fields shown as stored", ["ortex", "-lqq", "t.zip"],
         files={"t.zip": writer([{"name": "t", "dos": (0 << 16) | 0}])},
         stdout="        0  1980-00-00 00:00   t\n"),
    Case("entry comments follow their line; -q drops them", ["ortex", "-l", "c.zip"],
         files={"c.zip": writer([{"name": "a", "comment": b"first comment"},
                                 {"name": "b"}])},
         stdout="Archive:  c.zip\n" + SHORT_HEAD
                + "        0  2021-03-04 12:34   a\nfirst comment\n"
                + "        0  2021-03-04 12:34   b\n"
                + SHORT_RULE + "        0                     2 files\n"),
    Case("-q skips entry comments", ["ortex", "-lqq", "-q", "c.zip"],
         files={"c.zip": writer([{"name": "a", "comment": b"first comment"},
                                 {"name": "b"}])},
         stdout="        0  2021-03-04 12:34   a\n        0  2021-03-04 12:34   b\n"),
    Case("control characters in names are made visible", ["ortex", "-lqq", "n.zip"],
         files={"n.zip": writer([{"name": b"a\tb\x1bc"}])},
         stdout="        0  2021-03-04 12:34   a^Ib^[c\n"),
    Case("names select entries", ["ortex", "-l", "x.zip", "dir/*"],
         files={"x.zip": BASIC},
         stdout="Archive:  x.zip\n" + SHORT_HEAD
                + "        0  2021-03-04 12:34   dir/\n"
                + "     3072  2021-03-04 12:34   dir/data.bin\n"
                + SHORT_RULE + "     3072                     2 files\n"),
    Case("-x excludes entries", ["ortex", "-lqq", "x.zip", "-x", "dir/*"],
         files={"x.zip": BASIC}, stdout="       12  2021-03-04 12:34   hello.txt\n"),
    Case("nothing selected gives RC_FIND", ["ortex", "-l", "x.zip", "nothing*"],
         files={"x.zip": BASIC},
         stdout="Archive:  x.zip\n" + SHORT_HEAD + SHORT_RULE
                + "        0                     0 files\n", rc=11),
    Case("end record counting more entries than the directory holds",
         ["ortex", "-l", "k.zip"],
         files={"k.zip": writer([{"name": "a"}, {"name": "b"}], total_entries=3)},
         stdout="Archive:  k.zip\n" + SHORT_HEAD
                + "        0  2021-03-04 12:34   a\n        0  2021-03-04 12:34   b\n",
         stderr="error:  expected central file header signature not found (file #3).\n"
                "  (please check that you have transferred or created the zipfile in the\n"
                "  appropriate BINARY mode and that you have compiled Ortex properly)\n",
         rc=3),
    Case("directory not ending at the end record", ["ortex", "-lqq", "j.zip"],
         files={"j.zip": writer([{"name": "a"}], after_cd=b"JUNK")},
         stdout="        0  2021-03-04 12:34   a\n",
         stderr="\nnote:  didn't find end-of-central-dir signature at end of central dir.\n",
         rc=1),
    Case("verbose listing agrees with zipfile", ["ortex", "-v", "x.zip"],
         files={"x.zip": mixed_zip}, stdout=None, check=listing_matches_zipfile),
    Case("verbose listing of a shared Zip64 fixture agrees with zipfile",
         ["ortex", "-v", "x.zip"],
         files={"x.zip": lambda p: os.link(os.path.join(SOURCE_DIR, "tests", "fixtures",
                                                        "shared", "zip64_forge.zip"), p)},
         stdout=None, check=listing_matches_zipfile),
    Case("Zip64 archive of 70,000 entries", ["ortex", "-l", "z.zip"],
         files={"z.zip": many_entries(70000)}, stdout=None,
         check=head_and_tail("Archive:  z.zip\n" + SHORT_HEAD
                             + "        0  2021-03-04 12:34   d000/f0000000.txt\n"
                             + "        1  2021-03-04 12:34   d000/f0000001.txt\n",
                             "        3  2021-03-04 12:34   d069/f0069999.txt\n" + SHORT_RULE
                             + "   105000                     70000 files\n")),
    Case("65,537 entries whose 16-bit count wrapped to 1", ["ortex", "-lq", "w.zip"],
         files={"w.zip": many_entries(65537, "--no-zip64")}, stdout=None,
         check=head_and_tail(SHORT_HEAD, "        0  2021-03-04 12:34   d065/f0065536.txt\n"
                             + SHORT_RULE + "    98304                     65537 files\n")),
    Case("empty archive", ["ortex", "-l", "e.zip"], files={"e.zip": writer([])},
         stdout="Archive:  e.zip\n", stderr="warning [e.zip]:  zipfile is empty\n", rc=1),
    Case("prepended bytes: entries still listed, a warning", ["ortex", "-lqq", "p.zip"],
         files={"p.zip": writer([{"name": "a.txt", "data": b"abc"}], prefix=b"\0" * 1000)},
         stdout="        3  2021-03-04 12:34   a.txt\n",
         stderr="warning [p.zip]:  1000 extra bytes at beginning or within zipfile\n"
                "  (attempting to process anyway)\n", rc=1),
    Case("bsdtar archive agrees with zipfile", ["ortex", "-v", "x.zip"],
         files={"x.zip": tool_zip("bsdtar", "--format", "zip", "-cf", "OUT")},
         stdout=None, check=listing_matches_zipfile),
    Case("7zz bzip2 archive agrees with zipfile", ["ortex", "-v", "x.zip"],
         files={"x.zip": tool_zip("7zz", "a", "-tzip", "-mm=BZip2", "OUT")},
         stdout=Contains("  BZip2  "), check=listing_matches_zipfile),
    Case("7zz deflate64 archive agrees with zipfile", ["ortex", "-v", "x.zip"],
         files={"x.zip": tool_zip("7zz", "a", "-tzip", "-mm=Deflate64", "OUT")},
         stdout=Contains("  Def64N "), check=listing_matches_zipfile),
    Case("verbose header with -L", ["ortex", "-vL", "d.zip"],
         files={"d.zip": writer([{"name": "README.TXT", "host": 0, "version": 20}])},
         stdout="Archive:  d.zip\n"
                " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name (\"^\" ==> case\n"
                "--------  ------  ------- ---- ---------- ----- --------  ----   conversion)\n"
                "       0  Stored        0   0% 2021-03-04 12:34 00000000 ^readme.txt\n"
                + VERBOSE_RULE
                + "       0                0   0%                            1 file\n"),
    # A DOS volume label stored as NAME8.EXT reads as 11 characters and
    # keeps its case under -L.
    Case("volume label joined and not lower-cased", ["ortex", "-lLqq", "v.zip"],
         files={"v.zip": writer([{"name": "VOLUMENA.ME", "host": 0, "version": 20,
                                  "attrs": 0x08},
                                 {"name": "FILE.TXT", "host": 0, "version": 20,
                                  "attrs": 0x20}])},
         stdout="        0  2021-03-04 12:34   VOLUMENAME\n"
                "        0  2021-03-04 12:34  ^file.txt\n"),
    Case("entry comment: carriage returns dropped, escape made visible",
         ["ortex", "-l", "c.zip"],
         files={"c.zip": writer([{"name": "a", "comment": b"line\r\none\x1b[1m"}])},
         stdout="Archive:  c.zip\n" + SHORT_HEAD
                + "        0  2021-03-04 12:34   a\nline\none^[[1m\n"
                + SHORT_RULE + "        0                     1 file\n"),
    Case("names of 4,095 bytes kept, longer ones cut with a warning",
         ["ortex", "-lqq", "n.zip"],
         files={"n.zip": writer([{"name": "k" * 4095}, {"name": "c" * 5000}])},
         stdout="        0  2021-03-04 12:34   " + "k" * 4095 + "\n"
                "        0  2021-03-04 12:34   " + "c" * 4095 + "\n",
         stderr="warning:  filename too long--truncating.\n", rc=1),
    Case("Zip64 block too short for the escaped size", ["ortex", "-lqq", "z.zip"],
         files={"z.zip": writer([{"name": "big", "usize": 0xFFFFFFFF,
                                  "extra": extra_block(1, b"\0" * 4)}])},
         stdout="4294967295  2021-03-04 12:34   big\n",
         stderr="warning:  extra field (type: 0x0001) corrupt.  Continuing...\n", rc=1),
    Case("Unicode Path names escaped in an ASCII locale", ["ortex", "-lqq", "u.zip"],
         files={"u.zip": writer([
             {"name": "cafe", "extra": unicode_path(b"cafe", "caf\u00e9")},
             {"name": "smile", "extra": unicode_path(b"smile", "\U0001f600")},
             {"name": "old", "extra": unicode_path(b"old", "new", version=2)},
             {"name": "crc", "extra": unicode_path(b"other", "wrong")},
             {"name": "caf\u00e9.txt".encode(), "flags": 0x800}])},
         stdout="        0  2021-03-04 12:34   caf#U00e9\n"
                "        0  2021-03-04 12:34   #L01f600\n"
                "        0  2021-03-04 12:34   old\n"
                "        0  2021-03-04 12:34   crc\n"
                "        0  2021-03-04 12:34   caf#U00e9.txt\n",
         stderr="\nwarning:  Unicode Path version > 1\n"
                "\nwarning:  Unicode Path checksum invalid\n"),
    Case("a bit-11 name that is not UTF-8 ends the listing", ["ortex", "-l", "u.zip"],
         files={"u.zip": writer([{"name": "a"}, {"name": b"bad\xff", "flags": 0x800},
                                 {"name": "c"}])},
         stdout="Archive:  u.zip\n" + SHORT_HEAD + "        0  2021-03-04 12:34   a\n",
         stderr="error: Unicode filename corrupt.\n", rc=2),
    Case("-C matches names ignoring case", ["ortex", "-lqqC", "x.zip", "HELLO.*"],
         files={"x.zip": BASIC}, stdout="       12  2021-03-04 12:34   hello.txt\n"),
    # Into a file or a pipe the lines are written in large pieces; warnings,
    # comments and the closing error still come exactly where they belong.
    interleaving_case("short listing into one pipe with warnings, comments and an error",
                      "-l", False),
    interleaving_case("verbose listing into one pipe with warnings, comments and an error",
                      "-v", True),
]

# The locale may be missing on a minimal system.
if have_locale("C.UTF-8"):
    CASES.append(Case(
        "a UTF-8 name is used as stored in a UTF-8 locale", ["ortex", "-lqq", "u.zip"],
        env={"LANG": "C.UTF-8"},
        files={"u.zip": writer([{"name": "cafe", "extra": unicode_path(b"cafe", "caf\u00e9")},
                                {"name": "caf\u00e9.txt".encode(), "flags": 0x800}])},
        stdout="        0  2021-03-04 12:34   caf\u00e9\n"
               "        0  2021-03-04 12:34   caf\u00e9.txt\n"))
else:
    CASES += cli_support.unavailable("a UTF-8 name is used as stored in a UTF-8 locale",
                                     "no C.UTF-8 locale")
