#!/bin/sh
# Shows the program at work on the sample archive shipped in docs/.
build=${1:-build}
set -x
"$build/ortex" -v
