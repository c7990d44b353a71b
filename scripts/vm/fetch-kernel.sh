#!/bin/sh
# Fetches Debian's current kernel package (linux-image-amd64 and the versioned package it depends
# on) into CACHE and unpacks it there, once; never installs it. Writes CACHE/kernel-version.
#   fetch-kernel.sh [CACHE]      (default: the folder scripts/vm/cache-dir.sh names)
# Package lists are refreshed with $SUDO apt-get update when the download needs it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-$("$here/cache-dir.sh")}
SUDO=${SUDO:-}
mkdir -p "$cache"
cd "$cache"
exec 8>.fetch-lock
flock 8
[ -s kernel-version ] && [ -d "root/lib/modules/$(cat kernel-version)" ] &&
    [ -f "root/boot/vmlinuz-$(cat kernel-version)" ] && exit 0
rm -f ./*.deb
# apt-get download runs as the _apt user where it can; a folder it cannot write is only a warning.
apt-get download linux-image-amd64 >/dev/null 2>&1 || {
    $SUDO apt-get update -qq && apt-get download linux-image-amd64
} >/dev/null
meta=$(ls linux-image-amd64_*.deb | tail -n 1)
image=$(dpkg-deb -f "$meta" Depends | tr ',' '\n' | sed -n 's/^ *\(linux-image-[0-9][^ ]*\).*/\1/p' | head -n 1)
[ -n "$image" ] || { echo "no kernel named in $meta" >&2; exit 1; }
apt-get download "$image" >/dev/null 2>&1 || {
    $SUDO apt-get update -qq && apt-get download "$image"
} >/dev/null
deb=$(ls "$image"_*.deb | tail -n 1)
rm -rf root kernel-version
mkdir root
dpkg-deb -x "$deb" root
kver=$(ls root/lib/modules | head -n 1)
[ -f "root/boot/vmlinuz-$kver" ] || { echo "no kernel in $deb" >&2; exit 1; }
PATH=$PATH:/sbin:/usr/sbin depmod -b "$cache/root" "$kver"
# The unpacked tree is what the VM uses; the packages would only take room.
rm -f ./*.deb
echo "$kver" > kernel-version
