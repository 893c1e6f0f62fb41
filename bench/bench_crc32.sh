#!/bin/sh
# CRC-32 throughput, ours against zlib.  Usage: bench_crc32.sh [build-dir] [MiB]
build=${1:-build}
exe="$build/bench/bench_crc32"
if [ ! -x "$exe" ]; then
  echo "bench_crc32: $exe not built (configure with -DORTEX_BENCH=ON)" >&2
  exit 1
fi
"$exe" ${2:-256}
