#!/usr/bin/env python3
"""The parallel engine's own tests: what only runs on several threads can
get wrong.

Every case runs one command in several modes, each in a fresh scratch
directory made the same way:
    one thread         ORTEX_THREADS=1
    4 workers          ORTEX_THREADS=4 ORTEX_PARALLEL_FROM=0 (workers for
                       every archive, however small)
    4 workers, held    the same with ORTEX_ENGINE_HOLD=1: no member retires
                       before the window of members in flight is full, so
                       when one ends the batch or the run, later members
                       have already made their files
    2 workers, held    a small window
    32 workers, held   a window larger than many of the archives
and requires standard output, standard error, the exit status and the
whole tree left behind (names, types, contents, modes, times, link
targets; a time set by the clock during the run counts as "now") to be
byte for byte those of the one-thread run.  The case's own expectations
(exit status, messages, the files each member leaves) are checked on
every run, so that a case means something on one thread too.  The
interrupt cases cannot be identical (which members were in flight
differs); there each run must end with 80 and every file must be either
complete or without its stored time and mode.

Since times are compared, a directory that was there before the run and
that only cancelled members wrote into must keep its time, and one they
made must be gone.

Groups (one ctest test each):
    methods   a few hundred members of every method in one archive: tested,
              extracted (quietly, over old files, with text conversion, a
              selection, a wrong password), piped, read from a pipe; file
              by file
    small     two thousand small files in directories made as they come
    overlap   a batch broken off by an overlap with many members after it:
              their files (and directories) gone, old files kept
    stops     SIGINT and SIGTERM after the nth write; ENOSPC or EIO on one
              output file's writes or close while others are written,
              answered y or n (tests/shims/io_faults.cpp)
    paths     one path reached twice (the same name, -j, a leading "/",
              "../", -L, a file and then a directory of the name, links),
              with -o, -n, -B, -u, -f and answers on standard input
    damaged   bad CRCs, cut and damaged data of several methods, a lost
              local header signature, a wrong password, an unknown method
    terminal  a replace question and a password prompt after many members,
              in tmux: the whole screen compared

Usage: run_engine.py --build BUILD_DIR --group GROUP [-k SUBSTRING] [--jobs N]
"""

import argparse
import bz2
import concurrent.futures
import hashlib
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "cli"))
sys.path.insert(0, os.path.join(TESTS, "term"))
import cli_support  # noqa: E402
import engine_archives as ea  # noqa: E402
from engine_archives import Plan, member_zip, zipforge  # noqa: E402
from extract_archives import both  # noqa: E402

ENGINE_VARIABLES = ("ORTEX_THREADS", "ORTEX_PARALLEL_FROM", "ORTEX_ENGINE_HOLD")


def mode_env(threads, parallel_from=None, hold=None):
    return dict(zip(ENGINE_VARIABLES, (threads, parallel_from, hold)))


# The first mode is the reference.
MODES = [
    ("one thread", mode_env("1")),
    ("4 workers", mode_env("4", "0")),
    ("4 workers, held", mode_env("4", "0", "1")),
    ("2 workers, held", mode_env("2", "0", "1")),
    ("32 workers, held", mode_env("32", "0", "1")),
]

# Times later than this were set by the clock during the run; earlier ones
# come from an archive or from a case's setup (which uses old times only).
RECENT_NS = time.time_ns() - 3600 * 10**9
# The time of every file a setup makes: older than every member.
OLD_TIME = 946684800  # 2000-01-01

OVERLAP = ("error: invalid zip file with overlapped components (possible zip bomb)\n"
           " To ortex the file anyway, rerun the command with "
           "ORTEX_DISABLE_ZIPBOMB_DETECTION=TRUE environmnent variable\n")


class Case:
    """One command run in every mode.

    files    {relative path: bytes | callable(path)} made before the run,
             with OLD_TIME as their time (directories too)
    rc       the exit status every run must have (None: any)
    stdout, stderr  expected text or a cli_support Matcher (None: any);
             checked on every run
    check    callable(scratch, result) -> problems, on every run
    identical  whether every mode must give the one-thread run's results
    """

    def __init__(self, name, args, files=None, stdin=b"", env=None, rc=0, stdout=None,
                 stderr=None, check=None, identical=True, modes=None):
        self.name = name
        self.args = list(args)
        self.files = files or {}
        self.stdin = stdin.encode() if isinstance(stdin, str) else stdin
        self.env = env or {}
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.check = check
        self.identical = identical
        self.modes = modes or MODES


def make_files(scratch, files):
    for rel, content in files.items():
        path = os.path.join(scratch, rel)
        if rel.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if callable(content):
            content(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
    # Old times everywhere, deepest first, so that a directory's time is not
    # changed again by what is made in it.
    for root, dirs, names in os.walk(scratch, topdown=False):
        for n in names + dirs:
            os.utime(os.path.join(root, n), (OLD_TIME, OLD_TIME), follow_symlinks=False)


def snapshot(top, skip=()):
    """Every path below top: (path, type, mode, time, size, digest) for
    files, (path, "dir", mode, time) and (path, "link", target)."""
    found = []
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for n in sorted(dirs + names):
            path = os.path.join(root, n)
            rel = os.path.relpath(path, top)
            if rel in skip:
                continue
            info = os.lstat(path)
            when = "now" if info.st_mtime_ns >= RECENT_NS else info.st_mtime_ns
            mode = oct(stat.S_IMODE(info.st_mode))
            if stat.S_ISLNK(info.st_mode):
                found.append((rel, "link", os.readlink(path)))
            elif stat.S_ISDIR(info.st_mode):
                found.append((rel, "dir", mode, when))
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
                found.append((rel, "file", mode, when, info.st_size, digest))
            else:
                found.append((rel, "other", mode))
    return found


def first_difference(label, want, got):
    """A problem naming the first line where two outputs part."""
    if want == got:
        return []
    a = want.split(b"\n")
    b = got.split(b"\n")
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return [f"{label} differs from the one-thread run at line {at + 1} of {len(a)}:\n"
            f"  one thread: {a[at] if at < len(a) else '(end)'!r}\n"
            f"  this run:   {b[at] if at < len(b) else '(end)'!r}"]


def tree_difference(want, got):
    if want == got:
        return []
    w, g = set(want), set(got)
    lines = [f"  only in the one-thread tree: {x}" for x in sorted(w - g)[:8]]
    lines += [f"  only in this tree:           {x}" for x in sorted(g - w)[:8]]
    return ["tree differs from the one-thread run's:\n" + "\n".join(lines)]


def own_expectations(case, result, scratch):
    problems = cli_support.sanitizer_report(result.stderr)
    if result.returncode < 0:
        problems.append(f"killed by signal {-result.returncode}")
    if b"probably corrupt" in result.stdout + result.stderr:
        problems.append("crash signal caught")
    problems += cli_support.compare("stdout", case.stdout, result.stdout)
    problems += cli_support.compare("stderr", case.stderr, result.stderr)
    if case.rc is not None and result.returncode != case.rc:
        problems.append(f"exit status: expected {case.rc}, got {result.returncode}\n"
                        f"  {(result.stdout + result.stderr)[-600:]!r}")
    if case.check and not problems:
        problems += case.check(scratch, result) or []
    return problems


def shortened(problem, limit=900):
    return problem if len(problem) <= limit else problem[:limit] + " [...]"


def merged(by_mode):
    """The problems of every mode, each told once with the modes it came
    up in."""
    seen = {}
    for label, problems in by_mode:
        for p in problems:
            seen.setdefault(shortened(p), []).append(label)
    every = len(by_mode)
    return [f"[{'every mode' if len(labels) == every else ', '.join(labels)}] {p}"
            for p, labels in seen.items()]


def run_case(case):
    by_mode = []
    reference = None
    for label, engine in case.modes:
        scratch = tempfile.mkdtemp(prefix="ortex-engine-")
        try:
            make_files(scratch, case.files)
            env = dict(engine)
            env.update(case.env)
            result = cli_support.run_program(case.args, scratch, env, case.stdin, timeout=120)
            mine = own_expectations(case, result, scratch)
            if case.identical:
                outcome = (result.returncode, result.stdout, result.stderr, snapshot(scratch))
                if reference is None:
                    reference = outcome
                else:
                    if outcome[0] != reference[0]:
                        mine.append(f"exit status {outcome[0]}, one thread gave {reference[0]}")
                    mine += first_difference("stdout", reference[1], outcome[1])
                    mine += first_difference("stderr", reference[2], outcome[2])
                    mine += tree_difference(reference[3], outcome[3])
            by_mode.append((label, mine))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return merged(by_mode)


# ---------------------------------------------------------------------------
# Checks of the files members leave

def archive_file(blob):
    def write(path):
        with open(path, "wb") as f:
            f.write(blob)
    return write


def plan_problems(root, plan, modes=True):
    path = os.path.join(root, plan.name.rstrip("/"))
    if not os.path.lexists(path):
        return [f"{plan.name} missing"]
    info = os.lstat(path)
    if plan.kind == "link":
        if not stat.S_ISLNK(info.st_mode):
            return [f"{plan.name} is not a link"]
        target = os.readlink(path).encode()
        return [] if target == plan.data else [f"{plan.name} leads to {target!r}"]
    want_type = stat.S_ISDIR if plan.kind == "dir" else stat.S_ISREG
    if not want_type(info.st_mode):
        return [f"{plan.name} is not a {plan.kind}"]
    problems = []
    if plan.kind == "file":
        with open(path, "rb") as f:
            data = f.read()
        if data != plan.data:
            problems.append(f"{plan.name}: {len(data)} bytes differing from the member's "
                            f"{len(plan.data)}")
    if modes and stat.S_IMODE(info.st_mode) != plan.mode:
        problems.append(f"{plan.name}: mode {oct(stat.S_IMODE(info.st_mode))}, "
                        f"stored {oct(plan.mode)}")
    if int(info.st_mtime) != plan.mtime:
        problems.append(f"{plan.name}: time {int(info.st_mtime)}, stored {plan.mtime}")
    return problems


def members_left(plans, root="out", absent=(), kept=None, modes=True):
    """Check: every plan extracted below root, file by file (contents,
    mode unless modes is false, time, link target); the paths in absent
    do not exist; the files in kept ({path: bytes}) hold what they held."""
    def check(scratch, result):
        problems = []
        for plan in plans:
            problems += plan_problems(os.path.join(scratch, root), plan, modes)
        for rel in absent:
            if os.path.lexists(os.path.join(scratch, root, rel)):
                problems.append(f"{rel} exists")
        for rel, data in (kept or {}).items():
            path = os.path.join(scratch, root, rel)
            if not os.path.isfile(path) or open(path, "rb").read() != data:
                problems.append(f"{rel} was changed")
            elif int(os.stat(path).st_mtime) != OLD_TIME:
                problems.append(f"{rel} was touched")
        return problems[:20]
    return check


def nothing_below(root):
    def check(scratch, result):
        return [f"{root}/ was made"] if os.path.lexists(os.path.join(scratch, root)) else []
    return check


def order_is(names, prefix="", stream="stdout"):
    """Check: the members' names (after prefix) come up in the output in
    this order."""
    def check(scratch, result):
        text = (result.stdout if stream == "stdout" else result.stderr).decode("latin-1")
        at = 0
        for name in (prefix + n for n in names):
            found = text.find(" " + name + " ", at)
            if found < 0:
                found = text.find(" " + name + "\n", at)
            if found < 0:
                return [f"{name} not reported after {at} bytes of {stream}"]
            at = found + len(name)
        return []
    return check


# ---------------------------------------------------------------------------
# Group: every method in one archive

def methods_cases():
    blob, plans = ea.every_method()
    files = {"m.zip": archive_file(blob)}
    pw = ["-P", ea.PASSWORD]
    named = [s.name for s in plans if s.kind == "file"]
    every = members_left(plans)
    cases = [
        Case("every method, testing", ["ortex", "-t", *pw, "m.zip"], files,
             stdout=cli_support.Contains("No errors detected in compressed data of m.zip.\n"),
             check=order_is(named)),
        Case("every method, testing quietly", ["ortex", "-tq", *pw, "m.zip"], files,
             stdout="No errors detected in compressed data of m.zip.\n"),
        Case("every method, extraction", ["ortex", *pw, "-d", "out", "m.zip"], files,
             check=both(every, order_is(named, "out/"))),
        Case("every method, quiet extraction", ["ortex", "-q", *pw, "-d", "out", "m.zip"], files,
             stdout="", check=every),
        Case("every method, extraction over the same files", ["ortex", "-qo", *pw, "-d", "out",
                                                               "m.zip"],
             dict(files, **{"out/" + s.name: b"old\n" for s in plans[::7] if s.kind == "file"}),
             # Directories there before keep their attributes.
             stdout="", check=members_left([s for s in plans if s.kind != "dir"])),
        Case("every method, text conversion", ["ortex", "-aq", *pw, "-d", "out", "m.zip"], files,
             stdout=None),
        Case("every method, a selection", ["ortex", *pw, "-d", "out", "m.zip", "d[1-3]/*", "-x",
                                           "*/deep/*", "*7zz*"], files,
             check=members_left([s for s in plans if s.name[:3] in ("d1/", "d2/", "d3/") and
                                 "/deep/" not in s.name and "7zz" not in s.name and
                                 s.kind != "dir"])),
        # An archive read from a pipe.
        Case("every method, testing from a pipe", ["ortex", "-t", *pw, "/dev/stdin"],
             stdin=blob),
        Case("every method, extraction from a pipe", ["ortex", "-q", *pw, "-d", "out",
                                                      "/dev/stdin"], stdin=blob,
             # Local headers hold no modes.
             check=members_left([s for s in plans if s.kind == "file"], modes=False)),
        # Piped output stays on one thread: the same bytes in every mode.
        Case("every method, piped", ["ortex", "-p", *pw, "m.zip"], files,
             check=cli_support.stdout_is(b"".join(s.data for s in plans if s.kind != "dir"))),
        # No terminal: every encrypted member is skipped at its turn.
        Case("every method, encrypted members without a password", ["ortex", "-t", "m.zip"],
             files, rc=5, stdout=cli_support.Contains("unable to get password")),
        Case("every method, a wrong password", ["ortex", "-P", ea.wrong_password(blob), "-d", "out",
                                                "m.zip"], files, rc=1,
             stderr=cli_support.Contains("incorrect password"),
             check=members_left([s for s in plans if s.kind == "file" and
                                 not any(k in s.name for k in ("zipcrypto", "aes"))])),
    ]
    return cases


def small_cases():
    small, tiny = ea.small_files()
    files = {"s.zip": archive_file(small)}
    return [
        Case("two thousand small files in new directories", ["ortex", "-d", "out", "s.zip"], files,
             check=members_left(tiny)),
        Case("two thousand small files, testing", ["ortex", "-t", "s.zip"], files,
             check=order_is([s.name for s in tiny])),
        Case("two thousand small files over some old ones", ["ortex", "-qo", "-d", "out", "s.zip"],
             dict(files, **{"out/" + s.name: b"old\n" for s in tiny[::9]}), stdout="",
             check=members_left(tiny)),
    ]


# ---------------------------------------------------------------------------
# Group: a batch broken off by an overlap

def overlap_archives():
    """{label: (archive, plans extracted before the overlap, names of
    the members after it)}."""
    before = ea.plain_plans("p", 20, 0, seed=11)
    after = (ea.plain_plans("late/l", 40, 100, seed=12) + ea.plain_plans("fresh/new/f", 40, 200,
                                                                         seed=13)
             + ea.plain_plans("z", 80, 300, seed=14))
    inner_data = ea.text(random.Random(3), 20000)
    inner = Plan("inner.txt", inner_data, 0o640, ea.member_time(1000))
    inner_entry = ea.entry(inner, method=0)
    t = inner_entry["dos"]
    inner_record = struct.pack("<4sBBHHIIIIHH", b"PK\x03\x04", 20, 0, 0, 0, t,
                               member_zip.crc(inner_data), len(inner_data), len(inner_data),
                               len(inner.name), 0) + inner.name.encode() + inner_data
    outer = Plan("outer.bin", b"head" + inner_record, 0o600, ea.member_time(1001))
    head = [ea.entry(s, 8 if i % 3 else 0) for i, s in enumerate(before)]
    tail = [ea.entry(s, 8 if i % 3 else 0) for i, s in enumerate(after)]
    later = [s.name for s in after]

    def with_inner(entries):
        """The archive with the inner entry's offset inside the outer
        member's data."""
        draft = member_zip.build(entries)
        at = next(i for i, e in enumerate(entries) if e["name"] == "outer.bin")
        inner_at = draft.data_offsets[at] + 4
        return member_zip.zip_bytes([dict(e, offset=inner_at) if e["name"] == "inner.txt" else e
                                     for e in entries])

    out = {}
    # The header of a later entry lies inside an earlier member's data.
    out["header inside earlier data"] = (
        with_inner(head + [ea.entry(outer, 0), inner_entry] + tail), before + [outer],
        ["inner.txt"] + later)
    # An entry's data cover a member visited before it.
    out["data over an earlier member"] = (
        with_inner(head + [inner_entry, ea.entry(outer, 0)] + tail), before + [inner, outer],
        later)
    # Two entries name one local header.
    shared = member_zip.build(head).local_offsets[6]
    out["one header twice"] = (
        member_zip.zip_bytes(head + [dict(head[6], offset=shared)] + tail), before, later)
    return out


def overlap_cases():
    cases = []
    pre = {"out/keep.txt": b"was here\n", "out/late/keep.txt": b"kept\n",
           "out/p0005": b"old p0005\n", "out/z0350": b"old z0350\n", "out/late/l0120": b"old\n"}
    for label, (blob, done, later) in overlap_archives().items():
        files = dict(pre, **{"o.zip": archive_file(blob)})
        tested = "".join(f"    testing: {s.name:<22}   OK\n" for s in done)
        cases += [
            Case(f"overlap, {label}: testing", ["ortex", "-t", "o.zip"], files, rc=12,
                 stdout="Archive:  o.zip\n" + tested + OVERLAP, stderr=""),
            Case(f"overlap, {label}: testing quietly", ["ortex", "-tq", "o.zip"], files, rc=12,
                 stdout=OVERLAP, stderr=""),
        ]
        # Later members' files and the directories they made never stay,
        # old files are kept.
        gone = [n for n in later if n not in ("late/l0120", "z0350")] + ["fresh"]
        untouched = {"keep.txt": b"was here\n", "late/keep.txt": b"kept\n", "z0350": b"old z0350\n",
                     "late/l0120": b"old\n"}
        for how, args, stdin in (("replacing", ["-o"], b""), ("asking", [], b"y\n"),
                                 ("never replacing", ["-n"], b"")):
            replaced = [s for s in done if how != "never replacing" or s.name != "p0005"]
            cases.append(Case(f"overlap, {label}: extraction {how}",
                              ["ortex", *args, "-d", "out", "o.zip"], files, stdin=stdin, rc=12,
                              stderr=cli_support.Contains(OVERLAP),
                              check=both(members_left(replaced, absent=gone, kept=untouched),
                                         order_is([s.name for s in replaced], "out/"))))

    # A directory that was there before and that only members after the
    # overlap write into is not touched: its time stays.
    def late_dir_untouched(scratch, result):
        info = os.stat(os.path.join(scratch, "out", "late"))
        return [] if int(info.st_mtime) == OLD_TIME else ["out/late/ was written into"]
    blob = overlap_archives()["header inside earlier data"][0]
    cases.append(Case("overlap: a directory that only members after it write into keeps its time",
                      ["ortex", "-o", "-d", "out", "o.zip"],
                      dict(pre, **{"o.zip": archive_file(blob)}),
                      rc=12, stderr=cli_support.Contains(OVERLAP), check=late_dir_untouched))
    return cases


# ---------------------------------------------------------------------------
# Group: interrupts and full disks with members in flight

def fault_env(**values):
    return cli_support.shim_environment("io_faults_shim.so", **values)


def stop_archive():
    """Plain members, stored and deflated, of up to 700 KB (stored data
    go out in several writes, deflated ones in many)."""
    plans = ea.plain_plans("s/m", 70, 0, seed=21, largest=700 << 10)
    plans[30] = Plan(plans[30].name, ea.text(random.Random(30), 400 << 10),
                     plans[30].mode, plans[30].mtime)
    plans[45] = Plan(plans[45].name, ea.text(random.Random(45), 200 << 10),
                     plans[45].mode, plans[45].mtime)
    # The first file that meets a full disk is deflated, the second stored.
    members = ea.forge_plain(plans, lambda i: 8 if i % 3 or i == 30 else 0)
    return zipforge.write_zip(members, seed=2), plans


def creation_mode():
    """The mode a new file gets (the program asks for 0666)."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def interrupted(plans):
    """Check: every file is a member's; one cut short has neither its
    stored time nor its stored mode."""
    by_name = {s.name: s for s in plans}
    fresh_mode = creation_mode()

    def check(scratch, result):
        problems = []
        out = os.path.join(scratch, "out")
        for root, _, names in os.walk(out):
            for n in names:
                path = os.path.join(root, n)
                rel = os.path.relpath(path, out)
                plan = by_name.get(rel)
                if plan is None:
                    problems.append(f"{rel} is no member's file")
                    continue
                info = os.lstat(path)
                with open(path, "rb") as f:
                    complete = f.read() == plan.data
                if complete:
                    continue
                if int(info.st_mtime) == plan.mtime:
                    problems.append(f"{rel} was cut short ({info.st_size} of {len(plan.data)} "
                                    "bytes) but has its stored time")
                # (A member stored with the mode new files get tells nothing.)
                if stat.S_IMODE(info.st_mode) == plan.mode != fresh_mode:
                    problems.append(f"{rel} was cut short ({info.st_size} of {len(plan.data)} "
                                    "bytes) but has its stored mode")
        return problems
    return check


def full_disk_lines(*names):
    return cli_support.Contains(*(f"out/{n}:  write error (disk full?).  Continue? (y/n/^C) "
                                  for n in names))


def stops_cases():
    blob, plans = stop_archive()
    files = {"s.zip": archive_file(blob)}
    cases = []
    for number, after in ((signal.SIGINT, 0), (signal.SIGINT, 3), (signal.SIGINT, 40),
                          (signal.SIGINT, 150), (signal.SIGTERM, 25)):
        cases.append(Case(f"{signal.Signals(number).name} after {after} writes",
                          ["ortex", "-d", "out", "s.zip"], files,
                          env=fault_env(ORTEX_TEST_SIGNAL=int(number),
                                        ORTEX_TEST_SIGNAL_AFTER=after),
                          rc=80, check=interrupted(plans), identical=False))
    full, other = plans[30], plans[45]
    at_close = cli_support.Contains(f"out/{full.name}: write error (disk full?).   Continue? ")
    leaf, other_leaf = full.name.split("/")[-1], other.name.split("/")[-1]
    names_after = [s.name for s in plans[31:]]
    for fault, variable in (("ENOSPC", "ORTEX_TEST_ENOSPC_NAME"), ("EIO", "ORTEX_TEST_EIO_NAME")):
        for after in (0, 100000):
            env = fault_env(**{variable: leaf, "ORTEX_TEST_NAME_FAULT_AFTER": after})
            kept = [s for s in plans if s is not full]
            cases += [
                # The member cut short is then reported with a bad CRC.
                Case(f"{fault} on one file after {after} bytes, going on", ["ortex", "-d", "out",
                                                                             "s.zip"], files,
                     stdin=b"y\n", env=env, rc=2, stderr=full_disk_lines(full.name),
                     check=members_left(kept)),
                Case(f"{fault} on one file after {after} bytes, stopping",
                     ["ortex", "-d", "out", "s.zip"], files, stdin=b"n\n", env=env, rc=50,
                     stderr=full_disk_lines(full.name),
                     check=members_left(plans[:30], absent=names_after)),
            ]
    env = fault_env(ORTEX_TEST_ENOSPC_NAME=f"{leaf},{other_leaf}", ORTEX_TEST_NAME_FAULT_AFTER=5000)
    cases += [
        Case("ENOSPC on two files, going on after both", ["ortex", "-d", "out", "s.zip"], files,
             stdin=b"y\ny\n", env=env, rc=2, stderr=full_disk_lines(full.name, other.name),
             check=members_left([s for s in plans if s not in (full, other)])),
        Case("ENOSPC on two files, stopping at the second", ["ortex", "-q", "-d", "out", "s.zip"],
             files, stdin=b"y\nn\n", env=env, rc=50, stderr=full_disk_lines(full.name, other.name),
             check=members_left(plans[:30] + plans[31:45],
                                absent=[s.name for s in plans[46:]])),
        # The full disk is only reported when the file is closed.
        Case("ENOSPC at one file's close, going on", ["ortex", "-d", "out", "s.zip"], files,
             stdin=b"y\n", env=fault_env(ORTEX_TEST_CLOSE_ENOSPC_NAME=leaf), rc=1,
             stderr=at_close,
             check=members_left([s for s in plans if s is not full])),
        Case("ENOSPC at one file's close, stopping", ["ortex", "-d", "out", "s.zip"], files,
             stdin=b"n\n", env=fault_env(ORTEX_TEST_CLOSE_ENOSPC_NAME=leaf), rc=50,
             stderr=at_close,
             check=members_left(plans[:30], absent=names_after)),
        # A file that replaces one is written on the main thread.
        Case("ENOSPC on one file that replaces another, stopping",
             ["ortex", "-o", "-d", "out", "s.zip"], dict(files, **{f"out/{full.name}": b"old\n"}),
             stdin=b"n\n",
             env=fault_env(ORTEX_TEST_ENOSPC_NAME=leaf, ORTEX_TEST_NAME_FAULT_AFTER=9000),
             rc=50, stderr=full_disk_lines(full.name),
             check=members_left(plans[:30], absent=names_after)),
        # Without an answer the run stops at once.
        Case("ENOSPC on one file, no answer", ["ortex", "-d", "out", "s.zip"], files,
             env=fault_env(ORTEX_TEST_ENOSPC_NAME=leaf), rc=50, stderr=full_disk_lines(full.name),
             check=members_left(plans[:30], absent=names_after)),
    ]
    return cases


# ---------------------------------------------------------------------------
# Group: the same path twice in one archive

def paths_cases():
    rnd = random.Random(41)
    first = ea.plain_plans("m", 30, 0, seed=42)
    middle = ea.plain_plans("m", 30, 30, seed=43)
    last = ea.plain_plans("m", 30, 60, seed=44)
    big = Plan("a/x", ea.text(rnd, 2 << 20), 0o640, ea.member_time(900))
    small = Plan("a/x", b"the second a/x\n", 0o604, ea.member_time(901))
    twice = zipforge.write_zip(ea.forge_plain(first) + [ea.forged(big, 8)] +
                               ea.forge_plain(middle) + [ea.forged(small, 0)] +
                               ea.forge_plain(last), seed=4)
    others = first + middle + last
    files = {"t.zip": archive_file(twice)}
    old = {"out/a/x": b"old a/x\n"}
    question = cli_support.Contains("replace out/a/x? [y]es, [n]o, [A]ll, [N]one, [r]ename: ")
    renamed = Plan("a/renamed", small.data, small.mode, small.mtime)
    cases = [
        Case("a/x twice, replacing", ["ortex", "-o", "-d", "out", "t.zip"], files,
             check=members_left(others + [small])),
        Case("a/x twice, never replacing", ["ortex", "-n", "-d", "out", "t.zip"], files,
             check=members_left(others + [big])),
        Case("a/x twice, yes", ["ortex", "-d", "out", "t.zip"], files, stdin=b"y\n",
             stderr=question, check=members_left(others + [small])),
        Case("a/x twice, no", ["ortex", "-d", "out", "t.zip"], files, stdin=b"n\n",
             stderr=question, check=members_left(others + [big])),
        Case("a/x twice, renamed", ["ortex", "-d", "out", "t.zip"], files,
             stdin=b"r\na/renamed\n", check=members_left(others + [big, renamed])),
        Case("a/x twice, no answer", ["ortex", "-d", "out", "t.zip"], files, rc=None,
             stderr=question, check=members_left(others + [big])),
        Case("a/x twice over an old a/x, replacing", ["ortex", "-o", "-d", "out", "t.zip"],
             dict(files, **old), check=members_left(others + [small])),
        Case("a/x twice over an old a/x, never replacing", ["ortex", "-n", "-d", "out", "t.zip"],
             dict(files, **old), check=members_left(others, kept={"a/x": b"old a/x\n"})),
        Case("a/x twice over an old a/x, no then yes", ["ortex", "-d", "out", "t.zip"],
             dict(files, **old), stdin=b"n\ny\n", check=members_left(others + [small])),
        Case("a/x twice over an old a/x, yes then no", ["ortex", "-d", "out", "t.zip"],
             dict(files, **old), stdin=b"y\nn\n", check=members_left(others + [big])),
        Case("a/x twice over an old a/x, none", ["ortex", "-d", "out", "t.zip"],
             dict(files, **old), stdin=b"N\n",
             check=members_left(others, kept={"a/x": b"old a/x\n"})),
        Case("a/x twice, backups", ["ortex", "-B", "-o", "-d", "out", "t.zip"],
             dict(files, **old), check=members_left(others + [small]), stdout=None),
    ]
    # A file and then a directory of the same name, and the other way round.
    a_file = Plan("a", b"a is a file\n", 0o640, ea.member_time(910))
    a_b = Plan("a/b", b"a/b wants a directory\n", 0o600, ea.member_time(911))
    file_then_dir = zipforge.write_zip(ea.forge_plain(first) + [ea.forged(a_file, 0)] +
                                       ea.forge_plain(middle) + [ea.forged(a_b, 8)] +
                                       ea.forge_plain(last), seed=6)
    dir_then_file = zipforge.write_zip(ea.forge_plain(first) + [ea.forged(a_b, 8)] +
                                       ea.forge_plain(middle) + [ea.forged(a_file, 0)] +
                                       ea.forge_plain(last), seed=6)
    for label, blob, first_one in (("a file a, then a/b", file_then_dir, a_file),
                                   ("a/b, then a file a", dir_then_file, a_b)):
        f = {"d.zip": archive_file(blob)}
        for how, args, stdin in (("replacing", ["-o"], b""), ("asking, yes", [], b"y\n"),
                                 ("asking, no", [], b"n\n"), ("never replacing", ["-n"], b"")):
            cases.append(Case(f"{label}, {how}", ["ortex", *args, "-d", "out", "d.zip"], f,
                              stdin=stdin, rc=None, stdout=None, stderr=None,
                              check=members_left(others + [first_one])))
    # Names that become one path: -j drops the directories, a leading "/"
    # and "../" are taken off, -L lowers the names of a DOS archive's
    # member.
    d1 = Plan("d1/x", ea.text(rnd, 1 << 20), 0o640, ea.member_time(930))
    d2 = Plan("d2/x", b"d2/x\n", 0o600, ea.member_time(931))
    junked = zipforge.write_zip(ea.forge_plain(first) + [ea.forged(d1, 8)] +
                                ea.forge_plain(middle) + [ea.forged(d2, 0)] +
                                ea.forge_plain(last), seed=10)
    as_x = {d: Plan("x", d.data, d.mode, d.mtime) for d in (d1, d2)}
    for how, args, stdin, kept in (("replacing", ["-o"], b"", d2),
                                   ("never replacing", ["-n"], b"", d1),
                                   ("yes", [], b"y\n", d2), ("no", [], b"n\n", d1)):
        cases.append(Case(f"d1/x and d2/x without their directories, {how}",
                          ["ortex", "-j", *args, "-d", "out", "j.zip"],
                          {"j.zip": archive_file(junked)},
                          stdin=stdin, check=members_left(others + [as_x[kept]])))
    rooted = Plan("/a/x", ea.text(rnd, 1 << 20), 0o640, ea.member_time(940))
    dotted = Plan("../a/x", b"../a/x\n", 0o600, ea.member_time(941))
    upper = Plan("A/X", ea.text(rnd, 300000), 0o644, ea.member_time(942))
    for label, one, two, args in (("/a/x, then a/x", rooted, small, []),
                                  ("a/x, then ../a/x", small, dotted, []),
                                  ("a DOS archive's A/X with -L, then a/x", upper, small, ["-L"])):
        host = "fat" if one is upper else "unix"
        members = ea.forge_plain(first) + [ea.forged(one, 8, host=host)] + \
            ea.forge_plain(middle) + [ea.forged(two, 0)] + ea.forge_plain(last)
        f = {"r.zip": archive_file(zipforge.write_zip(members, seed=11))}
        for how, more, stdin in (("replacing", ["-o"], b""), ("asking, no", [], b"n\n")):
            cases.append(Case(f"{label}, {how}", ["ortex", *args, *more, "-d", "out", "r.zip"], f,
                              stdin=stdin, rc=None, stdout=None, stderr=None,
                              check=members_left(others)))
    # Updating and freshening decide by the time of the file there: for the
    # second a/x that is the first one's, which must be finished and have
    # its time by then.
    older = Plan("a/x", b"an older a/x\n", 0o600, ea.member_time(800))
    newer = Plan("a/x", b"a newer a/x\n", 0o600, ea.member_time(1000))
    for label, second, winner in (("a newer a/x", newer, newer), ("an older a/x", older, big)):
        blob = zipforge.write_zip(ea.forge_plain(first) + [ea.forged(big, 8)] +
                                  ea.forge_plain(middle) + [ea.forged(second, 0)] +
                                  ea.forge_plain(last), seed=12)
        f = {"u.zip": archive_file(blob)}
        for how, args in (("updating", ["-uo"]), ("freshening", ["-fo"]),
                          ("updating, asking", ["-u"])):
            stdin = b"y\n" if how.endswith("asking") else b""
            want = others + [winner] if how != "freshening" else []
            cases.append(Case(f"a/x, then {label}: {how}", ["ortex", *args, "-d", "out", "u.zip"],
                              f, stdin=stdin, rc=None, check=members_left(want)))
        # Freshening with old files there: only those are written.
        old_files = {"out/m0005": b"old\n", "out/m0040": b"old\n", "out/a/x": b"old a/x\n"}
        cases.append(Case(f"a/x, then {label}: freshening old files",
                          ["ortex", "-fo", "-d", "out", "u.zip"], dict(f, **old_files), rc=None,
                          check=members_left([first[5], middle[10], winner])))
    # A link and a file of one name: links are made at the end.
    link = Plan("l", b"m0003", 0o777, ea.member_time(920), kind="link")
    l_file = Plan("l", b"l as a file\n", 0o600, ea.member_time(921))
    for label, order in (("a link l, then a file l", (link, l_file)),
                         ("a file l, then a link l", (l_file, link))):
        members = ea.forge_plain(first) + [ea.forged(order[0], 0)] + ea.forge_plain(middle) + \
            [ea.forged(order[1], 0)] + ea.forge_plain(last)
        for m, s in zip((members[30], members[61]), order):
            if s.kind == "link":
                m.mode = 0o120777
        f = {"l.zip": archive_file(zipforge.write_zip(members, seed=7))}
        for how, args in (("replacing", ["-o"]), ("never replacing", ["-n"])):
            cases.append(Case(f"{label}, {how}", ["ortex", *args, "-d", "out", "l.zip"], f,
                              rc=None, stdout=None, stderr=None, check=members_left(others)))
    return cases


# ---------------------------------------------------------------------------
# Group: damaged archives

def damaged_archive():
    """Plain members around damaged ones; returns (archive, [(index,
    what)])."""
    plans = ea.plain_plans("k", 120, 0, seed=51)
    entries = [ea.entry(s, 8 if i % 3 else 0) for i, s in enumerate(plans)]
    rnd = random.Random(52)

    def flipped(payload, where):
        where %= len(payload)
        return payload[:where] + bytes([payload[where] ^ 0x55]) + payload[where + 1:]

    big_text = ea.text(rnd, 150000)
    # A stored member with one byte changed: bad CRC.
    entries[20] = dict(entries[20], method=0, data=big_text,
                       payload=flipped(big_text, 70000), crc=member_zip.crc(big_text))
    # A deflated member whose data end early.
    deflated = ea.deflate_raw(big_text)
    entries[35] = dict(entries[35], method=8, data=big_text, payload=deflated[:len(deflated) // 2])
    # A deflated member with a changed byte in the middle of its stream.
    entries[50] = dict(entries[50], method=8, data=big_text,
                       payload=flipped(deflated, len(deflated) // 2))
    # bzip2 and LZMA members with a changed byte.
    entries[60] = dict(entries[60], method=12, data=big_text, need=46,
                       payload=flipped(bz2.compress(big_text), 5000))
    lz = zipfile_lzma(big_text)
    entries[70] = dict(entries[70], method=14, data=big_text, need=63, flags=2,
                       payload=flipped(lz, len(lz) // 3))
    # A method nobody knows.
    entries[80] = dict(entries[80], method=77)
    # An encrypted member whose password is not the one given.
    secret = zipforge.write_zip([zipforge.Member("x", big_text[:5000], 0, data=big_text[:5000],
                                                 password=ea.OTHER_PASSWORD.encode())])
    entries[85] = dict(entries[85], method=0, data=big_text[:5000], flags=1,
                       payload=secret[30 + 1:30 + 1 + 12 + 5000])
    # A local header whose signature is gone, and one naming another name.
    archive = member_zip.build(entries)
    data = bytearray(archive.data)
    data[archive.local_offsets[95]:archive.local_offsets[95] + 4] = b"PK\x07\x07"
    name_at = archive.local_offsets[105] + 30
    data[name_at] = ord("Q")
    return bytes(data), plans


def zipfile_lzma(data):
    c = zipfile.LZMACompressor()
    return c.compress(data) + c.flush()


def damaged_cases():
    blob, plans = damaged_archive()
    files = {"k.zip": archive_file(blob)}
    damaged = {20, 35, 50, 60, 70, 80, 85, 95}
    whole = [s for i, s in enumerate(plans) if i not in damaged]
    pw = ["-P", ea.PASSWORD]
    messages = cli_support.Contains("k0020", "bad CRC", "k0035", "k0050", "k0060", "k0070",
                                    "k0080", "k0085", "incorrect password",
                                    "file #95:  bad zipfile offset (local header sig)")
    return [
        Case("damaged members among many, testing", ["ortex", "-t", *pw, "k.zip"], files, rc=None,
             stdout=messages, check=order_is([s.name for s in whole if s.name != "k0105"])),
        Case("damaged members among many, testing quietly", ["ortex", "-tq", *pw, "k.zip"], files,
             rc=None, stdout=None),
        Case("damaged members among many, extraction", ["ortex", *pw, "-d", "out", "k.zip"],
             files, rc=None, check=members_left(whole)),
        Case("damaged members among many, quiet extraction", ["ortex", "-qq", *pw, "-d", "out",
                                                               "k.zip"],
             files, rc=None, check=members_left(whole)),
    ]


# ---------------------------------------------------------------------------
# Group: a question or a password prompt after members in flight, in a
# real terminal

def terminal_cases():
    """(name, archive files, command, [(text to wait for, line to type,
    whether the line is a password)], check of the tree)."""
    from termlib import Terminal  # noqa: F401 (checked to be there)
    before = ea.plain_plans("t", 40, 0, seed=61, largest=500 << 10)
    after = ea.plain_plans("t", 30, 41, seed=62, largest=500 << 10)
    asked = Plan("t0040", b"the member asked about\n", 0o640, ea.member_time(40))
    secret = Plan("t0040", ea.text(random.Random(63), 100000), 0o640,
                  ea.member_time(40))
    secret2 = Plan("t0071", b"shares the password\n", 0o600, ea.member_time(71))
    plain = zipforge.write_zip(ea.forge_plain(before) + [ea.forged(asked, 0)] +
                               ea.forge_plain(after), seed=8)
    locked = zipforge.write_zip(ea.forge_plain(before) +
                                [ea.forged(secret, 8, password=ea.PASSWORD.encode())] +
                                ea.forge_plain(after) +
                                [ea.forged(secret2, 0, password=ea.PASSWORD.encode())], seed=9)
    every = before + after
    question = "replace out/t0040? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
    prompt = "[p.zip] t0040 password: "
    return [
        ("replace question, yes", {"q.zip": plain, "out/t0040": b"old\n"}, "-d out q.zip",
         [(question, "y", False)], members_left(every + [asked])),
        ("replace question, no", {"q.zip": plain, "out/t0040": b"old\n"}, "-d out q.zip",
         [(question, "n", False)], members_left(every, kept={"t0040": b"old\n"})),
        ("replace question, rename", {"q.zip": plain, "out/t0040": b"old\n"}, "-d out q.zip",
         [(question, "r", False), ("new name: ", "t0040.new", False)],
         members_left(every + [Plan("t0040.new", asked.data, asked.mode, asked.mtime)],
                      kept={"t0040": b"old\n"})),
        ("password prompt, extraction", {"p.zip": locked}, "-d out p.zip",
         [(prompt, ea.PASSWORD, True)], members_left(every + [secret, secret2])),
        ("password prompt, testing", {"p.zip": locked}, "-t p.zip",
         [(prompt, ea.PASSWORD, True)], None),
        ("password prompt, a wrong one and the right one", {"p.zip": locked}, "-d out p.zip",
         [(prompt, "wrong", True), ("password incorrect--reenter: ", ea.PASSWORD, True)],
         members_left(every + [secret, secret2])),
    ]


def echo_is_off(term):
    out = subprocess.run(["stty", "-F", term.pane_tty(), "-a"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False).stdout.decode()
    return "-echo" in out.split()


def wait_until(predicate, what, term, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}; screen:\n{term.screen()}")


def whole_screen(term):
    """The pane's text with its history, trailing blank lines dropped."""
    out = subprocess.run(["tmux", "-L", term.socket, "capture-pane", "-p", "-S", "-", "-E", "-"],
                         stdout=subprocess.PIPE, check=True).stdout.decode("utf-8", "replace")
    return out.rstrip("\n") + "\n"


def run_terminal_case(name, files, command, steps, check):
    from termlib import Terminal
    by_mode = []
    reference = None
    for label, engine in MODES:
        scratch = tempfile.mkdtemp(prefix="ortex-engine-term-")
        term = None
        try:
            make_files(scratch, {k: archive_file(v) if k.endswith(".zip") else v
                                 for k, v in files.items()})
            unset = " ".join(f"-u {k}" for k, v in engine.items() if v is None)
            env = {k: v for k, v in engine.items() if v is not None}
            term = Terminal(f"env {unset} {cli_support.binary_path()} {command}", scratch,
                            rows=40, cols=100, env=env)
            counts = {}
            for text, line, secret in steps:
                # The pane's lines come without their trailing blanks.
                text = text.rstrip()
                need = counts.get(text, 0) + 1
                counts[text] = need
                wait_until(lambda: whole_screen(term).count(text) >= need, repr(text), term)
                if secret:
                    wait_until(lambda: echo_is_off(term), "echo off", term)
                term.send("-l", line)
                term.send("Enter")
            status = term.exit_status(timeout=60)
            screen = whole_screen(term)
            if os.environ.get("ORTEX_ENGINE_SHOW_SCREENS"):
                print(f"--- {name} [{label}]\n{screen}---")
            mine = []
            if status != 0:
                mine.append(f"exit status {status}:\n{screen[-1500:]}")
            if ea.PASSWORD in screen:
                mine.append("the password is on the screen")
            if "Sanitizer" in screen or "runtime error:" in screen:
                mine.append("sanitizer report:\n" + screen[-3000:])
            if check is not None:
                mine += check(scratch, None) or []
            outcome = (status, screen, snapshot(scratch, skip={".exit-status"}))
            if reference is None:
                reference = outcome
            else:
                if outcome[0] != reference[0]:
                    mine.append(f"exit status {outcome[0]}, one thread gave {reference[0]}")
                mine += first_difference("the screen", reference[1].encode(), outcome[1].encode())
                mine += tree_difference(reference[2], outcome[2])
            by_mode.append((label, mine))
        except AssertionError as e:
            by_mode.append((label, [str(e)]))
        finally:
            if term is not None:
                term.close()
            shutil.rmtree(scratch, ignore_errors=True)
    return merged(by_mode)


# ---------------------------------------------------------------------------

GROUPS = {
    "methods": methods_cases,
    "small": small_cases,
    "overlap": overlap_cases,
    "stops": stops_cases,
    "paths": paths_cases,
    "damaged": damaged_cases,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--group", required=True, choices=sorted(GROUPS) + ["terminal"])
    parser.add_argument("-k", default="")
    parser.add_argument("--jobs", type=int, default=2)
    # For a ThreadSanitizer build, which holds back a signal sent to the
    # process until some thread reaches a point of its choosing: the
    # interrupt rows cannot tell when it comes, and are left out.
    parser.add_argument("--no-signals", action="store_true")
    args = parser.parse_args()
    cli_support.BUILD_DIR = os.path.abspath(args.build)

    # The writers the archives are made with.
    tools = {"methods": ("7zz", "bsdtar", "zstd"), "terminal": ("tmux",)}.get(args.group, ())
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        failure = cli_support.skip_notice.cannot_run(f"engine.{args.group}",
                                                     "missing " + ", ".join(missing))
        print(failure or f"SKIP missing {', '.join(missing)}")
        return 1 if failure else 77
    if args.group == "terminal":
        rows = [(t[0], lambda t=t: run_terminal_case(*t)) for t in terminal_cases()]
        jobs = 1
    else:
        cases = GROUPS[args.group]()
        names = [c.name for c in cases]
        duplicates = {n for n in names if names.count(n) > 1}
        if duplicates:
            print(f"DUPLICATE case names {sorted(duplicates)}")
            return 1
        rows = [(c.name, lambda c=c: run_case(c)) for c in cases]
        jobs = args.jobs
    rows = [r for r in rows if args.k in r[0]]
    if args.no_signals:
        rows = [r for r in rows if not r[0].startswith(("SIGINT ", "SIGTERM "))]

    def attempt(row):
        try:
            return row[1]()
        except Exception:  # a broken case is a failure, not the end of the table
            return [traceback.format_exc()]

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (name, _), problems in zip(rows, pool.map(attempt, rows)):
            if problems:
                failures += 1
                print(f"FAIL {name}")
                for p in problems:
                    print("    " + p.replace("\n", "\n    "))
            else:
                print(f"ok   {name}")
    print(f"{len(rows) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
