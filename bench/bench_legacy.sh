#!/bin/sh
# Explode and unshrink benchmark: ortex -t against 7zz t on archives of
# about 30 MB made by zipforge (bench/make_legacy_archives.py, made once:
# fourteen 5 MB members of text, binary and mixed data; implode in all four
# variants).  The aim is at most 0.8 times the time of 7zz t; the two run
# side by side in interleaved rounds.  Peak memory of one run is shown as
# well: it does not grow with the entry size.
# Usage: bench_legacy.sh [BUILD_DIR]
set -e
build=${1:-build}
here=$(dirname "$0")
dir=$build/bench-legacy
[ -f "$dir/implode.zip" ] && [ -f "$dir/shrink.zip" ] || python3 "$here/make_legacy_archives.py" "$dir"
for name in implode shrink; do
  archive=$dir/$name.zip
  echo "== $name: $(ls -l "$archive" | awk '{print $5}') bytes"
  python3 "$here/side_by_side.py" 7 "ortex -tq=$build/ortex -tq '$archive'" "7zz t=7zz t '$archive'"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "  ortex -tq peak memory: %M KiB" "$build/ortex" -tq "$archive" >/dev/null
  fi
done
