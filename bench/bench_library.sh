#!/bin/sh
# LZMA, XZ and Zstandard benchmark: builds one archive per method from the
# files of the deflate corpus (bench/make_corpus.py, then
# bench/make_library_corpus.py; both are kept), runs bench_library (the
# library's own decoder in memory against ours), then times `ortex -t` and
# the other programs testing the same archive side by side: 7zz t and
# bsdtar -xOf.
# Usage: bench_library.sh [BUILD_DIR] [METHODS] [ROUNDS]
set -e
build=${1:-build}
methods=${2:-lzma xz zstd}
rounds=${3:-5}
here=$(dirname "$0")
corpus=$build/bench-corpus.zip
[ -f "$corpus" ] || python3 "$here/make_corpus.py" "$corpus"
for method in $methods; do
  archive=$build/bench-corpus-$method.zip
  [ -f "$archive" ] || python3 "$here/make_library_corpus.py" "$corpus" "$method" "$archive"
  echo "-- $method"
  "$build/bench/bench_library" "$archive" "$method" "$rounds"
  echo "whole-archive test, wall time:"
  python3 "$here/side_by_side.py" "$rounds" "ortex -tq=$build/ortex -tq '$archive'" \
    "7zz t=7zz t '$archive'" "bsdtar -xOf > /dev/null=bsdtar -xOf '$archive'"
done
