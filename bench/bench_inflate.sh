#!/bin/sh
# Inflate benchmark: builds the corpus archive once (bench/make_corpus.py,
# about 300 MB of this machine's files and generated text, deflate level 6),
# runs bench_inflate (ours against zlib and libdeflate, in memory), then
# times `ortex -t` and the other programs testing the same archive side by
# side: 7zz t, bsdtar -xOf and Python's zipfile testzip.
# Usage: bench_inflate.sh [BUILD_DIR] [CORPUS.zip]
set -e
build=${1:-build}
corpus=${2:-$build/bench-corpus.zip}
here=$(dirname "$0")
[ -f "$corpus" ] || python3 "$here/make_corpus.py" "$corpus"
"$build/bench/bench_inflate" "$corpus" 5

# The programs side by side, ours first, medians of five rounds.
echo "whole-archive test, wall time:"
set -- "ortex -tq=$build/ortex -tq '$corpus'"
command -v 7zz >/dev/null && set -- "$@" "7zz t=7zz t '$corpus'"
command -v bsdtar >/dev/null && set -- "$@" "bsdtar -xOf > /dev/null=bsdtar -xOf '$corpus'"
set -- "$@" "python3 zipfile testzip=python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '$corpus'"
python3 "$here/side_by_side.py" 5 "$@"
