#!/bin/sh
# Takes the picture of the main window that the README shows. scripts/screenshots.sh makes it,
# with the user guide's other pictures; this takes that one alone.
#
#   scripts/screenshot.sh [output.png]     default: docs/images/main-window.png
#
# BUILD_DIR picks the build directory (default: build), as for screenshots.sh.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/images/main-window.png}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

OUT_DIR=$scratch "$here/scripts/screenshots.sh" main-window >/dev/null
mkdir -p "$(dirname "$out")"
cp "$scratch/main-window.png" "$out"
echo "$out"
