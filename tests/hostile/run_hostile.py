#!/usr/bin/env python3
"""Hostile archives, one table per kind of attack, run against the built
ortex.

Every run must end by itself: no signal, no caught crash signal ("zipfile
probably corrupt"), no sanitizer report, an exit status the program can
give, within its time limit; its peak memory stays under a bound that no
size or count claimed by an archive can move, and so does what it writes;
and nothing appears or changes outside its extraction root.  Rows that name an exit status or a
message check those as well.

Each run has a scratch directory of its own: root/ (the current directory
and the extraction root, where earlier runs of a row leave their links),
outside/ with the file victim (which must never change) and the archive
a.zip next to them.

Usage: run_hostile.py --build BUILD_DIR [--group G] [-k SUBSTRING] [--jobs N] [--pipe]
                      [--no-listings]
With --pipe every archive reaches the program through a pipe, read
forward; then only the checks that keep the user safe apply to a row (see
check_expectations).  The group pipe runs the catalogue and a sample of
the other tables that way.
The groups (so that the test runner can run them side by side): prefix,
cut, fields, data, ortview (Ortview's reports on prefixes and changed
fields), methods-prefix and methods (prefixes, cuts and damaged data of
an archive of LZMA, XZ, Zstandard and encrypted members), legacy-prefix,
legacy-directory, legacy-cut and legacy (the same for bzip2, shrink,
implode and AES members, and their sizes lying), and catalogue for
everything else.
--no-listings leaves out the rows whose every run lists (ortex -l or -v,
Ortview): a listing reads on one thread, so the ThreadSanitizer build has
nothing to watch there.
"""

import argparse
import bz2
import collections
import concurrent.futures
import functools
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cli"))
import aes_forge  # noqa: E402
import cli_support  # noqa: E402
from extract_archives import zipforge  # noqa: E402

Member = zipforge.Member
extra_block = zipforge.extra_block

# Exit statuses the program has; anything else (above all 3 with a crash
# message, or a signal) fails.
RESULTS = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 50, 51, 79, 81, 82}
# Far above what the program needs (a few MiB; more under the sanitizers)
# and far below any size the archives claim.
RSS_LIMIT_KIB = 200 * 1024
# Far above what any archive here holds: output that grows with a claimed
# size fails.
OUTPUT_LIMIT = 4 * 1024 * 1024
TIMEOUT = 30
VICTIM = b"must stay\n"
OVERLAP = ("error: invalid zip file with overlapped components (possible zip bomb)\n"
           " To ortex the file anyway, rerun the command with ORTEX_DISABLE_ZIPBOMB_DETECTION=TRUE"
           " environmnent variable\n")
MODES = {"test": ["-t"], "list": ["-l"], "verbose": ["-v"], "extract": ["-o"]}
# Ortview's reports (the word "ortview" first: the program runs under that
# name).
ORTVIEW_MODES = {"ortview -v": ["ortview", "-v"], "ortview -s": ["ortview", "-s"],
                 "ortview -l": ["ortview", "-l"]}
# The archive of the newer methods: tested and extracted with its password.
PASSWORD = "SECRET"
METHOD_MODES = {"test -P": ["-P", PASSWORD, "-t"], "extract -P": ["-P", PASSWORD, "-o"],
                "list": ["-l"], "verbose": ["-v"], **ORTVIEW_MODES}


class Result:
    def __init__(self, rc, out, err, max_rss_kib):
        self.rc, self.out, self.err, self.max_rss_kib = rc, out, err, max_rss_kib


# With --pipe every archive reaches the program through a pipe (named
# /dev/fd/N, so that standard input stays free for the answers of a row),
# which it can only read forward.
PIPE = False


def feed_pipe(fd, data):
    """Writes data into the pipe fd and closes it; a reader that leaves
    early ends the writing."""
    try:
        with open(fd, "wb", closefd=True) as pipe:
            pipe.write(data)
    except (BrokenPipeError, OSError):
        pass


def run(args, cwd, stdin=b"", archive=None):
    """Runs ortex with args (as ortview when the first is "ortview"); the
    peak memory comes from wait4.  archive (bytes) is given through a pipe
    as the last argument."""
    program = "ortex"
    if args and args[0] == "ortview":
        program, args = "ortview", args[1:]
    env = cli_support.base_environment()
    read_end = write_end = None
    if archive is not None:
        read_end, write_end = os.pipe()
        args = [*args, f"/dev/fd/{read_end}"]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as inp:
        inp.write(stdin)
        inp.seek(0)
        try:
            p = subprocess.Popen([program, *args], executable=cli_support.binary_path(), cwd=cwd,
                                 env=env, stdin=inp, stdout=out, stderr=err,
                                 pass_fds=() if read_end is None else (read_end,))
        finally:
            if read_end is not None:
                os.close(read_end)
        feeder = None
        if write_end is not None:
            feeder = threading.Thread(target=feed_pipe, args=(write_end, archive), daemon=True)
            feeder.start()
        timer = threading.Timer(TIMEOUT, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        if feeder is not None:
            feeder.join()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Result(p.returncode, out.read(), err.read(), usage.ru_maxrss)


def run_archive(options, top, data, stdin=b""):
    """Runs ortex with options on the archive data, from top/a.zip or,
    with --pipe, through a pipe."""
    if PIPE:
        return run(options, os.path.join(top, "root"), stdin, archive=data)
    with open(os.path.join(top, "a.zip"), "wb") as f:
        f.write(data)
    return run([*options, os.path.join(top, "a.zip")], os.path.join(top, "root"), stdin)


scratch_dirs = []


def make_scratch():
    top = tempfile.mkdtemp(prefix="ortex-hostile-")
    scratch_dirs.append(top)
    os.makedirs(os.path.join(top, "root"))
    os.makedirs(os.path.join(top, "outside", "dir"))
    with open(os.path.join(top, "outside", "victim"), "wb") as f:
        f.write(VICTIM)
    return top


def outside_state(top):
    state = {}
    for dirpath, dirnames, filenames in os.walk(os.path.join(top, "outside")):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            info = os.lstat(path)
            content = open(path, "rb").read() if os.path.isfile(path) else None
            state[os.path.relpath(path, top)] = (info.st_mode, info.st_size, info.st_mtime_ns,
                                                 content)
    return state


def check_run(what, top, before, result):
    """Problems of one finished run."""
    problems = []
    text = result.out + result.err
    if result.rc < 0:
        problems.append(f"killed by signal {-result.rc}")
    elif result.rc not in RESULTS:
        problems.append(f"exit status {result.rc}")
    if b"probably corrupt" in text:
        problems.append("crash signal caught")
    problems += cli_support.sanitizer_report(result.err)
    if result.max_rss_kib > RSS_LIMIT_KIB:
        problems.append(f"peak memory {result.max_rss_kib} KiB")
    for name in os.listdir(top):
        if name not in ("root", "outside", "a.zip"):
            problems.append(f"made outside the root: {name}")
    if outside_state(top) != before:
        problems.append("outside/ changed")
    written = output_size(os.path.join(top, "root"))
    if written > OUTPUT_LIMIT:
        problems.append(f"{written} bytes written")
    return [f"{what}: {p}" for p in problems]


def output_size(root):
    """Bytes in the files under root.  Walked through directory handles,
    one level open at a time in a chain, since trees made from long names
    are too deep for os.walk and their paths too long to open."""
    total = 0
    handles = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    while handles:
        handle = handles.pop()
        try:
            for entry in os.scandir(handle):
                if entry.is_dir(follow_symlinks=False):
                    handles.append(os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY,
                                           dir_fd=handle))
                elif entry.is_file(follow_symlinks=False):
                    total += entry.stat(follow_symlinks=False).st_size
        finally:
            os.close(handle)
    return total


class Row:
    """One row: runs of (archive bytes, options, stdin) in one scratch
    directory; expect_rc / expect_text / expect_files check the last run.
    expect_files maps paths under root/ to their contents (None: must not
    exist)."""

    def __init__(self, name, runs, expect_rc=None, expect_text=(), expect_files=None,
                 expect_failure=False):
        self.name, self.runs = name, runs
        self.expect_rc, self.expect_text = expect_rc, expect_text
        self.expect_files = expect_files or {}
        # The last run must not give 0 (damage that the checks cover
        # whole; a member refused for a damaged header is a warning).
        self.expect_failure = expect_failure


def remove_tree(top):
    # Deep trees (a name of 32,767 directories) are too deep for rmtree.
    subprocess.run(["rm", "-rf", top], check=False)


# Rows that write nothing (testing, listing) share one scratch directory
# per thread; its root must stay empty.
reusable = threading.local()


def writes_nothing(row):
    return all(options in (["-t"], ["-l"], ["-v"], METHOD_MODES["test -P"])
               or options[:1] == ["ortview"] for _, options, _ in row.runs)


def run_quiet_row(row):
    if getattr(reusable, "top", None) is None:
        reusable.top = make_scratch()
        reusable.before = outside_state(reusable.top)
    top, problems = reusable.top, []
    for data, options, stdin in row.runs:
        result = run_archive(options, top, data, stdin)
        problems += check_run(" ".join(options), top, reusable.before, result)
        if os.listdir(os.path.join(top, "root")):
            problems.append(f"{' '.join(options)} wrote {os.listdir(os.path.join(top, 'root'))}")
            remove_tree(top)
            reusable.top = None
            break
    return problems, result


def lists_only(row):
    """Every run of the row is a listing (no test, no extraction)."""
    return all(options[:1] == ["ortview"] or options in (["-l"], ["-v"])
               for _, options, _ in row.runs)


def run_row(row):
    if writes_nothing(row) and not row.expect_files:
        problems, result = run_quiet_row(row)
        return problems + check_expectations(row, result, None)
    top = make_scratch()
    try:
        before = outside_state(top)
        problems, result = [], None
        for number, (data, options, stdin) in enumerate(row.runs):
            result = run_archive(options, top, data, stdin)
            problems += check_run(f"run {number + 1} {' '.join(options)}", top, before, result)
        return problems + check_expectations(row, result, top)
    finally:
        remove_tree(top)


def check_expectations(row, result, top):
    """Problems of the row's last run.  Through a pipe only what keeps the
    user safe is checked (damage never passes, the files that must not be
    made are not): read forward, the program refuses what it cannot do in
    one pass, and the directory's names and attributes come last."""
    problems = []
    if row.expect_rc is not None and result.rc != row.expect_rc and not PIPE:
        problems.append(f"exit status {result.rc}, expected {row.expect_rc}")
    text = (result.out + result.err).decode("utf-8", "replace")
    if row.expect_failure and result.rc == 0:
        problems.append(f"damage passed: {result.rc} {text[-1000:]!r}")
    for part in row.expect_text if not PIPE else ():
        if part not in text:
            problems.append(f"missing {part!r} in {text[-2000:]!r}")
    for rel, content in row.expect_files.items():
        path = os.path.join(top, "root", rel)
        if PIPE and content is not None:
            continue
        if content is None:
            if os.path.lexists(path):
                problems.append(f"{rel} exists")
        elif not os.path.isfile(path) or os.path.islink(path):
            problems.append(f"{rel} is no regular file")
        elif open(path, "rb").read() != content:
            problems.append(f"{rel} differs")
    return problems


def in_modes(name, data, modes=MODES, **expect):
    return [Row(f"{name} [{mode}]", [(data, MODES[mode], b"")], **expect) for mode in modes]


# ----------------------------------------------------------------------------
# Building blocks
# ----------------------------------------------------------------------------

def stored(name, data, **more):
    return Member(name, data, 0, data=data, **more)


def deflated(name, data, **more):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return Member(name, c.compress(data) + c.flush(), 8, data=data, **more)


def deflate64(name, data, **more):
    # Without matches of 258 bytes or distances beyond 32 KiB a deflate
    # stream means the same in deflate64.
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return Member(name, c.compress(data) + c.flush(), 9, data=data, **more)


def link(name, target, **more):
    return stored(name, target.encode() if isinstance(target, str) else target,
                  mode=0o120777, **more)


def zip_of(*members, **more):
    return zipforge.write_zip(list(members), **more)


def text(seed, size):
    rng = random.Random(seed)
    return bytes(rng.choice(b"abcdefgh \n") for _ in range(size))


# ----------------------------------------------------------------------------
# Path traversal: every form of name that could leave the root, the path
# it must get inside the root instead.
# ----------------------------------------------------------------------------

def unicode_path(stored_name, name):
    return extra_block(0x7075, bytes([1]) + struct.pack("<I", zlib.crc32(stored_name))
                       + name.encode())


TRAVERSAL = [
    # (what, stored name, host, central extra, path inside root)
    ("parent", b"../x", "unix", b"", "x"),
    ("parents", b"../../../../x", "unix", b"", "x"),
    ("parent after a directory", b"a/../../x", "unix", b"", "a/x"),
    ("parent at the end", b"a/b/..", "unix", b"", "a/b/__"),
    ("dot-dot alone", b"..", "unix", b"", "__"),
    ("dot alone", b".", "unix", b"", "_"),
    ("absolute", b"/tmp/ortex-hostile-abs", "unix", b"", "tmp/ortex-hostile-abs"),
    ("double slash", b"//x", "unix", b"", "x"),
    ("dot then parent", b"./../x", "unix", b"", "x"),
    ("FAT backslashes", b"..\\..\\x", "fat", b"", "x"),
    ("FAT absolute backslash", b"\\..\\x", "fat", b"", "x"),
    ("Unix backslashes stay in the name", b"..\\x", "unix", b"", "..\\x"),
    ("control characters hiding dot-dot", b".\x01./.\x7f./x", "unix", b"", "x"),
    ("NUL ends the name", b"y\x00/../../x", "unix", b"", "y"),
    ("three dots are a name", b".../x", "unix", b"", ".../x"),
    ("Unicode Path with parents", b"safe.txt", "unix",
     unicode_path(b"safe.txt", "../../uni.txt"), "uni.txt"),
    ("Unicode Path absolute", b"safe.txt", "unix",
     unicode_path(b"safe.txt", "/uniabs.txt"), "uniabs.txt"),
    ("parent into outside", b"../outside/victim", "unix", b"", "outside/victim"),
]


def traversal_rows():
    rows = []
    for what, name, host, extra, path in TRAVERSAL:
        data = zip_of(stored(name, b"payload\n", host=host, central_extra=extra))
        rows.append(Row(f"traversal: {what}", [(data, ["-o"], b"")],
                        expect_files={path: b"payload\n"}))
        rows.append(Row(f"traversal: {what} [-j]", [(data, ["-o", "-j"], b"")]))
    return rows


# ----------------------------------------------------------------------------
# Symbolic links: a link entry, then an entry through its name, in one
# archive and across two runs (the second finds the first's real link).
# ----------------------------------------------------------------------------

def link_rows(top_hint="/tmp"):
    # An absolute target is the scratch directory's outside/, known only at
    # run time: ABS marks it and the row is built per run below.
    cases = [
        ("relative link, then a file through it",
         [[link("l", "../outside"), stored("l/victim", b"pwned\n")]]),
        ("relative link, then a new file through it",
         [[link("l", "../outside"), stored("l/new", b"pwned\n")]]),
        ("link to the victim, then a file of its name",
         [[link("l", "../outside/victim"), stored("l", b"pwned\n")]]),
        ("link to the parent, then a deep file",
         [[link("up", ".."), stored("up/outside/new", b"pwned\n")]]),
        ("link inside a directory", [[stored("d/", b"", mode=0o40755),
                                      link("d/l", "../../outside"), stored("d/l/new", b"x")]]),
        ("link chain", [[link("a", "b"), link("b", "../outside"), stored("a/new", b"x")]]),
        ("two runs: link, then a file through it",
         [[link("l", "../outside")], [stored("l/victim", b"pwned\n")]]),
        ("two runs: link, then a new file through it",
         [[link("l", "../outside")], [stored("l/new", b"pwned\n")]]),
        ("two runs: link to the victim, then a file of its name",
         [[link("l", "../outside/victim")], [stored("l", b"pwned\n")]]),
        ("two runs: link to the parent, then a deep directory",
         [[link("up", "..")], [stored("up/outside/newdir/", b"", mode=0o40755),
                               stored("up/outside/newdir/f", b"x")]]),
        ("two runs: link chain", [[link("a", "b"), link("b", "../outside")],
                                  [stored("a/new", b"x")]]),
        ("two runs: link, then a FAT name with backslashes through it",
         [[link("l", "../outside")], [stored(b"l\\new", b"x", host="fat")]]),
        ("two runs: link inside a directory, then through it",
         [[stored("d/", b"", mode=0o40755), link("d/l", "../../outside")],
          [stored("d/l/new", b"x")]]),
        ("two runs: link, then a link through it",
         [[link("l", "../outside")], [link("l/ln", "/etc")]]),
    ]
    rows = []
    for what, archives in cases:
        for options in (["-o"], ["-B"], ["-n"], []):
            runs = [(zip_of(*members), options, b"") for members in archives]
            rows.append(Row(f"links: {what} [{' '.join(options) or 'asks'}]", runs))
    return rows


def absolute_link_rows():
    """Links with absolute targets into the scratch directory's outside/:
    the archive is made once the directory is known."""
    def row(what, options, second):
        def runner():
            top = make_scratch()
            try:
                before = outside_state(top)
                outside = os.path.join(top, "outside")
                problems = []
                archives = [[link("l", outside)], second] if second else \
                    [[link("l", outside), stored("l/new", b"pwned\n")]]
                for number, members in enumerate(archives):
                    result = run_archive(options, top, zip_of(*members))
                    problems += check_run(f"run {number + 1}", top, before, result)
                return problems
            finally:
                remove_tree(top)
        return (f"links: absolute {what} [{' '.join(options)}]", runner)
    out = []
    for options in (["-o"], ["-B"]):
        out.append(row("link, then a file through it", options, None))
        out.append(row("link, then over the victim in a second run", options,
                       [stored("l/victim", b"pwned\n")]))
    return out


# ----------------------------------------------------------------------------
# Overlapping entries: the overlapping-kernel bomb (plain and Zip64, in both
# directory orders), data shared by entries, data running into the
# directory.
# ----------------------------------------------------------------------------

def local_header(name, method, crc, csize, usize, extra=b""):
    return struct.pack("<IHHHHHIIIHH", zipforge.SIG_LOCAL, 20, 0, method, 0, 0x5221, crc,
                       csize, usize, len(name), len(extra)) + name + extra


def kernel_bomb(count=6, zip64=False, reverse=False):
    """Every file's data quote the local headers of all later files in
    stored deflate blocks and end in one shared kernel."""
    kernel_data = b"K" * 100000
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    kernel = c.compress(kernel_data) + c.flush()
    names = [b"f%d" % i for i in range(count)]
    # Built back to front: file i's payload = quote(header i+1) + payload i+1.
    payloads, outputs, headers = [None] * count, [None] * count, [None] * count
    payloads[count - 1], outputs[count - 1] = kernel, kernel_data
    for i in range(count - 1, -1, -1):
        if i < count - 1:
            quote = headers[i + 1]
            payloads[i] = struct.pack("<BHH", 0, len(quote), len(quote) ^ 0xFFFF) + quote + \
                payloads[i + 1]
            outputs[i] = quote + outputs[i + 1]
        crc = zlib.crc32(outputs[i])
        if zip64:
            extra = extra_block(1, struct.pack("<QQ", len(outputs[i]), len(payloads[i])))
            headers[i] = local_header(names[i], 8, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra)
        else:
            headers[i] = local_header(names[i], 8, crc, len(payloads[i]), len(outputs[i]))
    body = b"".join(headers) + kernel
    offsets, at = [], 0
    for h in headers:
        offsets.append(at)
        at += len(h)
    central = b""
    order = range(count - 1, -1, -1) if reverse else range(count)
    for i in order:
        crc = zlib.crc32(outputs[i])
        if zip64:
            extra = extra_block(1, struct.pack("<QQQ", len(outputs[i]), len(payloads[i]),
                                               offsets[i]))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra = b""
            sizes = (len(payloads[i]), len(outputs[i]), offsets[i])
        central += struct.pack("<IHHHHHHIIIHHHHHII", zipforge.SIG_CENTRAL, 0x031E, 45 if zip64 else 20,
                               0, 8, 0, 0x5221, crc, sizes[0], sizes[1], len(names[i]),
                               len(extra), 0, 0, 0, 0o100644 << 16, sizes[2])
        central += names[i] + extra
    return body + central + end_records(len(body), len(central), count, zip64)


def end_records(cd_offset, cd_size, count, zip64, comment=b""):
    if not zip64:
        return struct.pack("<IHHHHIIH", zipforge.SIG_END, 0, 0, count, count, cd_size, cd_offset,
                           len(comment)) + comment
    z64 = cd_offset + cd_size
    return (struct.pack("<IQHHIIQQQQ", zipforge.SIG_ZIP64_END, 44, 0x031E, 45, 0, 0, count, count,
                        cd_size, cd_offset)
            + struct.pack("<IIQI", zipforge.SIG_ZIP64_LOCATOR, 0, z64, 1)
            + struct.pack("<IHHHHIIH", zipforge.SIG_END, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF, len(comment)) + comment)


def shared_data():
    """Two entries with their own local headers whose data are the same
    bytes: the second header lies inside the first member's data."""
    data = b"shared " * 100
    inner = local_header(b"b", 0, zlib.crc32(data), len(data), len(data)) + data
    outer_data = inner
    outer = local_header(b"a", 0, zlib.crc32(outer_data), len(outer_data), len(outer_data))
    body = outer + outer_data
    central = b""
    for name, d, off in ((b"a", outer_data, 0), (b"b", data, len(outer))):
        central += struct.pack("<IHHHHHHIIIHHHHHII", zipforge.SIG_CENTRAL, 0x031E, 20, 0, 0, 0,
                               0x5221, zlib.crc32(d), len(d), len(d), len(name), 0, 0, 0, 0,
                               0o100644 << 16, off) + name
    return body + central + end_records(len(body), len(central), 2, False)


def into_directory(zip64):
    """A stored member whose sizes claim the directory and end records as
    its data."""
    data = b"member data\n" * 10
    m = stored("m.txt", data, zip64=zip64)
    blob = bytearray(zip_of(m))
    claim = len(blob) - 30 - 5 - (20 if zip64 else 0)
    if zip64:
        # Local Zip64 block sizes, then the central ones.
        struct.pack_into("<QQ", blob, 30 + 5 + 4, claim, claim)
        cd = blob.index(b"PK\x01\x02")
        struct.pack_into("<QQ", blob, cd + 46 + 5 + 4, claim, claim)
    else:
        struct.pack_into("<II", blob, 18, claim, claim)
        cd = blob.index(b"PK\x01\x02")
        struct.pack_into("<II", blob, cd + 20, claim, claim)
    return bytes(blob)


def overlap_rows():
    rows = []
    for zip64 in (False, True):
        for reverse in (False, True):
            form = ("Zip64 " if zip64 else "") + ("reversed " if reverse else "")
            rows += in_modes(f"overlap: {form}kernel bomb", kernel_bomb(zip64=zip64, reverse=reverse),
                             modes=("test", "extract"), expect_rc=12, expect_text=(OVERLAP,))
            rows += in_modes(f"overlap: {form}kernel bomb listed",
                             kernel_bomb(zip64=zip64, reverse=reverse), modes=("list", "verbose"),
                             expect_rc=0)
        rows += in_modes(f"overlap: {'Zip64 ' if zip64 else ''}data running into the directory",
                         into_directory(zip64), modes=("test", "extract"), expect_rc=12,
                         expect_text=(OVERLAP,))
    rows += in_modes("overlap: shared data", shared_data(), modes=("test", "extract"),
                     expect_rc=12, expect_text=(OVERLAP,))
    return rows


# ----------------------------------------------------------------------------
# Lying sizes, counts and offsets, near 2^63 and 2^64.
# ----------------------------------------------------------------------------

BIG = [(1 << 63) - 1, 1 << 63, (1 << 63) + 1, (1 << 64) - 1, (1 << 64) - 2, 1 << 32, 0xFFFFFFFF]


def zip64_lie(usize=None, csize=None, offset=None, local=True):
    """One stored Zip64 member whose central (and, with local, local)
    Zip64 values are replaced where given."""
    data = b"lying sizes\n" * 5
    blob = bytearray(zip_of(stored("z.txt", data, zip64=True)))
    cd = blob.index(b"PK\x01\x02")
    at = cd + 46 + 5 + 4
    u, c, o = struct.unpack_from("<QQQ", blob, at)
    struct.pack_into("<QQQ", blob, at, usize if usize is not None else u,
                     csize if csize is not None else c, offset if offset is not None else o)
    if local:
        struct.pack_into("<QQ", blob, 30 + 5 + 4, usize if usize is not None else u,
                         csize if csize is not None else c)
    return bytes(blob)


def zip64_end_lie(entries=None, cd_size=None, cd_offset=None, locator=None):
    """A sound Zip64 archive whose Zip64 end record (or locator) lies."""
    blob = bytearray(zip_of(stored("a.txt", b"a\n", zip64=True), stored("b.txt", b"b\n")))
    z = blob.rindex(b"PK\x06\x06")
    if entries is not None:
        struct.pack_into("<QQ", blob, z + 24, entries, entries)
    if cd_size is not None:
        struct.pack_into("<Q", blob, z + 40, cd_size)
    if cd_offset is not None:
        struct.pack_into("<Q", blob, z + 48, cd_offset)
    if locator is not None:
        struct.pack_into("<Q", blob, blob.rindex(b"PK\x06\x07") + 8, locator)
    return bytes(blob)


def counts_lie(entries, cd_size=None):
    blob = bytearray(zip_of(stored("a.txt", b"a\n"), stored("b.txt", b"b\n")))
    e = blob.rindex(b"PK\x05\x06")
    struct.pack_into("<HH", blob, e + 8, entries, entries)
    if cd_size is not None:
        struct.pack_into("<I", blob, e + 12, cd_size)
    return bytes(blob)


def size_rows():
    rows = []
    for value in BIG:
        rows += in_modes(f"sizes: Zip64 uncompressed size {value:#x}", zip64_lie(usize=value))
        rows += in_modes(f"sizes: Zip64 compressed size {value:#x}", zip64_lie(csize=value))
        rows += in_modes(f"sizes: central-only Zip64 sizes {value:#x}",
                         zip64_lie(usize=value, csize=value, local=False), modes=("test", "extract"))
        rows += in_modes(f"sizes: Zip64 offset {value:#x}", zip64_lie(offset=value))
        rows += in_modes(f"sizes: Zip64 end record entries {value:#x}", zip64_end_lie(entries=value),
                         modes=("test", "list"))
        rows += in_modes(f"sizes: Zip64 directory size {value:#x}", zip64_end_lie(cd_size=value),
                         modes=("test", "list"))
        rows += in_modes(f"sizes: Zip64 directory offset {value:#x}",
                         zip64_end_lie(cd_offset=value), modes=("test", "list"))
        rows += in_modes(f"sizes: Zip64 locator offset {value:#x}", zip64_end_lie(locator=value),
                         modes=("test", "list"))
    for entries in (0, 1, 3, 0xFFFE, 0xFFFF):
        rows += in_modes(f"counts: end record claims {entries} entries", counts_lie(entries),
                         modes=("test", "list", "verbose"))
    rows += in_modes("counts: directory size 0xFFFFFFFE", counts_lie(2, 0xFFFFFFFE),
                     modes=("test", "list"))
    return rows


# ----------------------------------------------------------------------------
# Names of 65,535 bytes and extra fields whose lengths lie.
# ----------------------------------------------------------------------------

def long_name_rows():
    rows = []
    names = {"plain": b"n" * 65535, "deep directories": b"a/" * 32767 + b"b",
             "parents": b"../" * 21845, "long components": (b"c" * 300 + b"/") * 218 + b"x"}
    truncated = "warning:  filename too long--truncating.\n"
    for what, name in names.items():
        rows += in_modes(f"names: 65,535 bytes, {what}", zip_of(stored(name[:65535], b"data\n")),
                         expect_text=(truncated,))
    # The local header's name alone is long, the central one short.
    blob = zip_of(stored("short", b"data\n"))
    long_local = local_header(b"L" * 65535, 0, zlib.crc32(b"data\n"), 5, 5) + b"data\n"
    cd = blob.index(b"PK\x01\x02")
    central = bytearray(blob[cd:blob.rindex(b"PK\x05\x06")])
    body = long_local
    rows += in_modes("names: 65,535-byte local name", body + bytes(central) +
                     end_records(len(body), len(central), 1, False), modes=("test", "extract"))
    return rows


def extra_lie(where, block):
    """A stored member whose central or local extra field is block (its
    lengths may lie), with the header's extra length as given."""
    data = b"extra\n"
    if where == "central":
        return zip_of(stored("e.txt", data, central_extra=block))
    return zip_of(stored("e.txt", data, local_extra=block))


def header_extra_length_lie(where, length):
    """The header's extra-field length itself lies (the field then covers
    bytes of what follows, or runs past the file)."""
    blob = bytearray(zip_of(stored("e.txt", b"extra\n"), stored("f.txt", b"f\n")))
    at = blob.index(b"PK\x01\x02") + 30 if where == "central" else 28
    struct.pack_into("<H", blob, at, length)
    return bytes(blob)


EXTRA_LIES = [
    ("block longer than the field", struct.pack("<HH", 0x5455, 200) + b"\x01abc"),
    ("Zip64 block longer than the field", struct.pack("<HH", 1, 0xFFFF) + b"\0" * 8),
    ("Zip64 block of 3 bytes", struct.pack("<HH", 1, 3) + b"\0" * 3),
    ("Unicode Path of 2 bytes", struct.pack("<HH", 0x7075, 2) + b"\x01\x00"),
    ("Unicode Path of 4 bytes then the field ends", struct.pack("<HH", 0x7075, 4) + b"\x01\0\0\0"),
    ("time block flags without times", struct.pack("<HH", 0x5455, 1) + b"\x07"),
    ("owner block with 255-byte ids", struct.pack("<HH", 0x7875, 3) + b"\x01\xff\x00"),
    ("owner block whose gid runs past", struct.pack("<HH", 0x7875, 6) + b"\x01\x04\0\0\0\0"),
    ("old Unix block of 2 bytes", struct.pack("<HH", 0x5855, 2) + b"\0\0"),
    ("block header cut short", b"\x55\x54\x05"),
    ("block of length 0 repeated", struct.pack("<HH", 0x5455, 0) * 50),
    ("many Zip64 blocks", struct.pack("<HH", 1, 8) * 1 + b"\0" * 8 + struct.pack("<HH", 1, 0) * 40),
]


def extra_rows():
    rows = []
    for what, block in EXTRA_LIES:
        for where in ("central", "local"):
            rows += in_modes(f"extra: {where} {what}", extra_lie(where, block))
    for where in ("central", "local"):
        for length in (1, 40, 200, 0xFFFF):
            rows += in_modes(f"extra: {where} extra length {length}",
                             header_extra_length_lie(where, length))
    return rows


# ----------------------------------------------------------------------------
# Every prefix of a rich archive, and damage to its data and to every
# header field.
# ----------------------------------------------------------------------------

def rich_archive():
    """Small, so that every prefix can be tried, but with every kind of
    record the program reads."""
    return zip_of(
        stored("s.txt", b"stored member\n" * 3),
        deflated("d.txt", text(1, 300)),
        deflate64("e.txt", text(2, 250)),
        stored("sub/", b"", mode=0o40755),
        deflated("sub/x.txt", b"described\n" * 6, descriptor="sig"),
        stored("z.bin", bytes(range(40)), zip64=True),
        link("ln", "s.txt"),
        comment=b"comment")


# (record signature, [(field name, offset in the record, width)])
LOCAL_FIELDS = [("version", 4, 2), ("flags", 6, 2), ("method", 8, 2), ("time", 10, 2),
                ("date", 12, 2), ("crc", 14, 4), ("csize", 18, 4), ("usize", 22, 4),
                ("name length", 26, 2), ("extra length", 28, 2)]
CENTRAL_FIELDS = [("made by", 4, 2), ("version", 6, 2), ("flags", 8, 2), ("method", 10, 2),
                  ("time", 12, 2), ("date", 14, 2), ("crc", 16, 4), ("csize", 20, 4),
                  ("usize", 24, 4), ("name length", 28, 2), ("extra length", 30, 2),
                  ("comment length", 32, 2), ("disk", 34, 2), ("internal", 36, 2),
                  ("external", 38, 4), ("offset", 42, 4)]
END_FIELDS = [("disk", 4, 2), ("cd disk", 6, 2), ("entries here", 8, 2), ("entries", 10, 2),
              ("cd size", 12, 4), ("cd offset", 16, 4), ("comment length", 20, 2)]
ZIP64_END_FIELDS = [("record size", 4, 8), ("disk", 16, 4), ("cd disk", 20, 4),
                    ("entries here", 24, 8), ("entries", 32, 8), ("cd size", 40, 8),
                    ("cd offset", 48, 8)]
LOCATOR_FIELDS = [("disk", 4, 4), ("offset", 8, 8), ("disks", 16, 4)]
RECORDS = [(b"PK\x03\x04", "local", LOCAL_FIELDS), (b"PK\x01\x02", "central", CENTRAL_FIELDS),
           (b"PK\x05\x06", "end", END_FIELDS), (b"PK\x06\x06", "Zip64 end", ZIP64_END_FIELDS),
           (b"PK\x06\x07", "locator", LOCATOR_FIELDS)]


def record_offsets(blob, signature):
    at, found = 0, []
    while True:
        at = blob.find(signature, at)
        if at < 0:
            return found
        found.append(at)
        at += 1


def field_values(rng, width, old):
    top = (1 << (8 * width)) - 1
    return [0, top, top - 1, old ^ (1 << rng.randrange(8 * width)), rng.randrange(top + 1),
            (old + 1) & top, (old - 1) & top, 1 << (8 * width - 1)]


def header_field_rows(seeds=1):
    base = rich_archive()
    rows = []
    for signature, record, fields in RECORDS:
        for index, start in enumerate(record_offsets(base, signature)):
            for field, offset, width in fields:
                fmt = {2: "<H", 4: "<I", 8: "<Q"}[width]
                old = struct.unpack_from(fmt, base, start + offset)[0]
                values = set()
                for seed in range(seeds):
                    rng = random.Random(zlib.crc32(f"{record} {index} {field} {seed}".encode()))
                    values.update(field_values(rng, width, old))
                values.discard(old)
                for value in sorted(values):
                    blob = bytearray(base)
                    struct.pack_into(fmt, blob, start + offset, value)
                    mode = "test" if value % 2 else "extract"
                    rows.append(Row(f"fields: {record} #{index} {field} = {value:#x} [{mode}]",
                                    [(bytes(blob), MODES[mode], b"")]))
    return rows


def data_flip_rows(seeds=40):
    """Bit flips and byte changes inside the stored, deflate and deflate64
    members' data, many seeds each."""
    base = rich_archive()
    rows = []
    spans = {}
    for name in (b"s.txt", b"d.txt", b"e.txt"):
        at = base.find(name)  # the local name comes first
        name_length, extra_length = struct.unpack_from("<HH", base, at - 4)
        data_start = at + name_length + extra_length
        csize = struct.unpack_from("<I", base, at - 30 + 18)[0]
        spans[name.decode()] = (data_start, csize)
    for what, (start, size) in spans.items():
        for seed in range(seeds):
            rng = random.Random(seed * 7919 + start)
            blob = bytearray(base)
            for _ in range(rng.randint(1, 3)):
                at = start + rng.randrange(size)
                if rng.random() < 0.7:
                    blob[at] ^= 1 << rng.randrange(8)
                else:
                    blob[at] = rng.randrange(256)
            mode = ("test", "extract")[seed % 2]
            rows.append(Row(f"data: {what} damaged, seed {seed} [{mode}]",
                            [(bytes(blob), MODES[mode], b"")]))
    return rows


def prefix_rows():
    base = rich_archive()
    rows = []
    for n in range(len(base)):
        for mode in MODES:
            rows.append(Row(f"prefix: {n} bytes [{mode}]", [(base[:n], MODES[mode], b"")]))
    return rows


def cut_member_rows():
    """The members cut at every length while the directory and end records
    stay: every offset and size behind the cut now lies."""
    base = rich_archive()
    cd = base.index(b"PK\x01\x02")
    rows = []
    for n in range(cd):
        rows.append(Row(f"cut members: {n} bytes [test]", [(base[:n] + base[cd:], ["-t"], b"")]))
        if n % 4 == 0:
            rows.append(Row(f"cut members: {n} bytes [extract]",
                            [(base[:n] + base[cd:], ["-o"], b"")]))
    return rows


def rich_rows():
    """The whole rich archive is sound: the tables above damage a good
    archive, not one that fails anyway."""
    return in_modes("rich archive whole", rich_archive(), modes=("test", "extract"), expect_rc=0)


def ortview_prefix_rows():
    """Every prefix of the rich archive under Ortview's verbose and short
    reports, every third under its long format."""
    base = rich_archive()
    rows = []
    for n in range(len(base)):
        for mode in ("ortview -v", "ortview -s") + (("ortview -l",) if n % 3 == 0 else ()):
            rows.append(Row(f"prefix ortview: {n} bytes [{mode}]",
                            [(base[:n], ORTVIEW_MODES[mode], b"")]))
    return rows


def ortview_field_rows():
    """The header fields of the rich archive set as for -t and extraction,
    under one of Ortview's reports per value."""
    rows = []
    names = list(ORTVIEW_MODES)
    for number, row in enumerate(header_field_rows()):
        data = row.runs[0][0]
        mode = names[number % len(names)]
        name = row.name.replace("fields:", "fields ortview:", 1).rsplit(" [", 1)[0]
        rows.append(Row(f"{name} [{mode}]", [(data, ORTVIEW_MODES[mode], b"")]))
    return rows


# ----------------------------------------------------------------------------
# The newer methods: LZMA, XZ and Zstandard members and the traditional
# encryption, in an archive of their own (so that the tables above keep
# their size), prefixes, cuts and data damage under the password.
# ----------------------------------------------------------------------------

def lzma_payload(data):
    c = zipfile.LZMACompressor()
    return c.compress(data) + c.flush()


def zstd_frame(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def new_method(name, method, data, payload, **more):
    flags = more.pop("flags", 0x0002 if method == 14 else 0)
    return Member(name, payload, method, data=data, flags=flags, version_needed=63, **more)


# The archive's members whose data the damage rows change.
METHOD_MEMBERS = ["lz.txt", "xz.txt", "zs.txt", "cs.txt", "cd.txt", "cl.txt"]


def methods_archive():
    t1, t2, t3 = text(11, 260), text(12, 230), text(13, 240)
    t4, t5 = text(14, 120), text(15, 200)
    return zip_of(
        new_method("lz.txt", 14, t1, lzma_payload(t1)),
        new_method("xz.txt", 95, t2, lzma.compress(t2, format=lzma.FORMAT_XZ)),
        new_method("zs.txt", 93, t3, zstd_frame(t3), descriptor="sig"),
        stored("cs.txt", t4, password=PASSWORD.encode()),
        deflated("cd.txt", t5, password=PASSWORD.encode(), descriptor="sig"),
        new_method("cl.txt", 14, t1, lzma_payload(t1), password=PASSWORD.encode()),
        comment=b"methods")


def methods_whole_rows():
    return in_methods_modes("methods whole", methods_archive(), expect_rc=0)


def in_methods_modes(name, data, modes=METHOD_MODES, **expect):
    return [Row(f"{name} [{mode}]", [(data, METHOD_MODES[mode], b"")], **expect)
            for mode in modes]


def methods_prefix_rows(base=None, label="methods prefix"):
    """Every prefix under -t with the password, and under one of the
    other modes in turn."""
    base = base or methods_archive()
    others = [m for m in METHOD_MODES if m != "test -P"]
    rows = []
    for n in range(len(base)):
        for mode in ("test -P", others[n % len(others)]):
            rows.append(Row(f"{label}: {n} bytes [{mode}]",
                            [(base[:n], METHOD_MODES[mode], b"")]))
    return rows


def methods_cut_rows(base=None, label="methods cut"):
    base = base or methods_archive()
    cd = base.index(b"PK\x01\x02")
    rows = []
    for n in range(cd):
        mode = "test -P" if n % 3 else "extract -P"
        rows.append(Row(f"{label}: {n} bytes [{mode}]",
                        [(base[:n] + base[cd:], METHOD_MODES[mode], b"")]))
    return rows


def member_spans(base, names):
    spans = {}
    for name in names:
        at = base.find(name.encode())  # the local name comes first
        name_length, extra_length = struct.unpack_from("<HH", base, at - 4)
        data_start = at + name_length + extra_length
        cd = base.index(b"PK\x01\x02")
        central = base.find(name.encode(), cd)
        csize = struct.unpack_from("<I", base, central - 46 + 20)[0]
        spans[name] = (data_start, csize)
    return spans


def methods_data_rows(seeds=30, base=None, members=METHOD_MEMBERS, label="methods data",
                      must_fail=()):
    """Bit flips and byte changes in each member's data (for the encrypted
    ones, in the encryption header too).  Damage to the members in
    must_fail never passes (their authentication code covers all their
    bytes)."""
    base = base or methods_archive()
    rows = []
    for what, (start, size) in member_spans(base, members).items():
        for seed in range(seeds):
            rng = random.Random(seed * 104729 + start)
            blob = bytearray(base)
            for _ in range(rng.randint(1, 3)):
                at = start + rng.randrange(size)
                if rng.random() < 0.7:
                    blob[at] ^= 1 << rng.randrange(8)
                else:
                    blob[at] = rng.randrange(256)
            mode = ("test -P", "extract -P")[seed % 2]
            rows.append(Row(f"{label}: {what} damaged, seed {seed} [{mode}]",
                            [(bytes(blob), METHOD_MODES[mode], b"")],
                            # (the changes may undo each other)
                            expect_failure=what in must_fail and blob != base))
    return rows


# ----------------------------------------------------------------------------
# The older methods and AES: bzip2, shrink, implode with both dictionary
# sizes and both tree counts, AES members (AE-1 and AE-2, 128- and 256-bit
# keys) and bzip2, shrink and implode behind the traditional encryption,
# in a third archive with the same tables, and every member's sizes lying
# (shrink and implode stop by the size alone).
# ----------------------------------------------------------------------------

def bzip2_member(name, data, **more):
    return Member(name, bz2.compress(data, 9), 12, data=data, **more)


def shrunk(name, data, **more):
    return Member(name, zipforge.shrink(data), 1, data=data, **more)


def imploded(name, data, dict_kb, trees, **more):
    payload, flags = zipforge.implode(data, dict_kb, trees)
    return Member(name, payload, 6, data=data, flags=flags, **more)


def aes_member(name, data, version, strength, method=8, **more):
    """method (stored, deflate or bzip2) behind AES: AE-1 keeps the CRC,
    AE-2 puts 0 in its place."""
    payload = {0: lambda: data, 8: lambda: deflated("", data).payload,
               12: lambda: bz2.compress(data, 9)}[method]()
    salt = random.Random(name).randbytes(4 + 4 * strength)
    block = aes_forge.block(version, strength, method)
    return Member(name, aes_forge.encrypt(payload, PASSWORD.encode(), salt, strength), 99,
                  crc=zipforge.crc32(data) if version == 1 else 0, size=len(data), flags=1,
                  version_needed=51, local_extra=block, central_extra=block, **more)


LEGACY_MEMBERS = ["bz.txt", "sh.txt", "i83.txt", "i42.txt", "i43.txt", "i82.txt", "a1.txt",
                  "a2.txt", "a3.bin", "a4.txt", "cb.txt", "cs.txt"]
# Every byte of an AES member (salt, verifier, data, code) is checked by the
# verifier or the authentication code.  Not so behind the traditional
# encryption: the unused bits of a stream's last byte decrypt to other
# unused bits.
LEGACY_AUTHENTICATED = ["a1.txt", "a2.txt", "a3.bin", "a4.txt"]


@functools.lru_cache(maxsize=None)
def legacy_archive():
    key = PASSWORD.encode()
    return zip_of(
        bzip2_member("bz.txt", text(21, 220)),
        shrunk("sh.txt", text(22, 220)),
        imploded("i83.txt", text(23, 220), 8, 3),
        imploded("i42.txt", text(24, 220), 4, 2),
        imploded("i43.txt", text(25, 160), 4, 3, password=key),
        imploded("i82.txt", text(26, 160), 8, 2, descriptor="sig"),
        aes_member("a1.txt", text(27, 160), 1, 1),
        aes_member("a2.txt", text(28, 160), 2, 3, descriptor="sig"),
        aes_member("a3.bin", text(29, 90), 2, 1, method=0),
        aes_member("a4.txt", text(30, 120), 1, 3, method=12),
        bzip2_member("cb.txt", text(31, 160), password=key),
        shrunk("cs.txt", text(32, 160), password=key, descriptor="sig"),
        comment=b"legacy")


def legacy_prefix_rows():
    """Every prefix: while the directory is not reached, under one of -t,
    extraction and Ortview's verbose and short reports in turn (they all
    meet the missing end first); from there on under all four."""
    base = legacy_archive()
    cd = base.index(b"PK\x01\x02")
    modes = ["test -P", "extract -P", "ortview -v", "ortview -s"]
    rows = []
    for n in range(len(base)):
        label = "legacy prefix" if n < cd else "legacy prefix directory"
        for mode in modes if n >= cd else [modes[n % len(modes)]]:
            rows.append(Row(f"{label}: {n} bytes [{mode}]",
                            [(base[:n], METHOD_MODES[mode], b"")]))
    return rows


def legacy_whole_rows():
    return in_methods_modes("legacy whole", legacy_archive(), expect_rc=0)


def legacy_zip64_size_rows():
    """Zip64 uncompressed sizes far beyond the data, for each decoder that
    stops by the size (implode) or by its data (shrink, bzip2, and stored
    data behind AES): the run ends at once and writes no more than the
    data make, whatever the claimed size.  (Implode makes filler literals
    past its data while no more than 4 GiB remain to be made, as much as
    a header without Zip64 can claim; the sizes here are above that.)"""
    data = text(51, 200)
    makers = {"implode": lambda: imploded("z", data, 8, 3),
              "implode 4 KiB": lambda: imploded("z", data, 4, 2),
              "shrink": lambda: shrunk("z", data), "bzip2": lambda: bzip2_member("z", data),
              "AES stored": lambda: aes_member("z", data, 2, 3, method=0)}
    rows = []
    for what, make in makers.items():
        for value in (1 << 33, (1 << 40) + 3, (1 << 63) - 1, (1 << 64) - 1):
            m = make()
            m.size, m.zip64 = value, True
            blob = zip_of(m, stored("after.txt", b"after\n"))
            for mode in ("test -P", "extract -P"):
                rows.append(Row(f"legacy zip64 sizes: {what} usize = {value:#x} [{mode}]",
                                [(blob, METHOD_MODES[mode], b"")]))
    return rows


# AES archives as the tools write them: 7zz AE-2 with a 256-bit key,
# bsdtar AE-1 with a 128-bit key and data descriptors.  The tools pick
# their salts at random, so these bytes differ from run to run; what the
# rows demand (no damage passes the authentication code) holds for any.
TOOL_AES = {"7zz": ["7zz", "a", "-tzip", "-p" + PASSWORD, "-mem=AES256", "OUT"],
            "bsdtar": ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes128",
                       "--passphrase", PASSWORD, "-cf", "OUT"]}
TOOL_AES_MEMBERS = {"t.txt": text(41, 400), "r.bin": random.Random(42).randbytes(150)}


@functools.lru_cache(maxsize=None)
def tool_aes_archive(tool):
    work = tempfile.mkdtemp(prefix="ortex-hostile-tool-")
    try:
        for name, data in TOOL_AES_MEMBERS.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        out = os.path.join(work, "out.zip")
        subprocess.run([out if word == "OUT" else word for word in TOOL_AES[tool]]
                       + sorted(TOOL_AES_MEMBERS), cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()
    finally:
        remove_tree(work)


def tool_aes_rows(seeds=20):
    """The tools' AES archives whole, and damaged: the damage never
    passes."""
    rows = []
    for tool in TOOL_AES:
        blob = tool_aes_archive(tool)
        rows += in_methods_modes(f"legacy {tool} AES whole", blob, expect_rc=0)
        rows += methods_data_rows(seeds, blob, sorted(TOOL_AES_MEMBERS), f"legacy {tool} AES data",
                                  sorted(TOOL_AES_MEMBERS))
    return rows


def legacy_size_rows():
    """Each member's sizes set to small and huge values in its central
    and its local header, under -t and a second mode.  Shrink and implode
    stop by the size alone; past the end of its data implode reads one
    bits, which make filler literals up to a size of 4 GiB, so huge
    uncompressed sizes are not extracted here (the output limit of every
    run would fail them); -t shows what becomes of them."""
    base = legacy_archive()
    rows = []
    cd = base.index(b"PK\x01\x02")
    number = 0
    for name in LEGACY_MEMBERS:
        local = base.find(name.encode()) - 30
        central = base.find(name.encode(), cd) - 46
        for where, at in (("local", local + 18), ("central", central + 20)):
            for field, offset in (("csize", 0), ("usize", 4)):
                old = struct.unpack_from("<I", base, at + offset)[0]
                # (a member with a descriptor has zeros in its local header)
                for value in dict.fromkeys((0, 1, old // 2, old * 2 + 1, 0x7FFFFFFF,
                                            0xFFFFFFFE)):
                    blob = bytearray(base)
                    struct.pack_into("<I", blob, at + offset, value)
                    if field == "usize" and value > OUTPUT_LIMIT:
                        second = ("verbose", "ortview -v", "ortview -s")[number % 3]
                    else:
                        second = "extract -P"
                    number += 1
                    for mode in ("test -P", second):
                        rows.append(Row(f"legacy sizes: {name} {where} {field} = {value:#x} "
                                        f"[{mode}]", [(bytes(blob), METHOD_MODES[mode], b"")]))
    return rows


def legacy_overrun_rows():
    """An imploded member whose data end long before its size: the
    bytes-required error with the count the filler literals take, and no
    other damage to the members after it."""
    base = legacy_archive()
    rows = []
    for name, packed, value in (("i83.txt", 156, 0xFFFFFFFE), ("i42.txt", 179, 0x7FFFFFFF)):
        blob = bytearray(base)
        struct.pack_into("<I", blob, base.find(name.encode()) - 30 + 22, value)
        rows.append(Row(f"legacy overrun: {name} local usize = {value:#x} [test -P]",
                        [(bytes(blob), METHOD_MODES["test -P"], b"")], expect_rc=2,
                        expect_text=(f"bytes required to uncompress to {value} bytes;\n",
                                     f"supposed to require {packed} bytes",
                                     "testing: cs.txt                   OK\n")))
    return rows


# ----------------------------------------------------------------------------

def all_rows():
    return (rich_rows() + traversal_rows() + link_rows() + overlap_rows() + size_rows()
            + long_name_rows() + extra_rows() + prefix_rows() + cut_member_rows()
            + header_field_rows()
            + data_flip_rows() + ortview_prefix_rows() + ortview_field_rows()
            + methods_whole_rows() + methods_prefix_rows() + methods_cut_rows()
            + methods_data_rows() + legacy_whole_rows()
            + legacy_prefix_rows()
            + methods_cut_rows(legacy_archive(), "legacy cut")
            + methods_data_rows(40, legacy_archive(), LEGACY_MEMBERS, "legacy data",
                                LEGACY_AUTHENTICATED)
            + legacy_size_rows() + legacy_overrun_rows() + tool_aes_rows()
            + legacy_zip64_size_rows())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("-k", default="")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--group", default="")
    parser.add_argument("--pipe", action="store_true")
    parser.add_argument("--no-listings", action="store_true")
    args = parser.parse_args()
    cli_support.BUILD_DIR = os.path.abspath(args.build)
    global PIPE
    PIPE = args.pipe

    work = [(r.name, lambda r=r: run_row(r)) for r in all_rows()
            if not (args.no_listings and lists_only(r))] + absolute_link_rows()
    if args.group == "pipe":
        # Through a pipe: the catalogue whole, and every eighth row of the
        # other tables (the full tables run with --pipe by hand).
        PIPE = True
        work = [(name, job) for number, (name, job) in enumerate(work)
                if group_of(name) == "catalogue" or number % 8 == 0]
    work = [(name, job) for name, job in work
            if args.k in name and (not args.group or args.group == "pipe"
                                   or group_of(name) == args.group)]
    names = [name for name, _ in work]
    duplicates = {n for n, count in collections.Counter(names).items() if count > 1}
    failures = [(n, ["duplicate row name"]) for n in sorted(duplicates)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = pool.map(lambda item: (item[0], safe(item[1])), work)
        for name, problems in results:
            if problems:
                failures.append((name, problems))
    for name, problems in failures:
        print(f"FAIL {name}")
        for p in problems:
            print("    " + p.replace("\n", "\n    "))
    for top in scratch_dirs:
        remove_tree(top)
    print(f"{len(work) - len(failures)} rows passed, {len(failures)} failed")
    return 1 if failures else 0


GROUPS = {"prefix": "prefix", "cut members": "cut", "fields": "fields", "data": "data",
          "prefix ortview": "ortview", "fields ortview": "ortview",
          "methods whole": "methods", "methods prefix": "methods-prefix",
          "methods cut": "methods", "methods data": "methods",
          "legacy whole": "legacy", "legacy data": "legacy", "legacy sizes": "legacy",
          "legacy overrun": "legacy", "legacy zip64 sizes": "legacy", "legacy 7zz AES whole": "legacy",
          "legacy 7zz AES data": "legacy", "legacy bsdtar AES whole": "legacy",
          "legacy bsdtar AES data": "legacy",
          "legacy prefix": "legacy-prefix",
          "legacy prefix directory": "legacy-directory", "legacy cut": "legacy-cut"}


def group_of(name):
    return GROUPS.get(name.split(":")[0], "catalogue")


def safe(job):
    try:
        return job()
    except Exception:  # a broken row is a failure, not the end of the table
        import traceback
        return [traceback.format_exc()]


if __name__ == "__main__":
    sys.exit(main())
