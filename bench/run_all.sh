#!/bin/sh
# Runs every benchmark script in bench/ (bench/*.sh except this one).
build=${1:-build}
here=$(dirname "$0")
cmake -S . -B "$build" -DORTEX_BENCH=ON >/dev/null && cmake --build "$build" -j "$(nproc)" || exit 1
for script in "$here"/bench_*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  sh "$script" "$build"
done
