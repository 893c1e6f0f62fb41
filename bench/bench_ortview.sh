#!/bin/sh
# Ortview on the archive of very many entries: `ortview` (default format)
# and `ortview -v` against `7zz l -slt`, timed side by side in interleaved
# rounds (medians), all writing to /dev/null, and the peak resident size of
# each ortview run.  Ortview streams the central directory and hands its
# text over in large pieces, so the goals are at most 0.5 times the time of
# `7zz l -slt` and a peak under 16 MiB whatever the number of entries.
#
# Usage: bench_ortview.sh BUILD_DIR [ENTRIES] [ROUNDS]
build=${1:-build}
entries=${2:-1000000}
rounds=${3:-5}
here=$(dirname "$0")
data="$build/bench-data"
archive="$data/many_entries_$entries.zip"
mkdir -p "$data"
if [ ! -f "$archive" ]; then
  python3 "$here/make_many_entries.py" --entries "$entries" "$archive" || exit 1
fi
ortview=$(cd "$build" && pwd)/ortview
echo "archive: $archive ($entries entries, $(wc -c < "$archive") bytes)"
python3 "$here/side_by_side.py" "$rounds" \
  "ortview=$ortview $archive" \
  "ortview -v=$ortview -v $archive" \
  "7zz l -slt=7zz l -slt $archive"
# side_by_side.py gives the first command's ratios; the verbose format's
# ratio against 7zz comes from a second table.
python3 "$here/side_by_side.py" "$rounds" \
  "ortview -v=$ortview -v $archive" \
  "7zz l -slt=7zz l -slt $archive"
if [ -x /usr/bin/time ]; then
  for format in "" -v; do
    kib=$(/usr/bin/time -f %M "$ortview" $format "$archive" 2>&1 >/dev/null | tail -1)
    echo "  peak RSS of ortview $format: $((kib / 1024)) MiB ($kib KiB; goal: under 16 MiB)"
  done
fi
