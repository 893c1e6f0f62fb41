#!/bin/sh
# Extraction cost that must not grow with depth or with repetition:
#   deep: members alternating between two 2,000-level directory paths,
#         `ortex -q -o -d` against `bsdtar -xf` (goal: within 2x bsdtar);
#   backups: many members of one name with -B, each one renaming the last
#         to the next numbered backup (`ortex -q -B -d`).
# Every run starts from an empty output directory (not timed).
#
# Usage: bench_deep_paths.sh BUILD_DIR [MEMBERS] [LEVELS] [BACKUP_MEMBERS]
build=${1:-build}
members=${2:-200}
levels=${3:-2000}
backups=${4:-8000}
here=$(dirname "$0")
data="$build/bench-data"
mkdir -p "$data"
deep="$data/deep_${members}_${levels}.zip"
same="$data/same_name_${backups}.zip"
[ -f "$deep" ] || python3 "$here/make_deep_paths.py" "$deep" --members "$members" --levels "$levels" || exit 1
[ -f "$same" ] || python3 "$here/make_deep_paths.py" "$same" --members "$backups" --same-name || exit 1
ortex=$(cd "$build" && pwd)/ortex
out="$data/deep_out"

python3 - "$ortex" "$deep" "$same" "$out" <<'PY'
import os, shutil, subprocess, sys, time

ortex, deep, same, out = sys.argv[1:5]
RUNS = 3

def best_time(cmd):
    best = None
    for _ in range(RUNS):
        # rm, not shutil.rmtree: the tree is deeper than Python's recursion.
        subprocess.run(["rm", "-rf", out])
        os.makedirs(out)
        start = time.perf_counter()
        status = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if status.returncode != 0:
            print(f"  {cmd[0]} failed ({status.returncode}): {status.stderr[:300]!r}")
            continue
        best = elapsed if best is None else min(best, elapsed)
    return best

def show(label, seconds):
    print(f"  {label:<22} {'failed' if seconds is None else f'{seconds:.3f} s'}")
    return seconds

print(f"deep paths: {deep}")
mine = show("ortex", best_time([ortex, "-q", "-o", deep, "-d", out]))
if shutil.which("bsdtar"):
    theirs = show("bsdtar -xf", best_time(["bsdtar", "-xf", deep, "-C", out]))
    if mine and theirs:
        print(f"  ratio ortex / bsdtar: {mine / theirs:.3f} (goal: at most 2)")
print(f"numbered backups: {same}")
show("ortex -B", best_time([ortex, "-q", "-B", same, "-d", out]))
subprocess.run(["rm", "-rf", out])
PY
