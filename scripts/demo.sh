#!/bin/sh
# Shows the program at work on the sample archive docs/sample.zip
# (made by scripts/make_sample.py).
build=${1:-build}
sample=docs/sample.zip
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() { echo "\$ $*"; "$@"; echo; }
run "$build/ortex" -l "$sample"
run "$build/ortex" -v "$sample"
run "$build/ortex" -t "$sample"
run "$build/ortex" -d "$out" "$sample"
run "$build/ortex" -p "$sample" sample/README.txt
exit 0
