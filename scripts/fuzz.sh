#!/bin/sh
# Builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, and runs each for SECONDS
# (first argument or FUZZ_SECONDS, default 60).  Seeds come from
# fuzz/seed_NAME.py when present, else from the shared test archives; the
# grown corpus is kept in build-fuzz/corpus/NAME.  Every target gets the
# dictionary fuzz/zip.dict, and an input running longer than 10 seconds is
# reported as a hang.  FUZZ_TARGETS limits the run to the named targets
# (e.g. "fuzz_wildcard fuzz_central").  FUZZ_JOBS=n runs up to n targets
# side by side, each logging to build-fuzz/logs/NAME.log, and ends with one
# line per target: seconds, inputs executed, findings, status.  The inputs
# of earlier findings (fuzz/regressions/NAME/) join the seeds of every run;
# build-fuzz/fuzz/NAME FILE... runs a target over given inputs once.
set -e
cd "$(dirname "$0")/.."
build=build-fuzz
logs="$build/logs"

# run_target NAME SECONDS: makes the seeds afresh (the grown corpus stays)
# and runs one built target; returns the fuzzer's status.
run_target() {
  name=$1
  # Input size limits: patterns and names need little room, archives more.
  case "$name" in
    fuzz_wildcard) max_len=512 ;;
    fuzz_map_name|fuzz_extra_fields) max_len=8192 ;;
    fuzz_extra_blocks) max_len=65535 ;;
    fuzz_passwords) max_len=1024 ;;
    *) max_len=20000 ;;
  esac
  seeds="$build/seeds/$name"
  corpus="$build/corpus/$name"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus"
  script="fuzz/seed_${name#fuzz_}.py"
  if [ -f "$script" ]; then
    python3 "$script" . "$seeds"
  else
    cp tests/fixtures/shared/*.zip "$seeds"/ 2>/dev/null || true
  fi
  # Inputs of earlier findings start every run again.
  cp fuzz/regressions/"$name"/* "$seeds"/ 2>/dev/null || true
  echo "== $name for ${2}s"
  "$build/fuzz/$name" -max_total_time="$2" -rss_limit_mb=2048 -max_len="$max_len" \
    -timeout=10 -dict=fuzz/zip.dict -artifact_prefix="$build/$name-" "$corpus" "$seeds" </dev/null
}

# Internal: one target of a side-by-side run.
if [ "${1:-}" = --one ]; then
  status=0
  run_target "$2" "$3" >"$logs/$2.log" 2>&1 || status=$?
  echo "$status" >"$logs/$2.status"
  exit 0
fi

seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=${FUZZ_JOBS:-1}
command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed" >&2; exit 1; }
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DORTEX_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

names=""
for source in fuzz/fuzz_*.cpp; do
  [ -f "$source" ] || continue
  name=$(basename "$source" .cpp)
  if [ -n "${FUZZ_TARGETS:-}" ]; then
    case " $FUZZ_TARGETS " in *" $name "*) ;; *) continue ;; esac
  fi
  names="$names $name"
done
[ -n "$names" ] || { echo "fuzz: no targets" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target $names

status=0
if [ "$jobs" -le 1 ]; then
  for name in $names; do
    if ! run_target "$name" "$seconds"; then
      echo "fuzz: $name failed (see $build/$name-crash-* etc.)" >&2
      status=1
    fi
  done
  exit $status
fi

mkdir -p "$logs"
# shellcheck disable=SC2086
printf '%s\n' $names | xargs -P "$jobs" -I{} sh "$0" --one {} "$seconds"
for name in $names; do
  rc=$(cat "$logs/$name.status" 2>/dev/null || echo 1)
  # libFuzzer ends with "Done N runs in S second(s)".
  execs=$(grep -o 'Done [0-9]* runs' "$logs/$name.log" | tail -1 | tr -cd '0-9')
  found=$(ls "$build/$name"-crash-* "$build/$name"-leak-* "$build/$name"-timeout-* \
             "$build/$name"-oom-* "$build/$name"-slow-unit-* 2>/dev/null | wc -l)
  echo "$name: ${seconds}s, ${execs:-0} inputs, $found findings, status $rc"
  [ "$rc" = 0 ] || status=1
done
exit $status
