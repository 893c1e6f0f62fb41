#!/bin/sh
# Listing speed on an archive of very many entries: `ortex -l` against
# `7zz l` and `bsdtar -tvf`, all writing to /dev/null, best of a few runs,
# and the peak resident size of ortex (the listing streams the central
# directory, so it must stay small whatever the number of entries).
#
# Usage: bench_list.sh BUILD_DIR [ENTRIES]
build=${1:-build}
entries=${2:-1000000}
here=$(dirname "$0")
data="$build/bench-data"
archive="$data/many_entries_$entries.zip"
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  python3 "$here/make_many_entries.py" --entries "$entries" "$archive" || exit 1
fi
python3 - "$build/ortex" "$archive" "$entries" <<'PY'
import os, shutil, subprocess, sys, time

ortex, archive, entries = sys.argv[1], sys.argv[2], int(sys.argv[3])
RUNS = 3

GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(cmd):
    """Elapsed seconds and peak RSS (KiB) of one run.  The peak is taken by
    GNU time when there is one: a child forked from this (large) Python
    process would otherwise report Python's own pages as its peak."""
    with open(os.devnull, "wb") as sink:
        if GNU_TIME:
            start = time.perf_counter()
            proc = subprocess.run([GNU_TIME, "-f", "%M", *cmd], stdout=sink,
                                  stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
            return elapsed, int(proc.stderr.decode().split()[-1]), proc.returncode
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def best_time(cmd):
    """Best time and peak of the runs that succeeded; None when none did
    (a failed run is reported and never timed)."""
    best = None
    peak_kib = 0
    for _ in range(RUNS):
        elapsed, kib, status = run_once(cmd)
        if status != 0:
            print(f"  {cmd[0]} failed (exit {status}); run not timed")
            continue
        best = elapsed if best is None else min(best, elapsed)
        peak_kib = max(peak_kib, kib)
    return best, peak_kib

rows = [("ortex -l", [ortex, "-l", archive])]
if shutil.which("7zz"):
    rows.append(("7zz l", ["7zz", "l", archive]))
if shutil.which("bsdtar"):
    rows.append(("bsdtar -tvf", ["bsdtar", "-tvf", archive]))

results = {}
print(f"archive: {archive} ({entries} entries, {os.path.getsize(archive)} bytes)")
for label, cmd in rows:
    seconds, peak_kib = best_time(cmd)
    if seconds is None:
        print(f"  {label:<12} failed")
        continue
    results[label] = (seconds, peak_kib)
    print(f"  {label:<12} {seconds:8.3f} s  {entries / seconds:12.0f} entries/s"
          f"  peak RSS {peak_kib / 1024:7.1f} MiB")
if "ortex -l" not in results:
    sys.exit(1)
ortex_s, ortex_kib = results["ortex -l"]
others = [v[0] for k, v in results.items() if k != "ortex -l"]
if others:
    fastest = min(others)
    print(f"  ratio ortex / fastest other: {ortex_s / fastest:.3f} (goal: at most 0.5)")
print(f"  ortex peak RSS: {ortex_kib / 1024:.1f} MiB (goal: under 16 MiB)")
PY
