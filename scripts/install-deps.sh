#!/bin/sh
# Installs the Debian 12 packages the program, its tests and its tools need, when missing.
# Uses sudo when not run as root.
set -eu

PACKAGES="build-essential cmake pkg-config
libwxgtk3.2-dev libgtk-3-dev librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2 libhidapi-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth imagemagick
at-spi2-core python3-pyatspi dbus-x11
clang libclang-rt-14-dev
desktop-file-utils appstream"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    command -v sudo >/dev/null 2>&1 || { echo "install-deps.sh: run as root or install sudo" >&2; exit 1; }
    SUDO="sudo"
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
