#!/bin/sh
# Decryption benchmark: the inflate corpus (bench/make_corpus.py, about
# 300 MB, deflate level 6) and its encrypted twin (bench/crypt_copy: the
# same compressed data behind the traditional encryption), tested side by
# side in rounds: `ortex -t -P` on the twin against `ortex -t` on the
# original, `7zz t -p` and `bsdtar -xOf --passphrase` on the twin.  First
# the speed of the decryption alone, in memory.
# Usage: bench_crypt.sh [BUILD_DIR] [CORPUS.zip] [ROUNDS]
set -e
build=${1:-build}
corpus=${2:-$build/bench-corpus.zip}
rounds=${3:-7}
here=$(dirname "$0")
password=bench-password
twin="${corpus%.zip}-crypt.zip"
[ -f "$corpus" ] || python3 "$here/make_corpus.py" "$corpus"
[ -f "$twin" ] && [ "$twin" -nt "$corpus" ] || "$build/bench/crypt_copy" "$corpus" "$twin" "$password"
"$build/bench/crypt_copy" --speed 64

echo "whole-archive test, wall time:"
set -- "ortex -tq -P (encrypted)=$build/ortex -tq -P $password '$twin'" \
       "ortex -tq (plain)=$build/ortex -tq '$corpus'"
command -v 7zz >/dev/null && set -- "$@" "7zz t -p (encrypted)=7zz t -p$password '$twin'"
command -v bsdtar >/dev/null && \
  set -- "$@" "bsdtar -xOf --passphrase (encrypted)=bsdtar -xOf '$twin' --passphrase $password"
python3 "$here/side_by_side.py" "$rounds" "$@"
