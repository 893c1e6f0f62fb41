#!/bin/sh
# AES benchmark.  Two archives are made once (and kept in BUILD_DIR):
#   - the inflate corpus (bench/make_corpus.py, about 300 MB in some 9,000
#     members) zipped again by 7zz with deflate and AES-256;
#   - one member of 256 MB (the corpus files end to end) zipped by 7zz with
#     deflate, once plain and once with AES-256: the same compressed data.
# Then, side by side in rounds: `ortex -t -P` on the AES corpus against
# `7zz t -p` and `bsdtar -xOf --passphrase` on it, and `ortex -t -P` on the
# AES member against `ortex -t` on the plain one (what AES adds).  The key
# derivation (PBKDF2, 1,000 rounds) costs every tool the same per member.
# Usage: bench_aes.sh [BUILD_DIR] [CORPUS.zip] [ROUNDS]
set -e
build=${1:-build}
corpus=${2:-$build/bench-corpus.zip}
rounds=${3:-5}
here=$(dirname "$0")
password=bench-password
aes_corpus="${corpus%.zip}-aes256.zip"
big_plain="$build/bench-aes-member-plain.zip"
big_aes="$build/bench-aes-member-aes256.zip"
[ -f "$corpus" ] || python3 "$here/make_corpus.py" "$corpus"

if [ ! -f "$aes_corpus" ] || [ ! -f "$big_aes" ] || [ "$corpus" -nt "$aes_corpus" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/ortex-bench-aes.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$build/ortex" -qq "$corpus" -d "$work/files"
  rm -f "$aes_corpus" "$big_plain" "$big_aes"
  (cd "$work/files" && 7zz a -tzip -mem=AES256 -p"$password" -mmt=4 -r "$(realpath -m "$OLDPWD/$aes_corpus")" . >/dev/null)
  # One member of 256 MB: the corpus files end to end.
  python3 - "$work/files" "$work/big.bin" <<'EOF'
import os, sys
limit = 256 << 20
with open(sys.argv[2], "wb") as out:
    written = 0
    for root, dirs, files in os.walk(sys.argv[1]):
        dirs.sort()
        for name in sorted(files):
            with open(os.path.join(root, name), "rb") as f:
                data = f.read(limit - written)
            out.write(data)
            written += len(data)
            if written >= limit:
                sys.exit(0)
EOF
  (cd "$work" && 7zz a -tzip -mmt=4 "$(realpath -m "$OLDPWD/$big_plain")" big.bin >/dev/null &&
   7zz a -tzip -mem=AES256 -p"$password" -mmt=4 "$(realpath -m "$OLDPWD/$big_aes")" big.bin >/dev/null)
  rm -rf "$work"
  trap - EXIT
fi

echo "AES-256 corpus ($(ls -l "$aes_corpus" | awk '{print $5}') bytes), whole-archive test, wall time:"
set -- "ortex -tq -P=$build/ortex -tq -P $password '$aes_corpus'"
command -v 7zz >/dev/null && set -- "$@" "7zz t -p=7zz t -p$password '$aes_corpus'"
command -v bsdtar >/dev/null && \
  set -- "$@" "bsdtar -xOf --passphrase=bsdtar -xOf '$aes_corpus' --passphrase $password"
python3 "$here/side_by_side.py" "$rounds" "$@"

echo "one member of 256 MB, AES-256 against the same member unencrypted:"
python3 "$here/side_by_side.py" "$rounds" \
  "ortex -tq -P (AES-256)=$build/ortex -tq -P $password '$big_aes'" \
  "ortex -tq (plain)=$build/ortex -tq '$big_plain'"
