#!/bin/sh
# Bzip2 benchmark: 100 MB of input in bzip2 members (bench/make_legacy_archives.py,
# made once), tested by ortex -t beside bench_bzip2, which runs libbz2 alone
# on the same members from memory: the limit for a program that hands the
# library its input.  Then the same archive side by side with 7zz t and
# Python zipfile.  Usage: bench_bzip2.sh [BUILD_DIR]
set -e
build=${1:-build}
here=$(dirname "$0")
dir=$build/bench-legacy
[ -f "$dir/bzip2.zip" ] || python3 "$here/make_legacy_archives.py" "$dir"
archive=$dir/bzip2.zip
ls -l "$archive"
"$build/bench/bench_bzip2" "$archive" 5
echo "whole-archive test, wall time (ratio 1.05 or less to libbz2 alone is the aim):"
set -- "ortex -tq=$build/ortex -tq '$archive'" \
  "libbz2 alone (in memory)=$build/bench/bench_bzip2 '$archive' 1"
command -v 7zz >/dev/null && set -- "$@" "7zz t=7zz t '$archive'"
set -- "$@" "python3 zipfile testzip=python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '$archive'"
python3 "$here/side_by_side.py" 5 "$@"
