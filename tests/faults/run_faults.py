#!/usr/bin/env python3
"""Faults injected into the running program through preload libraries
(tests/shims/io_faults.cpp, tests/shims/write_limit.cpp): read errors and
short reads at chosen offsets of the archive, a full disk on write and on
close for every method (stored, deflate, deflate64, LZMA, XZ, Zstandard,
bzip2, shrink, implode with either dictionary and tree count, stored and
deflate behind the traditional encryption and behind AES, whose password
every run is given), an output directory that cannot be written or
vanishes, a full disk while -B renames, and interrupts during the output
and during the overwrite question; and (tests/shims/free_check.cpp) no
block the program frees still holds the password, its converted copy or
an AES key.

Every run must end by itself with no signal, no caught crash signal and no
sanitizer report; each row then checks its exit status, messages and the
files left behind.

Usage: run_faults.py --build BUILD_DIR [-k SUBSTRING]
"""

import argparse
import bz2
import lzma
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cli"))
import aes_forge  # noqa: E402
import cli_support  # noqa: E402
from extract_archives import zipforge  # noqa: E402

Member = zipforge.Member
WHEN = "2020-01-02 03:04:06"
WHEN_UNIX = 1577934246
STORED_MODE = 0o600


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def pattern(seed, size):
    # Compressible but not trivial, without 258-byte matches (so that its
    # deflate stream is also a deflate64 stream).
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += b"%d " % (x % 100000)
    return bytes(out[:size])


BIG = pattern(1, 300000)
DATA = {"stored.bin": BIG, "deflate.txt": pattern(2, 200000), "deflate64.txt": pattern(3, 200000),
        "lzma.txt": pattern(4, 200000), "xz.txt": pattern(5, 200000),
        "zstd.txt": pattern(6, 200000), "crypt-stored.bin": pattern(7, 300000),
        "crypt-deflate.txt": pattern(8, 200000), "bzip2.txt": pattern(9, 200000),
        "shrink.txt": pattern(10, 200000), "implode8.txt": pattern(11, 200000),
        "implode4.txt": pattern(12, 200000), "aes1.txt": pattern(13, 200000),
        "aes2.bin": pattern(14, 300000)}
METHODS = {"stored.bin": 0, "deflate.txt": 8, "deflate64.txt": 9, "lzma.txt": 14, "xz.txt": 95,
           "zstd.txt": 93, "crypt-stored.bin": 0, "crypt-deflate.txt": 8, "bzip2.txt": 12,
           "shrink.txt": 1, "implode8.txt": 6, "implode4.txt": 6, "aes1.txt": 99, "aes2.bin": 99}
# Implode's dictionary (KiB) and tree count.
IMPLODE = {"implode8.txt": (8, 3), "implode4.txt": (4, 2)}
# AES members: (AE version, key strength 1 = 128 or 3 = 256 bits, method
# behind the encryption).
AES = {"aes1.txt": (1, 1, 8), "aes2.bin": (2, 3, 0)}
# The encrypted members' password; every run is given it.
PASSWORD = "SECRET"


def payload(method, data):
    if method == 0:
        return data
    if method in (8, 9):
        return deflate(data)
    if method == 12:
        return bz2.compress(data, 9)
    if method == 1:
        return zipforge.shrink(data)
    if method == 14:
        c = zipfile.LZMACompressor()
        return c.compress(data) + c.flush()
    if method == 95:
        return lzma.compress(data, format=lzma.FORMAT_XZ)
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def member(name):
    data = DATA[name]
    method = METHODS[name]
    more = {"password": PASSWORD.encode()} if name.startswith("crypt-") else {}
    if method in (14, 93, 95):
        more.update(version_needed=63, flags=0x0002 if method == 14 else 0)
    if name in IMPLODE:
        packed, flags = zipforge.implode(data, *IMPLODE[name])
        return Member(name, packed, method, data=data, flags=flags, mtime=WHEN,
                      mode=0o100000 | STORED_MODE)
    if name in AES:
        version, strength, inner = AES[name]
        block = aes_forge.block(version, strength, inner)
        salt = bytes(range(4 + 4 * strength))
        return Member(name, aes_forge.encrypt(payload(inner, data), PASSWORD.encode(), salt,
                                              strength), 99,
                      crc=zipforge.crc32(data) if version == 1 else 0, size=len(data), flags=1,
                      version_needed=51, local_extra=block, central_extra=block, mtime=WHEN,
                      mode=0o100000 | STORED_MODE)
    return Member(name, payload(method, data), method, data=data, mtime=WHEN,
                  mode=0o100000 | STORED_MODE, **more)


def stored_data(name):
    return METHODS[name] == 0 or (name in AES and AES[name][2] == 0)


ARCHIVE = zipforge.write_zip([member(n) for n in DATA])


def offsets():
    """Chosen archive offsets: headers, each member's data, the directory,
    the end record."""
    out = {"first byte": 0, "first local header": 20}
    for name in DATA:
        at = ARCHIVE.index(name.encode()) + len(name)
        out[f"{name} data start"] = at + 5
        out[f"{name} data middle"] = at + 60000
    cd = ARCHIVE.index(b"PK\x01\x02")
    out["directory"] = cd + 10
    out["end record"] = len(ARCHIVE) - 10
    return out


def fault_env(**values):
    return cli_support.shim_environment("io_faults_shim.so", **values)


def limit_env(**values):
    return cli_support.shim_environment("write_limit_shim.so", **values)


def survived(result):
    problems = []
    if result.returncode < 0:
        problems.append(f"killed by signal {-result.returncode}")
    if b"probably corrupt" in result.stdout + result.stderr:
        problems.append("crash signal caught")
    problems += cli_support.sanitizer_report(result.stderr)
    return problems


class Scratch:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="ortex-faults-")
        with open(self.path("a.zip"), "wb") as f:
            f.write(ARCHIVE)

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def run(self, args, env, stdin=b""):
        return cli_support.run_program(["ortex", "-P", PASSWORD, *args], self.top, env, stdin,
                                       timeout=60)

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


def text_of(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace")


# ----------------------------------------------------------------------------

def read_fault_rows():
    rows = []
    for where, at in offsets().items():
        for mode, args in (("test", ["-t", "a.zip"]), ("extract", ["-o", "-d", "out", "a.zip"]),
                           ("list", ["-v", "a.zip"])):
            rows.append((f"short read at {where} [{mode}]", short_read(at, args, mode)))
            rows.append((f"read error at {where} [{mode}]", read_error(at, args, mode, where)))
    return rows


def short_read(at, args, mode):
    """A short read is no error: the results are those of a plain run."""
    def row(s):
        plain = s.run(args, None)
        if mode == "extract":
            shutil.rmtree(s.path("out"))
        result = s.run(args, fault_env(ORTEX_TEST_READ_FAULT="short", ORTEX_TEST_READ_AT=at))
        problems = survived(result)
        if (result.returncode, result.stdout, result.stderr) != \
                (plain.returncode, plain.stdout, plain.stderr):
            problems.append(f"differs from a plain run: {result.returncode} {text_of(result)[-500:]!r}")
        if mode == "extract":
            problems += files_are(s, DATA)
        return problems
    return row


def read_error(at, args, mode, where):
    def row(s):
        result = s.run(args, fault_env(ORTEX_TEST_READ_FAULT="eio", ORTEX_TEST_READ_AT=at))
        problems = survived(result)
        out = text_of(result)
        # Listing reads no local header and no member data; everything else
        # meets the error.
        reads_it = mode != "list" or where in ("directory", "end record")
        if reads_it and result.returncode == 0:
            problems.append(f"a read error gave 0: {out[-500:]!r}")
        if reads_it and "No errors detected" in out:
            problems.append("read error reported as success")
        if mode == "extract" and "data" in where:
            name = where.split(" data")[0]
            path = s.path("out", name)
            if os.path.exists(path) and open(path, "rb").read() == DATA[name]:
                problems.append(f"{name} complete despite the read error")
        return problems
    return row


# Many entries whose central headers all point at one member: every one
# of them meets the read error in its data, there are more of them than
# threads to work on them, and they hold more than 1 MiB of data.  The
# large AES member goes to a worker on its own, the small stored one in
# groups with the next ones.
SHARED = {"aes2.bin": 80, "small.bin": 200}


def shared_data_archive(name):
    """The archive and an offset inside the one member's data, past the
    block that the header checks read."""
    if name in DATA:
        one = zipforge.write_zip([member(name)])
    else:
        data = pattern(21, 20000)
        one = zipforge.write_zip([Member(name, data, 0, data=data, mtime=WHEN)])
    cd = one.index(b"PK\x01\x02")
    end = one.index(b"PK\x05\x06")
    count = SHARED[name]
    directory = one[cd:end] * count
    record = bytearray(one[end:])
    struct.pack_into("<HHII", record, 8, count, count, len(directory), cd)
    return one[:cd] + directory + bytes(record), 15000


def shared_data_rows():
    """The first entry's read error ends the run, as it does at once on one
    thread, whatever the entries after it were doing meanwhile: with few
    workers all of them meet the error while entries wait in the queue or
    behind the one a worker is on."""
    threads = {"the default": {}, "2 workers": {"ORTEX_THREADS": "2", "ORTEX_PARALLEL_FROM": "0"},
               "4 workers": {"ORTEX_THREADS": "4", "ORTEX_PARALLEL_FROM": "0"}}

    def shared(name):
        def row(s):
            blob, at = shared_data_archive(name)
            with open(s.path("d.zip"), "wb") as f:
                f.write(blob)
            env = fault_env(ORTEX_TEST_READ_FAULT="eio", ORTEX_TEST_READ_AT=at)
            one = s.run(["-t", "d.zip"], dict(env, ORTEX_THREADS="1"))
            problems = []
            if one.returncode != 3 or f"testing: {name}" not in text_of(one) or \
                    "error:  zipfile read error" not in text_of(one):
                problems.append(f"one thread: {one.returncode} {text_of(one)[-500:]!r}")
            for label, more in threads.items():
                result = s.run(["-t", "d.zip"], dict(env, **more))
                problems += survived(result)
                if (result.returncode, result.stdout, result.stderr) != \
                        (one.returncode, one.stdout, one.stderr):
                    problems.append(f"{label}: differs from one thread: {result.returncode} "
                                    f"{text_of(result)[-500:]!r}")
            return problems
        return row
    return [(f"read error in {name} shared by more entries than threads [test]", shared(name))
            for name in SHARED]


# More entries than one batch holds (16,384), so that the directory block
# where the second batch starts is read again after the first batch's
# members were visited.
MANY = 16400
MANY_ARCHIVE = None


def many_archive():
    global MANY_ARCHIVE
    if MANY_ARCHIVE is None:
        MANY_ARCHIVE = zipforge.write_zip([Member("m%05d" % i, b"%d\n" % i, 0, data=b"%d\n" % i)
                                           for i in range(MANY)])
    return MANY_ARCHIVE


def second_batch_offset():
    """The archive offset inside the central header of the first entry of
    the second batch."""
    blob = many_archive()
    at = blob.index(b"PK\x01\x02")
    for _ in range(16384):
        at = blob.index(b"PK\x01\x02", at + 46)
    return at + 10


def reread_rows():
    """The block where the second batch starts is read three times: by
    the search for the end record (it lies in the archive's last 66,000
    bytes), while the first batch is gathered, and after the batch's
    members were visited.  A fault on the last read only must not let the
    run go on from the wrong bytes."""
    def setup(s):
        with open(s.path("m.zip"), "wb") as f:
            f.write(many_archive())

    def short(args):
        def row(s):
            setup(s)
            plain = s.run(args, None)
            result = s.run(args, fault_env(ORTEX_TEST_READ_FAULT="short",
                                           ORTEX_TEST_READ_AT=second_batch_offset(),
                                           ORTEX_TEST_READ_SKIP=2))
            problems = survived(result)
            if plain.returncode != 0:
                problems.append(f"plain run gave {plain.returncode}")
            if (result.returncode, result.stdout, result.stderr) != \
                    (plain.returncode, plain.stdout, plain.stderr):
                problems.append(f"differs from a plain run: {result.returncode} "
                                f"{text_of(result)[-500:]!r}")
            return problems
        return row

    def failed(args, times):
        def row(s):
            setup(s)
            result = s.run(args, fault_env(ORTEX_TEST_READ_FAULT="eio",
                                           ORTEX_TEST_READ_AT=second_batch_offset(),
                                           ORTEX_TEST_READ_SKIP=2, ORTEX_TEST_READ_TIMES=times))
            problems = survived(result)
            out = text_of(result)
            # As a read error inside the directory: it ends there.
            if result.returncode != 51:
                problems.append(f"exit status {result.returncode}: {out[-500:]!r}")
            if "error:  zipfile read error\n" not in out or \
                    "At least one error was detected in m.zip.\n" not in out:
                problems.append(f"no read error reported: {out[-500:]!r}")
            # Nothing of the second batch is read from misplaced bytes.
            if "m16384" in out or "central file header" in out:
                problems.append(f"went on after the failed read: {out[-500:]!r}")
            return problems
        return row

    rows = []
    for mode, args in (("test", ["-tq", "m.zip"]), ("list", ["-l", "m.zip"])):
        rows.append((f"short read when the directory is read again after a batch [{mode}]",
                     short(args)))
    for times, what in ((1, "once"), (1000, "for good")):
        rows.append((f"read error {what} when the directory is read again after a batch [test]",
                     failed(["-t", "m.zip"], times)))
    return rows


def files_are(s, expected):
    problems = []
    for name, data in expected.items():
        path = s.path("out", name)
        if not os.path.isfile(path):
            problems.append(f"{name} missing")
        elif open(path, "rb").read() != data:
            problems.append(f"{name} differs")
    return problems


# ----------------------------------------------------------------------------

QUESTION = "%s:  write error (disk full?).  Continue? (y/n/^C) "
CLOSE_QUESTION = "%s: write error (disk full?).   Continue? (y/n/^C) "


def full_disk_rows():
    rows = []
    for name in DATA:
        def on_write(s, name=name):
            result = s.run(["-o", "-d", "out", "a.zip", name], limit_env(ORTEX_TEST_WRITE_LIMIT=70000),
                           b"n\n")
            problems = survived(result)
            want = "\n" + QUESTION % f"out/{name}" + f"\nwarning:  out/{name} is probably truncated\n"
            if result.returncode != 50 or result.stderr.decode() != want:
                problems.append(f"{result.returncode} {result.stderr!r}")
            size = os.path.getsize(s.path("out", name))
            if size != 70000:
                problems.append(f"{name} has {size} bytes")
            return problems

        def on_close(s, name=name):
            result = s.run(["-o", "-d", "out", "a.zip", name], limit_env(ORTEX_TEST_CLOSE_ENOSPC=1),
                           b"n\n")
            problems = survived(result)
            want = "\n" + CLOSE_QUESTION % f"out/{name}" + \
                f"\nwarning:  out/{name} is probably truncated\n"
            if result.returncode != 50 or result.stderr.decode() != want:
                problems.append(f"{result.returncode} {result.stderr!r}")
            return problems
        rows.append((f"disk full on write: {name}", on_write))
        rows.append((f"disk full on close: {name}", on_close))
    return rows


def directory_rows():
    def unwritable(s):
        os.mkdir(s.path("out"))
        result = s.run(["-o", "-d", "out", "a.zip"], fault_env(ORTEX_TEST_CREATE_EACCES=1))
        problems = survived(result)
        for name in DATA:
            want = f"error:  cannot create out/{name}\n        Permission denied\n"
            if want not in result.stderr.decode():
                problems.append(f"no message for {name}: {result.stderr!r}")
        # An output file that cannot be created, or an old one that cannot
        # be moved away, counts as a full disk.
        if result.returncode != 50:
            problems.append(f"exit status {result.returncode}")
        if os.listdir(s.path("out")):
            problems.append(f"out/ holds {os.listdir(s.path('out'))}")
        return problems

    def root_cannot_be_made(s):
        result = s.run(["-o", "-d", "new/deeper", "a.zip"], fault_env(ORTEX_TEST_CREATE_EACCES=1))
        problems = survived(result)
        if result.returncode == 0 or os.path.exists(s.path("new")):
            problems.append(f"{result.returncode} {text_of(result)!r}")
        return problems

    def vanished(s):
        os.mkdir(s.path("out"))
        result = s.run(["-o", "-d", "out", "a.zip"],
                       fault_env(ORTEX_TEST_VANISH_DIR=s.path("out"), ORTEX_TEST_VANISH_AFTER=1))
        problems = survived(result)
        err = result.stderr.decode()
        # The file whose creation meets the move follows its directory
        # (opened before); every later one finds no directory.
        for name in ("deflate64.txt", "lzma.txt"):
            if f"error:  cannot create out/{name}\n        No such file or directory\n" not in err:
                problems.append(f"no message for {name}: {err!r}")
        if sorted(os.listdir(s.path("out.gone"))) != ["deflate.txt", "stored.bin"]:
            problems.append(f"out.gone/ holds {sorted(os.listdir(s.path('out.gone')))}")
        # An output file that cannot be created, or an old one that cannot
        # be moved away, counts as a full disk.
        if result.returncode != 50:
            problems.append(f"exit status {result.returncode}")
        # The first file is in the moved directory; nothing new appeared.
        if sorted(os.listdir(s.top)) != ["a.zip", "out.gone"]:
            problems.append(f"scratch holds {sorted(os.listdir(s.top))}")
        return problems

    def backup_rename_full(s):
        os.mkdir(s.path("out"))
        with open(s.path("out", "stored.bin"), "wb") as f:
            f.write(b"old contents\n")
        result = s.run(["-B", "-o", "-d", "out", "a.zip", "stored.bin"],
                       fault_env(ORTEX_TEST_RENAME_ENOSPC=1))
        problems = survived(result)
        want = "error:  cannot rename old out/stored.bin\n        No space left on device\n"
        if want not in result.stderr.decode():
            problems.append(f"{result.stderr!r}")
        # An output file that cannot be created, or an old one that cannot
        # be moved away, counts as a full disk.
        if result.returncode != 50:
            problems.append(f"exit status {result.returncode}")
        if open(s.path("out", "stored.bin"), "rb").read() != b"old contents\n":
            problems.append("the old file changed")
        if os.listdir(s.path("out")) != ["stored.bin"]:
            problems.append(f"out/ holds {os.listdir(s.path('out'))}")
        return problems

    return [("output directory cannot be written", unwritable),
            ("extraction root cannot be made", root_cannot_be_made),
            ("output directory vanishes during the run", vanished),
            ("disk full while -B renames", backup_rename_full)]


# ----------------------------------------------------------------------------
# Another user swaps a directory of the output for a link to elsewhere at the
# moment an output file is closed (the SWAP_AFTER-th one, counting from 0).
# Each row: what the archive holds, the directory swapped (below out/, which
# with that directory's parent is there before the run and writable by
# everyone, as it must be for the other user), the close it happens at, the
# message expected, the exit status.

def file_member(name, data):
    return Member(name, data, 0, data=data, mtime=WHEN, mode=0o100000 | STORED_MODE)


def dir_member(name):
    return Member(name, b"", 0, data=b"", mtime=WHEN, mode=0o040000 | 0o700)


def link_member(name, target):
    return Member(name, target, 0, data=target, mtime=WHEN, mode=0o120777)


OUTSIDE_LINE = "checkdir error:  out/{0} is a symbolic link leading outside the extraction directory\n" \
               "                 unable to process {1}.\n"

SWAP_CASES = [
    ("a large member's directory swapped while it is written",
     [file_member("d/big.bin", BIG), file_member("d/next.txt", b"next\n")], "d", 0,
     OUTSIDE_LINE.format("d", "d/next.txt"), 2),
    ("a middle directory swapped between two members of one batch",
     [file_member("d/e/one.txt", b"one\n"), file_member("d/e/two.txt", b"two\n")], "d", 0,
     OUTSIDE_LINE.format("d", "d/e/two.txt"), 2),
    ("the deepest directory swapped between two members of one batch",
     [file_member("d/e/one.txt", b"one\n"), file_member("d/e/two.txt", b"two\n")], "d/e", 0,
     OUTSIDE_LINE.format("d/e", "d/e/two.txt"), 2),
    ("a link's directory swapped before the deferred links",
     [file_member("d/f.txt", b"f\n"), link_member("d/link", b"f.txt")], "d", 1,
     "warning:  deferred symlink (out/d/link) failed:\n"
     "          it leads outside the extraction directory\n", 0),
    ("a directory swapped before the directory attributes",
     [dir_member("d/"), dir_member("d/sub/"), file_member("d/sub/f.txt", b"f\n")], "d", 0,
     "warning:  cannot set times/attribs for out/d/sub/\n"
     "          it leads outside the extraction directory\n", 1),
]


def swap_rows():
    rows = []
    for what, members, swapped, after, want, status in SWAP_CASES:
        def swap(s, members=members, swapped=swapped, after=after, want=want, status=status):
            with open(s.path("b.zip"), "wb") as f:
                f.write(zipforge.write_zip(members))
            os.mkdir(s.path("outside"))
            os.chmod(s.path("outside"), 0o755)
            shared = ["out"] + ["out/" + swapped[:i] for i in range(len(swapped)) if swapped[i] == "/"]
            for d in shared:
                os.makedirs(s.path(d), exist_ok=True)
                os.chmod(s.path(d), 0o777)
            before = os.stat(s.path("outside"))
            result = s.run(["-o", "-d", "out", "b.zip"],
                           fault_env(ORTEX_TEST_SWAP_DIR=s.path("out", swapped),
                                     ORTEX_TEST_SWAP_TARGET=s.path("outside"),
                                     ORTEX_TEST_SWAP_AFTER=after))
            problems = survived(result)
            if want not in result.stderr.decode():
                problems.append(f"no refusal: {text_of(result)!r}")
            if result.returncode != status:
                problems.append(f"exit status {result.returncode}")
            if not os.path.islink(s.path("out", swapped)):
                problems.append("the swap did not happen")
            # Nothing reached the place the link leads to.
            if os.listdir(s.path("outside")):
                problems.append(f"outside/ holds {os.listdir(s.path('outside'))}")
            after_stat = os.stat(s.path("outside"))
            if (after_stat.st_mode, after_stat.st_mtime) != (before.st_mode, before.st_mtime):
                problems.append("outside/ had its attributes changed")
            return problems
        rows.append((what, swap))

    # A deferred link replaced by a hard link to a file elsewhere before
    # its owner is set (-X): that file keeps its owner.
    def relink(s):
        ids = struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 4321, 4, 4321)
        link = Member("l", b"f.txt", 0, data=b"f.txt", mtime=WHEN, mode=0o120777,
                      local_extra=ids, central_extra=ids)
        with open(s.path("b.zip"), "wb") as f:
            f.write(zipforge.write_zip([file_member("f.txt", b"f\n"), link]))
        os.mkdir(s.path("outside"))
        with open(s.path("outside", "target.txt"), "wb") as f:
            f.write(b"keep\n")
        before = os.stat(s.path("outside", "target.txt"))
        result = s.run(["-X", "-o", "-d", "out", "b.zip"],
                       fault_env(ORTEX_TEST_RELINK_TARGET=s.path("outside", "target.txt")))
        problems = survived(result)
        if result.returncode != 0:
            problems.append(f"exit status {result.returncode}: {text_of(result)!r}")
        if os.stat(s.path("out", "l"), follow_symlinks=False).st_ino != before.st_ino:
            problems.append("the link was not replaced")
        after = os.stat(s.path("outside", "target.txt"))
        if (after.st_uid, after.st_gid) != (before.st_uid, before.st_gid):
            problems.append(f"the file the name leads to was given owner {after.st_uid}:{after.st_gid}")
        return problems
    rows.append(("a deferred link replaced by a hard link before its owner is set", relink))

    # The output file itself swapped for a link to a file elsewhere at its
    # close: its times reach the file written, never what stands at the
    # name by then.
    def file_swap(s):
        with open(s.path("b.zip"), "wb") as f:
            f.write(zipforge.write_zip([file_member("d/f.txt", b"f\n")]))
        os.makedirs(s.path("out", "d"))
        os.mkdir(s.path("outside"))
        with open(s.path("outside", "target.txt"), "wb") as f:
            f.write(b"keep\n")
        before = os.stat(s.path("outside", "target.txt"))
        result = s.run(["-o", "-d", "out", "b.zip"],
                       fault_env(ORTEX_TEST_SWAP_DIR=s.path("out", "d", "f.txt"),
                                 ORTEX_TEST_SWAP_TARGET=s.path("outside", "target.txt")))
        problems = survived(result)
        if result.returncode != 0:
            problems.append(f"exit status {result.returncode}: {text_of(result)!r}")
        if not os.path.islink(s.path("out", "d", "f.txt")):
            problems.append("the swap did not happen")
        elif int(os.stat(s.path("out", "d", "f.txt.old")).st_mtime) != WHEN_UNIX:
            problems.append("the file written did not get its times")
        after = os.stat(s.path("outside", "target.txt"))
        if (after.st_mtime_ns, after.st_atime_ns) != (before.st_mtime_ns, before.st_atime_ns):
            problems.append("the file the link leads to had its times changed")
        return problems
    rows.append(("an output file swapped for a link at its close", file_swap))
    return rows


# ----------------------------------------------------------------------------

def interrupt_rows():
    rows = []
    for signame in ("SIGINT", "SIGTERM"):
        number = int(getattr(signal, signame))
        for name in DATA:
            def cut(s, name=name, number=number):
                # Stored data go out in one write of many windows, so the
                # signal comes before it; the others are cut after a window.
                after = 0 if stored_data(name) else 1
                result = s.run(["-o", "-d", "out", "a.zip", name],
                               fault_env(ORTEX_TEST_SIGNAL=number, ORTEX_TEST_SIGNAL_AFTER=after))
                problems = survived(result)
                if result.returncode != 80:
                    problems.append(f"exit status {result.returncode}: {text_of(result)!r}")
                path = s.path("out", name)
                if not os.path.isfile(path):
                    return problems + [f"{name} missing"]
                info = os.stat(path)
                if info.st_size >= len(DATA[name]):
                    problems.append(f"{name} complete")
                # A member cut short must never look finished.
                if int(info.st_mtime) == WHEN_UNIX:
                    problems.append(f"{name} has its stored time")
                if info.st_mode & 0o7777 == STORED_MODE:
                    problems.append(f"{name} has its stored mode")
                return problems
            rows.append((f"{signame} during the output of {name}", cut))

        def question(s, number=number):
            os.mkdir(s.path("out"))
            with open(s.path("out", "stored.bin"), "wb") as f:
                f.write(b"old contents\n")
            p = subprocess.Popen(["ortex", "-d", "out", "a.zip"], executable=cli_support.binary_path(),
                                 cwd=s.top, env=cli_support.base_environment(), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # The question is asked at once; the signal comes while it waits
            # for the answer (the pipe stays open and empty).
            deadline = time.monotonic() + 30
            seen = b""
            os.set_blocking(p.stdout.fileno(), False)
            os.set_blocking(p.stderr.fileno(), False)
            while b"[r]ename: " not in seen and time.monotonic() < deadline and p.poll() is None:
                time.sleep(0.02)
                seen += (p.stdout.read() or b"") + (p.stderr.read() or b"")
            p.send_signal(number)
            p.wait(timeout=30)
            err = p.stderr.read() or b""
            seen += (p.stdout.read() or b"") + err
            problems = []
            if b"replace out/stored.bin? [y]es, [n]o, [A]ll, [N]one, [r]ename: " not in seen:
                problems.append(f"no question: {seen!r}")
            if p.returncode != 80:
                problems.append(f"exit status {p.returncode}")
            problems += cli_support.sanitizer_report(err)
            if open(s.path("out", "stored.bin"), "rb").read() != b"old contents\n":
                problems.append("the old file changed")
            if sorted(os.listdir(s.path("out"))) != ["stored.bin"]:
                problems.append(f"out/ holds {os.listdir(s.path('out'))}")
            return problems
        rows.append((f"{signame} during the overwrite question", question))
    return rows


# A Latin-1 password whose code page 850 form encrypted the members: the
# program tries the password as given, then its converted copy.
LATIN1_PASSWORD = "wipe-m\xe9-\xe4ll".encode("latin-1")
CP850_PASSWORD = LATIN1_PASSWORD.decode("latin-1").encode("cp850")
WIPED_TEXT = pattern(15, 5000)


def secrets_env(*secrets):
    return cli_support.shim_environment("free_check_shim.so",
                                        ORTEX_TEST_SECRETS=",".join(x.hex() for x in secrets))


def password_rows():
    """The password as given, its converted copy and the AES key are wiped
    before their blocks are freed, whether the password opens the member
    (through the copy) or not."""
    salt = bytes(range(16, 32))
    aes_key = aes_forge.keys(CP850_PASSWORD, salt, 3)[0]
    block = aes_forge.block(2, 3, 8)
    archives = {
        "traditional": (Member("w.txt", deflate(WIPED_TEXT), 8, data=WIPED_TEXT,
                               password=CP850_PASSWORD), []),
        "AES": (Member("w.txt", aes_forge.encrypt(deflate(WIPED_TEXT), CP850_PASSWORD, salt, 3),
                       99, crc=0, size=len(WIPED_TEXT), flags=1, version_needed=51,
                       local_extra=block, central_extra=block), [aes_key]),
    }
    rows = []
    for label, (m, keys) in archives.items():
        for password, rc, opens in ((LATIN1_PASSWORD, 0, True),
                                    (b"wrong-\xe9-wrong", 82, False)):
            secrets = [password, password.decode("latin-1").encode("cp850")]
            secrets += keys if opens else []

            def row(s, m=m, password=password, rc=rc, secrets=secrets):
                with open(s.path("w.zip"), "wb") as f:
                    f.write(zipforge.write_zip([m]))
                result = cli_support.run_program(["ortex", "-p", "-P", password, "w.zip"], s.top,
                                                 secrets_env(*secrets))
                problems = survived(result)
                if result.returncode != rc:
                    problems.append(f"exit status {result.returncode}: {text_of(result)!r}")
                if rc == 0 and result.stdout != WIPED_TEXT:
                    problems.append("the member's data were not piped")
                if b"free_check:" in result.stderr:
                    problems.append(result.stderr.decode("utf-8", "replace"))
                return problems
            rows.append((f"{label} member, {'the converted' if opens else 'a wrong'} password: "
                         "nothing freed holds the password or a key", row))

    def shim_speaks(s):
        # The check itself: the prompt's text is freed as it stands (it
        # holds no secret), so a run that cannot ask must be reported when
        # that text is named as a secret.
        with open(s.path("w.zip"), "wb") as f:
            f.write(zipforge.write_zip([archives["traditional"][0]]))
        result = cli_support.run_program(["ortex", "-t", "w.zip"], s.top,
                                         secrets_env(b"[w.zip] w.txt password: "))
        problems = survived(result)
        if b"free_check: a freed block of " not in result.stderr:
            problems.append(f"no report: {result.stderr!r}")
        return problems
    rows.append(("the free check reports a freed block that holds a secret", shim_speaks))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("-k", default="")
    args = parser.parse_args()
    cli_support.BUILD_DIR = os.path.abspath(args.build)
    rows = (read_fault_rows() + shared_data_rows() + reread_rows() + full_disk_rows()
            + directory_rows() + swap_rows()
            + interrupt_rows() + password_rows())
    failures = 0
    for name, row in rows:
        if args.k not in name:
            continue
        s = Scratch()
        try:
            problems = row(s)
        except Exception:  # a broken row is a failure, not the end of the table
            import traceback
            problems = [traceback.format_exc()]
        finally:
            s.remove()
        if problems:
            failures += 1
            print(f"FAIL {name}")
            for p in problems:
                print("    " + p.replace("\n", "\n    "))
        else:
            print(f"ok   {name}")
    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
