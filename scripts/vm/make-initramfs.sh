#!/bin/sh
# Builds the VM's initramfs: a static busybox, the modules that mount this machine's root over 9p
# with a tmpfs overlay, and initramfs-init.
#   make-initramfs.sh KERNEL_ROOT KERNEL_VERSION BUSYBOX OUTPUT
set -eu
kroot=$1 kver=$2 busybox=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
PATH=$PATH:/sbin:/usr/sbin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/modules" "$work/dev" "$work/proc" "$work/sys" "$work/lower" \
    "$work/upper" "$work/newroot"
cp "$busybox" "$work/bin/busybox"
ln -s busybox "$work/bin/sh"
# The order modprobe gives is the order to load them in.
for module in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe -d "$kroot" -S "$kver" --show-depends "$module" | sed -n 's/^insmod \([^ ]*\).*/\1/p'
done | awk '!seen[$0]++' | while read -r path; do
    cp "$path" "$work/modules/"
    basename "$path" >> "$work/modules/order"
done
cp "$here/initramfs-init" "$work/init"
chmod +x "$work/init"
(cd "$work" && find . | cpio -o -H newc --quiet) | gzip -1 > "$out.tmp"
mv "$out.tmp" "$out"
