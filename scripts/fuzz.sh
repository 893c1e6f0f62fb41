#!/bin/sh
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, and runs each for SECONDS
# (first argument or FUZZ_SECONDS, default 60).  Seeds come from
# fuzz/seed_NAME.py when present, else from the shared test archives; the
# grown corpus is kept in build-fuzz/corpus/NAME.  Every target gets the
# dictionary fuzz/zip.dict, and an input running longer than 10 seconds is
# reported as a hang.  FUZZ_TARGETS limits the run to the named targets
# (e.g. "fuzz_wildcard fuzz_central").
set -e
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
build=build-fuzz
command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed" >&2; exit 1; }
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DORTEX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
status=0
for source in fuzz/fuzz_*.cpp; do
  [ -f "$source" ] || continue
  name=$(basename "$source" .cpp)
  if [ -n "${FUZZ_TARGETS:-}" ]; then
    case " $FUZZ_TARGETS " in *" $name "*) ;; *) continue ;; esac
  fi
  # Input size limits: patterns and names need little room, archives more.
  case "$name" in
    fuzz_wildcard) max_len=512 ;;
    fuzz_map_name|fuzz_extra_fields) max_len=8192 ;;
    fuzz_extra_blocks) max_len=65535 ;;
    *) max_len=20000 ;;
  esac
  cmake --build "$build" -j 4 --target "$name"
  seeds="$build/seeds/$name"
  corpus="$build/corpus/$name"
  # Seeds are made afresh every time; the grown corpus stays.
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus"
  script="fuzz/seed_${name#fuzz_}.py"
  if [ -f "$script" ]; then
    python3 "$script" . "$seeds"
  else
    cp tests/fixtures/shared/*.zip "$seeds"/ 2>/dev/null || true
  fi
  echo "== $name for ${seconds}s"
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len="$max_len" \
       -timeout=10 -dict=fuzz/zip.dict -artifact_prefix="$build/" "$corpus" "$seeds" </dev/null; then
    echo "fuzz: $name failed (see $build/crash-* etc.)" >&2
    status=1
  fi
done
exit $status
