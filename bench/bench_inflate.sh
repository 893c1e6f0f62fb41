#!/bin/sh
# Inflate benchmark: builds the corpus archive once (bench/make_corpus.py,
# about 300 MB of this machine's files and generated text, deflate level 6),
# runs bench_inflate (ours against zlib and libdeflate), then times other
# programs testing the same archive: 7zz t, bsdtar -xOf and Python's
# zipfile testzip.  Usage: bench_inflate.sh [BUILD_DIR] [CORPUS.zip]
set -e
build=${1:-build}
corpus=${2:-$build/bench-corpus.zip}
here=$(dirname "$0")
[ -f "$corpus" ] || python3 "$here/make_corpus.py" "$corpus"
"$build/bench/bench_inflate" "$corpus" 5

time_it() {
  label=$1
  shift
  best=""
  for i in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "  $label: failed"; return; }
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  printf '  %-34s %7.3f s (best of 3)\n' "$label" "$best"
}
echo "whole-archive test, wall time:"
command -v 7zz >/dev/null && time_it "7zz t" 7zz t "$corpus"
command -v bsdtar >/dev/null && time_it "bsdtar -xOf > /dev/null" sh -c "bsdtar -xOf '$corpus' > /dev/null"
time_it "python3 zipfile testzip" python3 -c "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)" "$corpus"
if [ -x "$build/ortex" ] && "$build/ortex" -t -q "$corpus" >/dev/null 2>&1; then
  time_it "ortex -tq" "$build/ortex" -tq "$corpus"
fi
