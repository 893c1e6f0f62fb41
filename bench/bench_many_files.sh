#!/bin/sh
# Extraction speed on many small files in nested directories: `ortex -q
# -d`, `7zz x`, `bsdtar -xf` on the same archive, and `cp -r` of the tree
# for reference.  Every run starts from an empty output directory (removed
# between runs, not timed).  The goal is that ortex takes at most 0.8 times
# the time of the faster of 7zz and bsdtar.
#
# Usage: bench_many_files.sh BUILD_DIR [FILES] [--stored]
build=${1:-build}
files=${2:-50000}
kind=${3:-}
here=$(dirname "$0")
data="$build/bench-data"
suffix=deflate
[ "$kind" = --stored ] && suffix=stored
tree="$data/many_files_${files}_tree"
archive="$data/many_files_${files}_$suffix.zip"
out="$data/many_files_out"
mkdir -p "$data"
if [ ! -f "$archive" ] || [ ! -d "$tree" ]; then
  rm -rf "$tree" "$archive"
  echo "making $archive ..."
  python3 "$here/make_many_files.py" "$tree" "$archive" --files "$files" $kind || exit 1
fi
ortex=$(cd "$build" && pwd)/ortex
entries=$(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" "$archive")
echo "archive: $archive ($entries entries, $(du -sh "$tree" | cut -f1) in the tree)"

python3 - "$ortex" "$archive" "$tree" "$out" <<'PY'
import os, shutil, subprocess, sys, time

ortex, archive, tree, out = sys.argv[1:5]
RUNS = 3
rows = [("ortex", [ortex, "-q", "-o", archive, "-d", out])]
if shutil.which("7zz"):
    rows.append(("7zz x", ["7zz", "x", "-y", "-bd", "-o" + out, archive]))
if shutil.which("bsdtar"):
    rows.append(("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", out]))
rows.append(("cp -r", ["cp", "-r", tree, out + "/tree"]))

def best_time(cmd):
    best = None
    for _ in range(RUNS):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["sync"])
        start = time.perf_counter()
        with open(os.devnull, "wb") as sink:
            status = subprocess.run(cmd, stdout=sink, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if status.returncode != 0:
            # A failed run is reported and never timed.
            print(f"  {cmd[0]} failed ({status.returncode}): {status.stderr[:300]!r}")
            continue
        best = elapsed if best is None else min(best, elapsed)
    return best

results = {}
for label, cmd in rows:
    seconds = best_time(cmd)
    if seconds is None:
        print(f"  {label:<12} failed")
        continue
    results[label] = seconds
    print(f"  {label:<12} {results[label]:8.3f} s")
shutil.rmtree(out, ignore_errors=True)
others = [results[k] for k in ("7zz x", "bsdtar -xf") if k in results]
if others and "ortex" in results:
    print(f"  ratio ortex / faster of 7zz and bsdtar: {results['ortex'] / min(others):.3f} (goal: at most 0.8)")
PY
