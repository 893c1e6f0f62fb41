#!/bin/sh
# Installs what building and testing Ortex needs on a Debian machine.
# Run as root it installs missing packages with apt-get; otherwise it only
# reports what is missing.  Usage: setup.sh [build|test|bench|package]
set -e
want=${1:-build}

# package:command-or-file pairs; a pair is satisfied when the command is on
# PATH or the file exists.
need="cmake:cmake g++:g++ make:make libbz2-dev:/usr/include/bzlib.h"
need="$need liblzma-dev:/usr/include/lzma.h libzstd-dev:/usr/include/zstd.h"
# Nettle: AES, PBKDF2 and HMAC-SHA1 of AES-encrypted members.
need="$need nettle-dev:/usr/include/nettle/pbkdf2.h"
if [ "$want" = test ] || [ "$want" = bench ]; then
  need="$need libgtest-dev:/usr/include/gtest/gtest.h python3:python3 tmux:tmux"
  need="$need 7zip:7zz libarchive-tools:bsdtar zstd:zstd"
  # Locale sources and character maps: the name tests compile real
  # locales from them with localedef.
  need="$need locales:/usr/share/i18n/locales/ja_JP libc-bin:localedef"
  # The manual pages are checked with groff's man macros.
  need="$need groff-base:groff"
  # Zone files: DOS stamps are tested in zones whose rules changed.
  need="$need tzdata:/usr/share/zoneinfo/Europe/Dublin"
fi
if [ "$want" = package ]; then
  # The Debian package's dependencies are read from the program's libraries.
  need="$need dpkg-dev:dpkg-shlibdeps file:file"
fi
if [ "$want" = bench ]; then
  need="$need zlib1g-dev:/usr/include/zlib.h libdeflate-dev:/usr/include/libdeflate.h"
  # lsar and unar: one more peer; gnuplot draws the scaling plots.
  need="$need unar:lsar gnuplot-nox:gnuplot"
fi

missing=""
for pair in $need; do
  pkg=${pair%%:*}
  probe=${pair#*:}
  case $probe in
    /*) [ -e "$probe" ] && continue ;;
    *) command -v "$probe" >/dev/null 2>&1 && continue ;;
  esac
  missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "setup: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
else
  echo "setup: missing packages:$missing (run 'make' as root to install them)" >&2
  exit 1
fi
