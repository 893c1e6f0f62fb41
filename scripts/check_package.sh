#!/bin/sh
# Installs the Debian package made by `make package`, tries it, and removes
# it again, checking that nothing of it stays behind.  Needs root and a
# machine where the package is not installed already.
# Usage: check_package.sh [build-dir]
set -e
build=${1:-build}
deb=$(ls "$build"/ortex_*.deb 2>/dev/null | tail -n 1)
[ -n "$deb" ] || { echo "check_package: no package in $build (run make package)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "check_package: must run as root" >&2; exit 1; }
if dpkg-query -W -f '${db:Status-Status}' ortex 2>/dev/null | grep -qx installed; then
  echo "check_package: ortex is installed already; remove it first" >&2
  exit 1
fi
sample=$(pwd)/docs/sample.zip
fail() { echo "check_package: $*" >&2; dpkg -r ortex >/dev/null 2>&1 || true; exit 1; }

# apt-get installs the dependencies a fresh machine may lack; dpkg alone
# is enough where they are present.
if command -v apt-get >/dev/null 2>&1; then
  apt-get install -y -qq "$(realpath "$deb")" >/dev/null || dpkg -i "$deb"
else
  dpkg -i "$deb"
fi
files=$(dpkg -L ortex)
for want in /usr/bin/ortex /usr/bin/ortview /usr/share/man/man1/ortex.1.gz /usr/share/man/man1/ortview.1.gz; do
  echo "$files" | grep -qx "$want" || fail "$want is not in the package"
done
[ "$(readlink /usr/bin/ortview)" = ortex ] || fail "/usr/bin/ortview is not a link to ortex"
/usr/bin/ortex -v | grep -q "^Ortex " || fail "ortex -v printed no banner"
/usr/bin/ortex -t "$sample" >/dev/null || fail "ortex -t failed on the sample archive"
/usr/bin/ortview "$sample" >/dev/null || fail "ortview failed on the sample archive"
if command -v man >/dev/null 2>&1; then
  man -w ortex >/dev/null && man -w ortview >/dev/null || fail "man does not find the pages"
fi

dpkg -r ortex >/dev/null
for f in $files; do
  case $f in /usr|/usr/bin|/usr/share|/usr/share/man|/usr/share/man/man1) continue ;; esac
  [ -e "$f" ] || [ -L "$f" ] && fail "$f is left after removal"
done
echo "check_package: $deb installs, runs and removes cleanly"
