#!/usr/bin/env python3
"""Runs every benchmark workload in one go and prints one table.

Each workload is an entry of WORKLOADS: it makes its data (deterministic:
seeded generators, fixed times, kept in BUILD/bench-data/ for the next
run) and names its rows: ortex, the peer programs doing the same work
(7zz, bsdtar, Python's zipfile, lsar when installed) and the limits (the
in-memory decoders, plain reading and copying).  The rows of all
workloads are run in interleaved rounds: every round runs each row once
in turn (each round starting at the next row), so that the machine's
changing load falls on all of them alike.  One warm-up run of each row
comes first and is not counted.  A workload of very short runs (a small
archive) runs its rows several times a round, still in turn.

Every ortex row is run twice a round, as two rows side by side: once with
ORTEX_THREADS=1 (no worker thread: the row's label ends in "[threads=1]")
and once with ORTEX_THREADS unset (the default: a worker per processor the
process may run on).  The harness removes ORTEX_THREADS and the engine's
test hook from the environment it was given; ORTEX_PARALLEL_FROM, when
set, is passed on to both (and the table says so).

Every run is checked: its exit status and what it produced (the digest of
its standard output, or the files it extracted) must be as expected, and
the default row's exit status, standard output and error output must be
those of its ORTEX_THREADS=1 twin.  A run that fails its check is
reported as failed and its time is never counted.  Every command runs
under bench/measure_run, which reports wall, user and system time, peak
resident size and the output digest.

The table gives per row the median wall, user and system time, the peak
resident size, MB/s of uncompressed data, and for ortex the ratio of its
median to the fastest peer's and to the fastest limit's, and for the
default row the ratio to its ORTEX_THREADS=1 twin.  A workload's targets
(ratios of the default row to a reference: its twin, the fastest peer or a
named row) are printed under the row they judge and once more, all
together, at the end.

Usage: run_bench.py [--build BUILD] [--quick] [--rounds N] [--only NAME ...]

--quick uses small sizes (to see that everything works); --only runs the
named workloads only (--only with no name lists them).  To add a workload,
write a function that returns a Workload and append it to WORKLOADS (see
the existing ones).
"""

import argparse
import copy
import os
import re
import shutil
import statistics
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_many_entries  # noqa: E402
import make_many_files  # noqa: E402
import make_mixed_corpus  # noqa: E402

ORTEX, PEER, LIMIT = "ortex", "peer", "limit"


# ---------------------------------------------------------------- records

class Row:
    """One command of a workload.

    argv      the command (list), or a callable(ctx) giving it
    kind      ORTEX, PEER or LIMIT
    check     callable(ctx, result) -> None when the run is good, else a
              text saying what is wrong
    stdout    "null" (thrown away) or "digest" (byte count, CRC-32, line
              count and the last 64 KiB, in result)
    before    callable(ctx) run before each run, untimed (fresh output
              directory and the like)
    after     callable(ctx) run after each run and its check, untimed
    self_timed a regular expression whose first group is the time in
              seconds the command reports itself (in-memory limits: the
              time of the work without reading the input)
    needs     program names that must be on PATH for the row to exist
    env       variables added to the command's environment
    optional  a peer that may not handle this method at all: when its
              warm-up run fails, the row is left out with a note (and its
              failure is not counted as a failed run)
    threads   the row runs ortex and is run in both thread modes (every
              ORTEX row is; a LIMIT row that runs ortex says so here)

    Of a row run in both modes the harness makes two (see in_both_modes):
    mode "1" (ORTEX_THREADS=1) and mode "default" (ORTEX_THREADS unset),
    each knowing the other as its twin.  Other rows have mode None.
    """

    def __init__(self, label, argv, kind=PEER, check=None, stdout="null", before=None, after=None,
                 self_timed=None, needs=(), env=None, optional=False, threads=None):
        self.label, self.argv, self.kind, self.check = label, argv, kind, check
        self.stdout, self.before, self.after = stdout, before, after
        self.self_timed, self.needs, self.env = self_timed, needs, env or {}
        self.optional = optional
        self.threads = (kind == ORTEX) if threads is None else threads
        self.mode, self.twin = None, None
        self.same_as = None       # of twins: the first good run's output, shared
        self.base_label = label   # the label before the mode was added to it
        self.runs = []        # results of the counted good runs
        self.failures = []    # texts of the failed runs, the warm-up's included
        self.failed_counted = 0


THREADS_ONE_SUFFIX = " [threads=1]"


def in_both_modes(rows):
    """Each row that runs ortex becomes two, side by side: the row with
    ORTEX_THREADS=1 and the row with ORTEX_THREADS unset.  The two share
    one record of the first good run's output, which both must match."""
    out = []
    for row in rows:
        if not row.threads:
            out.append(row)
            continue
        one = copy.copy(row)
        one.env = {**row.env, "ORTEX_THREADS": "1"}
        one.label = row.label + THREADS_ONE_SUFFIX
        one.mode, row.mode = "1", "default"
        one.twin, row.twin = row, one
        one.runs, one.failures = [], []
        one.same_as = row.same_as = {}
        out += [one, row]
    return out


class Target:
    """A ratio the default row of a workload must stay within: its median
    over the reference's.  row: the base label of the judged row (run in
    both modes; its default row is judged); against: THREADS_ONE (its own
    ORTEX_THREADS=1 twin), FASTEST_PEER, or the label of another row of
    the workload (e.g. "7zz t", "cp -r")."""

    def __init__(self, row, against, at_most):
        self.row, self.against, self.at_most = row, against, at_most

    def describe(self):
        reference = {THREADS_ONE: "ORTEX_THREADS=1", FASTEST_PEER: "the fastest peer"}.get(self.against,
                                                                                           self.against)
        return "at most %.2fx %s" % (self.at_most, reference)


THREADS_ONE, FASTEST_PEER = "threads=1", "fastest peer"


class Workload:
    """name: short key (for --only); title: what it measures; prepare:
    callable(ctx) -> dict of facts (paths, sizes, expected digests) kept
    in ctx.facts[name]; rows: callable(ctx, facts) -> list of Row;
    data_bytes: callable(facts) -> uncompressed bytes, for MB/s; targets:
    list of Target; repeat: runs of each row per round (for runs of a few
    milliseconds, so that their medians rest on more runs)."""

    def __init__(self, name, title, prepare, rows, data_bytes, targets=(), repeat=1):
        self.name, self.title, self.prepare, self.rows, self.data_bytes = (
            name, title, prepare, rows, data_bytes)
        self.targets, self.repeat = list(targets), repeat


class Context:
    def __init__(self, build, quick):
        self.build = os.path.abspath(build)
        self.quick = quick
        self.ortex = os.path.join(self.build, "ortex")
        self.bench_bin = os.path.join(self.build, "bench")
        self.data = os.path.join(self.build, "bench-data", "quick" if quick else "full")
        self.scratch = os.path.join(self.data, "scratch")
        self.measure = os.path.join(self.bench_bin, "measure_run")
        self.facts = {}
        self.left_out = []   # (workload, row, reason) of peers that cannot do a workload
        self.notes = []
        # Each row's thread mode is the harness's: the variables the shell
        # had are dropped (the engine's test hook too, which would hold
        # back every member).
        self.env = {k: v for k, v in os.environ.items() if k not in ("ORTEX_THREADS", "ORTEX_ENGINE_HOLD")}
        for name in ("ORTEX_THREADS", "ORTEX_ENGINE_HOLD"):
            if name in os.environ:
                self.notes.append("%s=%s from the environment ignored: each row sets its own" % (
                    name, os.environ[name]))
        if "ORTEX_PARALLEL_FROM" in os.environ:
            self.notes.append("ORTEX_PARALLEL_FROM=%s from the environment, for every ortex row" %
                              os.environ["ORTEX_PARALLEL_FROM"])

    def size(self, full, quick):
        return quick if self.quick else full

    def fresh_out(self):
        """The empty output directory of an extraction run."""
        out = os.path.join(self.scratch, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        return out


# ---------------------------------------------------------------- running

RESULT_FIELDS = re.compile(r"(\w+)=(\S+)")


def run_measured(ctx, row):
    argv = row.argv(ctx) if callable(row.argv) else row.argv
    os.makedirs(ctx.scratch, exist_ok=True)
    tail_path = os.path.join(ctx.scratch, "stdout.tail")
    err_path = os.path.join(ctx.scratch, "stderr.txt")
    if row.before:
        row.before(ctx)
    line = subprocess.run([ctx.measure, row.stdout, tail_path, err_path, *argv],
                          stdout=subprocess.PIPE, check=True, env={**ctx.env, **row.env}).stdout.decode()
    result = {k: v for k, v in RESULT_FIELDS.findall(line)}
    for key in ("wall", "user", "sys"):
        result[key] = float(result[key])
    for key in ("maxrss_kib", "status", "bytes", "lines"):
        result[key] = int(result[key])
    with open(tail_path, "rb") as f:
        result["tail"] = f.read()
    with open(err_path, "rb") as f:
        result["stderr"] = f.read()
    if row.self_timed:
        found = re.search(row.self_timed, result["tail"].decode(errors="replace"))
        result["wall"] = float(found.group(1)) if found else None
    problem = row.check(ctx, result) if row.check else expect_status(0)(ctx, result)
    if problem is None and row.self_timed and result["wall"] is None:
        problem = "no time reported"
    if problem is None and row.same_as is not None:
        problem = same_as_twin(row, result)
    if row.after:
        row.after(ctx)
    return result, problem


def same_as_twin(row, result):
    """Both thread modes must give the same exit status, standard output
    and error output: the first good run of either sets them."""
    output = (result["status"], result["bytes"], result["crc"], result["lines"], result["stderr"])
    first = row.same_as.setdefault("output", (row.mode, output))
    if first[1] != output:
        return "exit %d, output %d bytes, CRC %s, %d bytes of errors, unlike the %s run's (exit %d, %d bytes, " \
               "CRC %s, %d bytes of errors)" % (output[0], output[1], output[2], len(output[4]),
                                                 describe_mode(first[0]), first[1][0], first[1][1], first[1][2],
                                                 len(first[1][4]))
    return None


def describe_mode(mode):
    """mode: "default" (ORTEX_THREADS unset) or the value ORTEX_THREADS had."""
    return "default" if mode == "default" else "ORTEX_THREADS=%s" % mode


def expect_status(status, stderr_empty=False):
    def check(ctx, result):
        if result["status"] != status:
            return "exit %d (expected %d): %s" % (result["status"], status,
                                                  result["stderr"][-200:].decode(errors="replace"))
        if stderr_empty and result["stderr"]:
            return "error output: %r" % result["stderr"][-200:]
        return None
    return check


def all_of(*checks):
    def check(ctx, result):
        for one in checks:
            problem = one(ctx, result)
            if problem:
                return problem
        return None
    return check


def stdout_digest(size, crc):
    """Standard output must be exactly these bytes (count and CRC-32)."""
    def check(ctx, result):
        if result["bytes"] != size or int(result["crc"], 16) != crc:
            return "output %d bytes, CRC %s (expected %d bytes, CRC %08x)" % (
                result["bytes"], result["crc"], size, crc)
        return None
    return check


def stdout_lines(count, at_least=False):
    def check(ctx, result):
        if (result["lines"] < count) if at_least else (result["lines"] != count):
            return "output %d lines (expected %s%d)" % (result["lines"], "at least " if at_least else "",
                                                       count)
        return None
    return check


def tail_contains(*texts):
    def check(ctx, result):
        tail = result["tail"].decode(errors="replace")
        for text in texts:
            if text not in tail:
                return "output lacks %r" % text
        return None
    return check


def tree_matches(manifest_key, subdir=""):
    """The output directory must hold exactly the files of the manifest
    (relative path -> (size, CRC-32)), nothing more."""
    def check(ctx, result):
        manifest = ctx.current_facts[manifest_key]
        root = os.path.join(ctx.scratch, "out", subdir)
        seen = 0
        for directory, _, files in os.walk(root):
            for name in files:
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, root)
                want = manifest.get(rel)
                if want is None:
                    return "unexpected file %s" % rel
                with open(path, "rb") as f:
                    data = f.read()
                if (len(data), zlib.crc32(data)) != want:
                    return "%s differs" % rel
                seen += 1
        if seen != len(manifest):
            return "%d of %d files extracted" % (seen, len(manifest))
        return None
    return check


def clean_out(ctx):
    shutil.rmtree(os.path.join(ctx.scratch, "out"), ignore_errors=True)


def prepare_out(ctx):
    ctx.fresh_out()


# ------------------------------------------------------------ data helpers

def zip_manifest(archive):
    """Relative path -> (size, CRC-32) of the archive's files, and the
    digest (size, CRC-32) of all member data in archive order."""
    manifest, total, crc = {}, 0, 0
    with zipfile.ZipFile(archive) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        for info in infos:
            if info.is_dir():
                continue
            manifest[info.filename] = (info.file_size, info.CRC)
            total += info.file_size
    return manifest, total


def stream_digest(archive, tree):
    """Size and CRC-32 of all member data in archive order, read from the
    tree the archive was made of (no decompressor of ours or theirs is
    trusted for the expected value)."""
    total, crc = 0, 0
    with zipfile.ZipFile(archive) as z:
        for info in sorted(z.infolist(), key=lambda i: i.header_offset):
            if info.is_dir():
                continue
            with open(os.path.join(tree, info.filename), "rb") as f:
                data = f.read()
            # (An AES member may state no CRC at all: it has its own code.)
            if zlib.crc32(data) != info.CRC and not (info.flag_bits & 1 and info.CRC == 0):
                raise SystemExit("bench data: %s does not match its archive" % info.filename)
            total += len(data)
            crc = zlib.crc32(data, crc)
    return total, crc


def file_crc(path):
    crc, total = 0, 0
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return total, crc
            total += len(piece)
            crc = zlib.crc32(piece, crc)


def have(program):
    return shutil.which(program) is not None


def zip_tree_with_python(tree, archive):
    part = archive + ".part"
    with zipfile.ZipFile(part, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for directory, dirs, files in os.walk(tree):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(directory, name)
                z.write(path, os.path.relpath(path, tree))
    os.replace(part, archive)


def zip_tree_with_7zz(tree, archive, method):
    part = archive + ".part.zip"
    if os.path.exists(part):
        os.unlink(part)
    subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-mx=5", "-bd", "-bso0", part, "."],
                   cwd=tree, check=True)
    os.replace(part, archive)


def corpus_tree(ctx):
    tree = os.path.join(ctx.data, "corpus_tree")
    done = tree + ".done"
    if not os.path.exists(done):
        shutil.rmtree(tree, ignore_errors=True)
        print("making the mixed corpus ...", flush=True)
        make_mixed_corpus.make_corpus(tree, ctx.size(300, 16) << 20)
        open(done, "w").close()
    return tree


# ------------------------------------------------------------ the rows

def test_rows(ctx, facts, python_can=True, bsdtar_can=True, limits=(), password=None):
    """Testing a whole archive: ortex -t against the programs that read
    every member and check its CRC (with the password, if one is given)."""
    archive = facts["archive"]
    size, crc = facts["stream"]
    rows = [
        Row("ortex -tq" + (" -P" if password else ""),
            [ctx.ortex, "-tq"] + (["-P", password] if password else []) + [archive], ORTEX, stdout="digest",
            check=all_of(expect_status(0, True), tail_contains("No errors detected"))),
        Row("7zz t" + (" -p" if password else ""),
            ["7zz", "t"] + (["-p" + password] if password else []) + [archive], needs=("7zz",),
            stdout="digest", check=all_of(expect_status(0), tail_contains("Everything is Ok"))),
    ]
    if bsdtar_can:
        rows.append(Row("bsdtar -xOf" + (" --passphrase" if password else ""),
                        ["bsdtar", "-xOf", archive] + (["--passphrase", password] if password else []),
                        needs=("bsdtar",), stdout="digest",
                        check=all_of(expect_status(0, True), stdout_digest(size, crc))))
    if python_can:
        rows.append(Row("python zipfile testzip", [sys.executable, "-c",
                        "import sys, zipfile; bad = zipfile.ZipFile(sys.argv[1]).testzip();"
                        " print(bad); sys.exit(bad is not None)", archive],
                        stdout="digest", check=all_of(expect_status(0, True), tail_contains("None"))))
    if have("lsar"):
        # lsar counts directory entries too: "N passed, 0 failed."
        lsar_check = all_of(expect_status(0), tail_contains(" passed, 0 failed."))
        rows.append(Row("lsar -t" + (" -p" if password else ""),
                        ["lsar", "-t"] + (["-p", password] if password else []) + [archive],
                        stdout="digest", check=lsar_check, optional=True))
    for library in limits:
        rows.append(Row("%s in memory" % library, [os.path.join(ctx.bench_bin, "bench_inflate"), archive, "1"],
                        LIMIT, stdout="digest", self_timed=r"decode \+ crc ([0-9.]+) s",
                        check=expect_status(0, True), env={"BENCH_ONLY": library, "BENCH_CRC": "1"}))
    return rows


def extract_rows(ctx, facts, copy_row):
    """Extracting a whole archive into an empty directory, against a copy
    of the same files as the limit."""
    archive = facts["archive"]
    out = os.path.join(ctx.scratch, "out")
    check = all_of(expect_status(0), tree_matches("manifest"))
    rows = [
        Row("ortex -qo -d", [ctx.ortex, "-qo", archive, "-d", out], ORTEX, check=all_of(
            expect_status(0, True), tree_matches("manifest")), before=prepare_out, after=clean_out),
        Row("7zz x", ["7zz", "x", "-y", "-bd", "-bso0", "-o" + out, archive], needs=("7zz",),
            check=check, before=prepare_out, after=clean_out),
        Row("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", out], needs=("bsdtar",),
            check=check, before=prepare_out, after=clean_out),
        Row("python zipfile extractall", [sys.executable, "-c",
            "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive, out],
            check=check, before=prepare_out, after=clean_out),
    ]
    if have("unar"):
        rows.append(Row("unar", ["unar", "-q", "-f", "-D", "-o", out, archive], check=check,
                        before=prepare_out, after=clean_out))
    if copy_row:
        rows.append(copy_row)
    return rows


# ------------------------------------------------------------ workloads

def prepare_corpus(ctx, which):
    tree = corpus_tree(ctx)
    archive = os.path.join(ctx.data, "corpus_%s.zip" % which)
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        if which == "zipfile":
            zip_tree_with_python(tree, archive)
        else:
            zip_tree_with_7zz(tree, archive, "Deflate")
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "tree": tree, "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, tree)}


def corpus_rows(ctx, facts, which):
    rows = test_rows(ctx, facts, limits=("libdeflate", "zlib"))
    if which == "zipfile":
        # The same archive read forward from a pipe (one pass, no central
        # directory first); its times include cat's and the shell's.
        rows.insert(1, Row("cat | ortex -tq /dev/stdin",
                           ["sh", "-c", 'cat "$1" | "$0" -tq /dev/stdin', ctx.ortex, facts["archive"]],
                           ORTEX, stdout="digest",
                           check=all_of(expect_status(0, True), tail_contains("No errors detected"))))
    return rows


def corpus_workload(which, title, targets=()):
    return Workload(
        "corpus-" + which, title,
        lambda ctx: prepare_corpus(ctx, which),
        lambda ctx, facts: corpus_rows(ctx, facts, which),
        lambda facts: facts["bytes"], targets=targets)


def prepare_deflate64(ctx):
    # A part of the corpus (deflate64 is rarer and 7zz writes it slowly).
    tree = corpus_tree(ctx)
    subset = os.path.join(ctx.data, "deflate64_tree")
    archive = os.path.join(ctx.data, "corpus_deflate64.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        shutil.rmtree(subset, ignore_errors=True)
        budget = ctx.size(100, 6) << 20
        for directory, dirs, files in os.walk(tree):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(directory, name)
                if budget <= 0 or not name.endswith("1.dat") and not name.endswith("4.dat"):
                    continue
                target = os.path.join(subset, os.path.relpath(path, tree))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(path, target)
                budget -= os.path.getsize(path)
        zip_tree_with_7zz(subset, archive, "Deflate64")
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, subset)}


def prepare_ppmd(ctx):
    # The text and program source of the corpus (PPMd is the text method),
    # zipped by 7zz with -mm=PPMd at its default level (order 8, 16 MiB of
    # model memory, restart when full).
    tree = corpus_tree(ctx)
    subset = os.path.join(ctx.data, "ppmd_tree")
    archive = os.path.join(ctx.data, "corpus_ppmd.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        shutil.rmtree(subset, ignore_errors=True)
        budget = ctx.size(100, 6) << 20
        for kind in ("text", "source"):
            for directory, dirs, files in os.walk(os.path.join(tree, kind)):
                dirs.sort()
                for name in sorted(files):
                    path = os.path.join(directory, name)
                    if budget <= 0:
                        continue
                    target = os.path.join(subset, os.path.relpath(path, tree))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copy2(path, target)
                    budget -= os.path.getsize(path)
        zip_tree_with_7zz(subset, archive, "PPMd")
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, subset)}


def ppmd_rows(ctx, facts):
    rows = test_rows(ctx, facts, python_can=False)
    for row in rows:
        if row.kind == PEER and row.label.startswith("bsdtar"):
            row.optional = True
    return rows


def prepare_many_files(ctx):
    count = ctx.size(50000, 2000)
    tree = os.path.join(ctx.data, "many_files_tree")
    archive = os.path.join(ctx.data, "many_files.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        shutil.rmtree(tree, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_many_files.py"), tree, archive + ".part",
                        "--files", str(count)], check=True)
        os.replace(archive + ".part", archive)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "tree": tree, "manifest": manifest, "bytes": total}


def many_files_rows(ctx, facts):
    copy = Row("cp -r", ["cp", "-r", facts["tree"], os.path.join(ctx.scratch, "out", "copy")], LIMIT,
               check=all_of(expect_status(0), tree_matches("manifest", "copy")),
               before=prepare_out, after=clean_out)
    return extract_rows(ctx, facts, copy)


def prepare_many_entries(ctx):
    count = ctx.size(1000000, 20000)
    archive = os.path.join(ctx.data, "many_entries.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        make_many_entries.write_archive(archive + ".part", count)
        os.replace(archive + ".part", archive)
    # What `ortex -l` must print, byte for byte.
    lines = ["Archive:  %s\n" % archive, "  Length      Date    Time    Name\n",
             "---------  ---------- -----   ----\n"]
    total = 0
    for i in range(count):
        lines.append("%9d  2021-03-04 12:34   %s\n" % (i % 4, make_many_entries.entry_name(i).decode()))
        total += i % 4
    lines.append("---------                     -------\n")
    lines.append("%9d                     %d files\n" % (total, count))
    text = "".join(lines).encode()
    return {"archive": archive, "count": count, "bytes": total,
            "listing": (len(text), zlib.crc32(text))}


def many_entries_rows(ctx, facts):
    archive, count = facts["archive"], facts["count"]
    return [
        Row("ortex -l", [ctx.ortex, "-l", archive], ORTEX, stdout="digest",
            check=all_of(expect_status(0, True), stdout_digest(*facts["listing"]))),
        Row("7zz l", ["7zz", "l", archive], needs=("7zz",), stdout="digest",
            check=all_of(expect_status(0), stdout_lines(count, at_least=True),
                         tail_contains("%d files" % count))),
        Row("bsdtar -tvf", ["bsdtar", "-tvf", archive], needs=("bsdtar",), stdout="digest",
            check=all_of(expect_status(0, True), stdout_lines(count))),
        Row("python zipfile listing", [sys.executable, "-c",
            "import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    print(i.file_size, i.date_time, i.filename)", archive], stdout="digest",
            check=all_of(expect_status(0, True), stdout_lines(count))),
    ] + ([Row("lsar -l", ["lsar", "-l", archive], stdout="digest",
              check=all_of(expect_status(0), stdout_lines(count, at_least=True)))] if lsar_lists(ctx) else [])


def lsar_lists(ctx):
    """lsar lists some 8,000 entries a second (-L some 3,000): a million
    would take it minutes a run, so it lists the quick size only."""
    if have("lsar") and not ctx.quick:
        note = "lsar -l / -L left out at a million entries (minutes a run); see the quick run"
        if note not in ctx.notes:
            ctx.notes.append(note)
        return False
    return have("lsar")


def prepare_stored(ctx):
    mebibytes = ctx.size(512, 32)
    member = os.path.join(ctx.data, "stored.bin")
    archive = os.path.join(ctx.data, "stored.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        # One pseudo-random mebibyte, each copy changed in its first bytes,
        # so that no tool can take a shortcut.
        import random
        block = random.Random(1).randbytes(1 << 20)
        with open(member, "wb") as f:
            for i in range(mebibytes):
                f.write(i.to_bytes(4, "little") + block[4:])
        with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_STORED, allowZip64=True) as z:
            z.write(member, "stored.bin")
        os.replace(archive + ".part", archive)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "member": member, "manifest": manifest, "bytes": total,
            "stream": file_crc(member), "archive_digest": file_crc(archive)}


def stored_test_rows(ctx, facts):
    rows = test_rows(ctx, facts)
    size, crc = facts["archive_digest"]
    read_crc = os.path.join(ctx.bench_bin, "read_crc")
    rows.append(Row("read + CRC-32 (ours)", [read_crc, facts["archive"]], LIMIT, stdout="digest",
                    check=all_of(expect_status(0, True), tail_contains("%08x" % crc))))
    return rows


def stored_extract_rows(ctx, facts):
    copy = Row("cp", ["cp", facts["member"], os.path.join(ctx.scratch, "out", "stored.bin")], LIMIT,
               check=all_of(expect_status(0), tree_matches("manifest")), before=prepare_out, after=clean_out)
    return extract_rows(ctx, facts, copy)


def zip_stream_digest(archive):
    """Size and CRC-32 of all member data in archive order, read through
    Python's zipfile (which checks each member's CRC): for archives made
    from generated data that is not kept as a tree."""
    total, crc = 0, 0
    with zipfile.ZipFile(archive) as z:
        for info in sorted(z.infolist(), key=lambda i: i.header_offset):
            if info.is_dir():
                continue
            with z.open(info) as f:
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    total += len(piece)
                    crc = zlib.crc32(piece, crc)
    return total, crc


def legacy_dir(ctx):
    """The archives of bench/make_legacy_archives.py (bzip2, implode,
    shrink), made once."""
    directory = os.path.join(ctx.data, "legacy")
    if not all(os.path.exists(os.path.join(directory, n + ".zip")) for n in ("bzip2", "implode", "shrink")):
        print("making the bzip2, implode and shrink archives ...", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_legacy_archives.py"), directory]
                       + (["--quick"] if ctx.quick else []), check=True)
    return directory


def prepare_legacy(ctx, name):
    archive = os.path.join(legacy_dir(ctx), name + ".zip")
    manifest, total = zip_manifest(archive)
    facts = {"archive": archive, "manifest": manifest, "bytes": total}
    if name == "bzip2":
        facts["stream"] = zip_stream_digest(archive)
    else:
        facts["stream"] = (total, 0)   # only bsdtar's row uses it, and it has none here
    return facts


def bzip2_rows(ctx, facts):
    rows = test_rows(ctx, facts)
    rows.append(Row("libbz2 in memory", [os.path.join(ctx.bench_bin, "bench_bzip2"), facts["archive"], "1"],
                    LIMIT, stdout="digest", self_timed=r"median ([0-9.]+) s", check=expect_status(0, True)))
    return rows


def legacy_workload(name, title):
    return Workload(name, title, lambda ctx: prepare_legacy(ctx, name),
                    lambda ctx, facts: test_rows(ctx, facts, python_can=False, bsdtar_can=False),
                    lambda facts: facts["bytes"], targets=by_7zz("ortex -tq", 0.3))


PASSWORD = "bench-password"


def prepare_traditional(ctx):
    # The Python-zipfile corpus with every member's compressed data behind
    # the traditional encryption (bench/crypt_copy): testing it costs exactly
    # the decryption more than testing the original.
    plain = prepare_corpus(ctx, "zipfile")
    archive = os.path.join(ctx.data, "corpus_traditional.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        subprocess.run([os.path.join(ctx.bench_bin, "crypt_copy"), plain["archive"], archive + ".part", PASSWORD],
                       check=True, stdout=subprocess.DEVNULL)
        os.replace(archive + ".part", archive)
    return {**plain, "archive": archive, "plain": plain["archive"]}


def prepare_aes(ctx):
    # The corpus zipped by 7zz with deflate (as the 7zz twin) and AES-256.
    tree = corpus_tree(ctx)
    plain = prepare_corpus(ctx, "7zz")
    archive = os.path.join(ctx.data, "corpus_aes256.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        part = archive + ".part.zip"
        if os.path.exists(part):
            os.unlink(part)
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate", "-mx=5", "-mem=AES256", "-p" + PASSWORD,
                        "-bd", "-bso0", part, "."], cwd=tree, check=True)
        os.replace(part, archive)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "plain": plain["archive"], "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, tree)}


def encrypted_rows(ctx, facts, python_can=False):
    rows = test_rows(ctx, facts, python_can=python_can, password=PASSWORD)
    rows.append(Row("ortex -tq, unencrypted data", [ctx.ortex, "-tq", facts["plain"]], LIMIT, threads=True,
                    stdout="digest", check=all_of(expect_status(0, True), tail_contains("No errors detected"))))
    return rows


LIBRARY_METHODS = {"lzma": "LZMA", "xz": "XZ", "zstd": "Zstandard"}


def prepare_library(ctx, method):
    # The corpus's files compressed with the method (bench/make_library_corpus.py:
    # 7zz for LZMA and XZ, the zstd command for Zstandard).
    tree = corpus_tree(ctx)
    plain = prepare_corpus(ctx, "zipfile")
    archive = os.path.join(ctx.data, "corpus_%s.zip" % method)
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_library_corpus.py"), plain["archive"], method,
                        archive, tree], check=True, stdout=subprocess.DEVNULL)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "method": method, "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, tree)}


def library_rows(ctx, facts):
    method = facts["method"]
    rows = test_rows(ctx, facts, python_can=(method == "lzma"))
    for row in rows:
        if row.kind == PEER and row.label.startswith("bsdtar"):
            row.optional = True
    rows.append(Row("%s in memory" % ("libzstd" if method == "zstd" else "liblzma"),
                    [os.path.join(ctx.bench_bin, "bench_library"), facts["archive"], method, "1"], LIMIT,
                    stdout="digest", self_timed=r"library decode \+ crc ([0-9.]+) s",
                    check=expect_status(0, True), env={"BENCH_ONLY": "library"}))
    return rows


def library_workload(method):
    return Workload(method, "test: the corpus in %s members" % LIBRARY_METHODS[method],
                    lambda ctx: prepare_library(ctx, method), library_rows, lambda facts: facts["bytes"],
                    targets=by_7zz("ortex -tq", 0.3))


def prepare_corpus_extract(ctx):
    return prepare_corpus(ctx, "zipfile")


def corpus_extract_rows(ctx, facts):
    copy_row = Row("cp -r", ["cp", "-r", facts["tree"], os.path.join(ctx.scratch, "out", "copy")], LIMIT,
                   check=all_of(expect_status(0), tree_matches("manifest", "copy")),
                   before=prepare_out, after=clean_out)
    return extract_rows(ctx, facts, copy_row)


def two_processors_rows(ctx, facts):
    """The deflate corpus tested on processors 0 and 1 only: ortex's
    default then starts workers for the two processors it may run on."""
    pin = ["taskset", "-c", "0,1"]
    return [
        Row("taskset -c 0,1 ortex -tq", pin + [ctx.ortex, "-tq", facts["archive"]], ORTEX, stdout="digest",
            needs=("taskset",), check=all_of(expect_status(0, True), tail_contains("No errors detected"))),
        Row("taskset -c 0,1 7zz t", pin + ["7zz", "t", facts["archive"]], needs=("taskset", "7zz"),
            stdout="digest", check=all_of(expect_status(0), tail_contains("Everything is Ok"))),
    ]


def prepare_deflated(ctx):
    # One member holding the whole corpus, its files one after another in
    # tree order, deflated at level 6: nothing to share out among workers
    # but the one member.
    tree = corpus_tree(ctx)
    member = os.path.join(ctx.data, "deflated.bin")
    archive = os.path.join(ctx.data, "deflated.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        with open(member + ".part", "wb") as out:
            for directory, dirs, files in os.walk(tree):
                dirs.sort()
                for name in sorted(files):
                    with open(os.path.join(directory, name), "rb") as f:
                        shutil.copyfileobj(f, out)
        os.replace(member + ".part", member)
        with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=6,
                             allowZip64=True) as z:
            z.write(member, "deflated.bin")
        os.replace(archive + ".part", archive)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "member": member, "manifest": manifest, "bytes": total,
            "stream": file_crc(member)}


def deflated_extract_rows(ctx, facts):
    copy_row = Row("cp", ["cp", facts["member"], os.path.join(ctx.scratch, "out", "deflated.bin")], LIMIT,
                   check=all_of(expect_status(0), tree_matches("manifest")), before=prepare_out, after=clean_out)
    return extract_rows(ctx, facts, copy_row)


SAMPLE = os.path.join(HERE, "..", "docs", "sample.zip")


def prepare_sample(ctx):
    # The README's sample, as it is in docs/: a directory and three small
    # members (one stored, two deflated).
    archive = os.path.abspath(SAMPLE)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "manifest": manifest, "bytes": total, "stream": zip_stream_digest(archive)}


def prepare_small20(ctx):
    # Twenty text members of 5,000 bytes each (100 KB in all), deflated:
    # a small archive of a few members, where starting workers would cost
    # more than it could save.
    tree = os.path.join(ctx.data, "small20_tree")
    archive = os.path.join(ctx.data, "small20.zip")
    if not os.path.exists(archive):
        print("making %s ..." % archive, flush=True)
        import random
        rng = random.Random(20)
        pool = make_many_files.text_pool(rng, 1 << 20)
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(os.path.join(tree, "small"))
        stamp = (2020, 9, 13, 12, 26, 40)
        with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            for index in range(20):
                start = rng.randint(0, len(pool) - 5000)
                data = pool[start:start + 5000]
                rel = "small/member%02d.txt" % index
                with open(os.path.join(tree, rel), "wb") as f:
                    f.write(data)
                info = zipfile.ZipInfo(rel, stamp)
                info.external_attr = 0o100644 << 16
                info.create_system = 3
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)
        os.replace(archive + ".part", archive)
    manifest, total = zip_manifest(archive)
    return {"archive": archive, "tree": tree, "manifest": manifest, "bytes": total,
            "stream": stream_digest(archive, tree)}


def small_extract_rows(ctx, facts):
    # The limit: copying the same files (the sample's tree is not kept,
    # so it is the 20-member archive's tree, or none).
    if "tree" in facts:
        copy_row = Row("cp -r", ["cp", "-r", facts["tree"], os.path.join(ctx.scratch, "out", "copy")], LIMIT,
                       check=all_of(expect_status(0), tree_matches("manifest", "copy")),
                       before=prepare_out, after=clean_out)
        return extract_rows(ctx, facts, copy_row)
    return extract_rows(ctx, facts, None)


def same_output_every_run():
    """Ortview's output is not computed beforehand: every run of a row
    must give the same bytes as the row's first good run."""
    seen = {}

    def check(ctx, result):
        digest = (result["bytes"], result["crc"])
        first = seen.setdefault(id(check), digest)
        if digest != first:
            return "output %d bytes, CRC %s, unlike the first run's %d bytes, CRC %s" % (
                digest + first)
        return None
    return check


def ortview_rows(ctx, facts):
    archive, count = facts["archive"], facts["count"]
    ortview = os.path.join(ctx.build, "ortview")
    return [
        Row("ortview", [ortview, archive], ORTEX, stdout="digest",
            check=all_of(expect_status(0, True), stdout_lines(count + 3),
                         tail_contains("%d files, %d bytes uncompressed" % (count, facts["bytes"])),
                         same_output_every_run())),
        Row("ortview -v", [ortview, "-v", archive], ORTEX, stdout="digest",
            check=all_of(expect_status(0, True), stdout_lines(count, at_least=True),
                         same_output_every_run())),
        Row("7zz l -slt", ["7zz", "l", "-slt", archive], needs=("7zz",), stdout="digest",
            check=all_of(expect_status(0), stdout_lines(count, at_least=True))),
    ] + ([Row("lsar -L", ["lsar", "-L", archive], stdout="digest", optional=True,
              check=all_of(expect_status(0), stdout_lines(count, at_least=True)))] if lsar_lists(ctx) else [])


def by_7zz(row, at_most, peer="7zz t"):
    return [Target(row, peer, at_most)]


def no_cost(*rows):
    """Where there is nothing to share out: at most 1.05x ORTEX_THREADS=1."""
    return [Target(row, THREADS_ONE, 1.05) for row in rows]


WORKLOADS = [
    corpus_workload("zipfile", "test: mixed deflate corpus (Python zipfile, level 6)",
                    targets=[Target("ortex -tq", THREADS_ONE, 0.2), Target("ortex -tq", FASTEST_PEER, 0.1)]),
    Workload("corpus-2cpu", "test: the deflate corpus on 2 processors (taskset -c 0,1)",
             lambda ctx: prepare_corpus(ctx, "zipfile"), two_processors_rows, lambda facts: facts["bytes"],
             targets=[Target("taskset -c 0,1 ortex -tq", THREADS_ONE, 0.6)]),
    Workload("corpus-extract", "extract: the mixed deflate corpus (Python zipfile)", prepare_corpus_extract,
             corpus_extract_rows, lambda facts: facts["bytes"],
             targets=[Target("ortex -qo -d", THREADS_ONE, 0.3)]),
    corpus_workload("7zz", "test: the same corpus written by 7zz"),
    Workload("deflate64", "test: part of the corpus, deflate64 (7zz)", prepare_deflate64,
             lambda ctx, facts: test_rows(ctx, facts, python_can=False, bsdtar_can=False),
             lambda facts: facts["bytes"], targets=by_7zz("ortex -tq", 0.3)),
    Workload("many-files", "extract: small files in nested directories", prepare_many_files,
             many_files_rows, lambda facts: facts["bytes"], targets=[Target("ortex -qo -d", "cp -r", 0.6)]),
    Workload("many-entries", "list: a directory of very many entries", prepare_many_entries,
             many_entries_rows, lambda facts: facts["bytes"]),
    Workload("stored-test", "test: one large stored member", prepare_stored, stored_test_rows,
             lambda facts: facts["bytes"], targets=no_cost("ortex -tq"), repeat=3),
    Workload("stored-extract", "extract: one large stored member", prepare_stored, stored_extract_rows,
             lambda facts: facts["bytes"], targets=no_cost("ortex -qo -d")),
    Workload("deflated-test", "test: one large deflated member (the corpus in one)", prepare_deflated,
             lambda ctx, facts: test_rows(ctx, facts, limits=("libdeflate", "zlib")),
             lambda facts: facts["bytes"], targets=no_cost("ortex -tq")),
    Workload("deflated-extract", "extract: one large deflated member", prepare_deflated, deflated_extract_rows,
             lambda facts: facts["bytes"], targets=no_cost("ortex -qo -d")),
    Workload("sample-test", "test: the README's sample (docs/sample.zip)", prepare_sample,
             lambda ctx, facts: test_rows(ctx, facts), lambda facts: facts["bytes"],
             targets=no_cost("ortex -tq"), repeat=20),
    Workload("sample-extract", "extract: the README's sample", prepare_sample, small_extract_rows,
             lambda facts: facts["bytes"], targets=no_cost("ortex -qo -d"), repeat=20),
    Workload("small20-test", "test: 20 deflated members, 100 KB in all", prepare_small20,
             lambda ctx, facts: test_rows(ctx, facts), lambda facts: facts["bytes"],
             targets=no_cost("ortex -tq"), repeat=20),
    Workload("small20-extract", "extract: 20 deflated members, 100 KB in all", prepare_small20,
             small_extract_rows, lambda facts: facts["bytes"], targets=no_cost("ortex -qo -d"), repeat=20),
    Workload("bzip2", "test: bzip2 members (Python zipfile, level 9)", lambda ctx: prepare_legacy(ctx, "bzip2"),
             bzip2_rows, lambda facts: facts["bytes"], targets=by_7zz("ortex -tq", 0.5)),
    legacy_workload("implode", "test: implode members, the four variants"),
    legacy_workload("shrink", "test: shrink members"),
    Workload("traditional", "test: the corpus behind the traditional encryption", prepare_traditional,
             encrypted_rows, lambda facts: facts["bytes"], targets=by_7zz("ortex -tq -P", 0.3, "7zz t -p")),
    Workload("aes", "test: the corpus with AES-256 (7zz), a member each file", prepare_aes, encrypted_rows,
             lambda facts: facts["bytes"], targets=by_7zz("ortex -tq -P", 0.3, "7zz t -p")),
    Workload("ppmd", "test: the corpus's text and source in PPMd members (7zz)", prepare_ppmd,
             ppmd_rows, lambda facts: facts["bytes"]),
    library_workload("lzma"),
    library_workload("xz"),
    library_workload("zstd"),
    Workload("ortview", "ortview: the directory of very many entries", prepare_many_entries, ortview_rows,
             lambda facts: facts["bytes"]),
]


# ------------------------------------------------------------ the table

def median(values):
    return statistics.median(values) if values else None


LABEL_WIDTH = 44


def ratio_text(value, places=2):
    return "%.*f" % (places, value) if value else "-"


def judged_rows(rows, target):
    """The row a target judges (the default row of its base label) and the
    wall of its reference, from the medians in walls; None where a row is
    missing or has no counted run."""
    judged = next((r for r in rows if r.base_label == target.row and r.mode in ("default", None)), None)
    if judged is None:
        return None, None
    if target.against == THREADS_ONE:
        reference = [judged.twin] if judged.twin else []
    elif target.against == FASTEST_PEER:
        reference = [r for r in rows if r.kind == PEER]
    else:
        reference = [r for r in rows if r.base_label == target.against and r.mode in ("default", None)]
    return judged, reference


def target_figure(rows, walls, target):
    judged, reference = judged_rows(rows, target)
    if judged is None or walls.get(id(judged)) is None:
        return None
    reference_walls = [walls[id(r)] for r in reference if walls.get(id(r))]
    if not reference_walls:
        return None
    return walls[id(judged)] / min(reference_walls)


def verdict(figure, target):
    if figure is None:
        return "no figure"
    return "met" if figure <= target.at_most else "not met"


def print_table(ctx, plan, rounds):
    header = ("%-*s %-6s %7s %9s %8s %8s %9s %8s %7s %7s %7s" %
              (LABEL_WIDTH, "workload / row", "kind", "runs", "wall s", "user s", "sys s", "peak MiB", "MB/s",
               "/peer", "/limit", "/thr1"))
    print()
    print("medians of %d interleaved rounds%s" % (rounds, " (quick sizes)" if ctx.quick else ""))
    print(header)
    print("-" * len(header))
    summary = []
    for workload, rows in plan:
        facts = ctx.facts[workload.name]
        data_mb = workload.data_bytes(facts) / 1e6
        runs_wanted = rounds * workload.repeat
        print("%s  [%.1f MB%s]" % (workload.title, data_mb,
                                   ", %d runs a round" % workload.repeat if workload.repeat > 1 else ""))
        walls = {id(row): median([r["wall"] for r in row.runs]) for row in rows}
        peers = [walls[id(r)] for r in rows if r.kind == PEER and walls[id(r)]]
        for row in rows:
            wall = walls[id(row)]
            if wall is None:
                reason = row.failures[0] if row.failures else "not run"
                print("  %-*s %-6s %7s  FAILED: %s" % (LABEL_WIDTH - 2, row.label, row.kind, "0/%d" % runs_wanted,
                                                       reason[:120]))
                continue
            ratio_peer = ratio_limit = ratio_one = ""
            if row.kind == ORTEX:
                # An ortex limit run in both modes is the limit of the row of
                # the same mode only.
                limits = [walls[id(r)] for r in rows if r.kind == LIMIT and walls[id(r)]
                          and r.mode in (None, row.mode)]
                ratio_peer = ratio_text(wall / min(peers) if peers else None)
                ratio_limit = ratio_text(wall / min(limits) if limits else None)
            if row.mode == "default" and row.twin is not None:
                ratio_one = ratio_text(wall / walls[id(row.twin)] if walls[id(row.twin)] else None)
            runs = "%d/%d" % (len(row.runs), runs_wanted)
            print("  %-*s %-6s %7s %9.4f %8.3f %8.3f %9.1f %8.0f %7s %7s %7s" % (
                LABEL_WIDTH - 2, row.label, row.kind, runs, wall, median([r["user"] for r in row.runs]),
                median([r["sys"] for r in row.runs]),
                max(r["maxrss_kib"] for r in row.runs) / 1024, data_mb / wall if wall else 0,
                ratio_peer, ratio_limit, ratio_one))
            if row.failures:
                print("  %-*s %d run(s) failed: %s" % (LABEL_WIDTH - 2, "", len(row.failures),
                                                       row.failures[0][:100]))
            for target in workload.targets:
                if judged_rows(rows, target)[0] is not row:
                    continue
                figure = target_figure(rows, walls, target)
                print("  %-*s target: %s: %s, %s" % (LABEL_WIDTH - 2, "", target.describe(),
                                                     ratio_text(figure, 3), verdict(figure, target)))
                summary.append((workload, target, figure))
    print()
    print("[threads=1]: the row run with ORTEX_THREADS=1 (no worker thread); the row without it runs with")
    print("ORTEX_THREADS unset (a worker per processor it may run on).  /thr1: the default row's median")
    print("over its [threads=1] twin's; /peer and /limit: an ortex row's median over the fastest peer's and")
    print("the fastest limit's (an ortex limit counts for the row of its own mode).  Wall of an in-memory")
    print("limit: the decoding alone, as the program reports it; peak MiB: the largest of the counted runs.")
    for note in ctx.notes:
        print("note: " + note)
    for name, label, reason in ctx.left_out:
        print("left out: %s: %s (its warm-up run failed: %s)" % (name, label, reason))
    if summary:
        print()
        print("targets (the default row's median over the reference's, in this run)")
        line = "  %-18s %-30s %-34s %7s  %s"
        print(line % ("workload", "row", "target", "figure", "verdict"))
        for workload, target, figure in summary:
            print(line % (workload.name, target.row, target.describe(), ratio_text(figure, 3),
                          verdict(figure, target)))
        met = sum(1 for _, target, figure in summary if verdict(figure, target) == "met")
        print("  %d of %d targets met" % (met, len(summary)))


def drop_unable_peers(ctx, workload, rows):
    """The warm-up round: every row runs once, checked but not counted.
    An optional peer whose warm-up fails does not handle this workload
    (a method or encryption it lacks) and is left out with a note."""
    kept = []
    for row in rows:
        result, problem = run_measured(ctx, row)
        if problem is not None and row.optional:
            print("note: %s: %s left out, it does not do this work: %s" % (
                workload.name, row.label, problem[:160].replace("\n", " ")), flush=True)
            ctx.left_out.append((workload.name, row.label, problem[:160].replace("\n", " ")))
            continue
        if problem is not None:
            row.failures.append(problem)
        kept.append(row)
    return kept


def run_row(ctx, row, counted):
    result, problem = run_measured(ctx, row)
    if problem is not None:
        row.failures.append(problem)
        row.failed_counted += counted
    elif counted:
        row.runs.append(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    ctx = Context(args.build, args.quick)
    rounds = args.rounds if args.rounds is not None else (2 if args.quick else 5)
    for program in (ctx.ortex, ctx.measure):
        if not os.access(program, os.X_OK):
            raise SystemExit("run_bench: %s is missing (build with -DORTEX_BENCH=ON)" % program)
    os.makedirs(ctx.data, exist_ok=True)

    names = [workload.name for workload in WORKLOADS]
    if args.only is not None:
        unknown = [name for name in args.only if name not in names]
        if unknown or not args.only:
            raise SystemExit("run_bench: %sthe workloads are: %s" % (
                "no workload %s; " % ", ".join(unknown) if unknown else "", " ".join(names)))

    plan = []
    for workload in WORKLOADS:
        if args.only and workload.name not in args.only:
            continue
        facts = workload.prepare(ctx)
        if "manifest" in facts:
            facts.setdefault("members", len(facts["manifest"]))
        ctx.facts[workload.name] = facts
        rows = []
        for row in in_both_modes(workload.rows(ctx, facts)):
            missing = [p for p in row.needs if not have(p)]
            if missing:
                print("note: %s: %s left out (%s not installed)" % (workload.name, row.label, ", ".join(missing)))
                continue
            rows.append(row)
        plan.append((workload, rows))

    for round_number in range(rounds + 1):
        counted = round_number > 0
        print("round %d of %d%s" % (round_number, rounds, "" if counted else " (warm-up)"), flush=True)
        for index, (workload, rows) in enumerate(plan):
            ctx.current_facts = ctx.facts[workload.name]
            if not counted:
                rows = drop_unable_peers(ctx, workload, rows)
                plan[index] = (workload, rows)
                continue
            # Each pass starts at another row, so that no row always comes
            # right after the same one: on a virtual machine the first large
            # writer after a large file was deleted can pay several times
            # the system time for its fresh pages.
            for repetition in range(workload.repeat):
                start = (round_number * workload.repeat + repetition) % len(rows) if rows else 0
                for row in rows[start:] + rows[:start]:
                    run_row(ctx, row, counted)
    shutil.rmtree(ctx.scratch, ignore_errors=True)
    print_table(ctx, plan, rounds)
    failed = sum(len(row.failures) for _, rows in plan for row in rows)
    if failed:
        print("%d run(s) failed their check (see above); their times are not counted." % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
