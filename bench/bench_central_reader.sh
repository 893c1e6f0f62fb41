#!/bin/sh
# Reading the central directory of a 1,000,000-entry archive, against
# bsdtar listing the same archive.
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_central_reader" make "$dir/million.zip" 1000000 || exit 1
echo "reader, Unix names:"
"$build/bench/bench_central_reader" read "$dir/million.zip"
echo "reader, DOS names (character-set conversion of every name):"
"$build/bench/bench_central_reader" read "$dir/million.zip" 0
if command -v bsdtar >/dev/null 2>&1; then
  echo "bsdtar -tf:"
  /usr/bin/time -f "%e s, max RSS %M KiB" bsdtar -tf "$dir/million.zip" >/dev/null
fi
