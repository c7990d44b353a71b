#!/bin/sh
# Runs in the VM as its first process on the overlay root: mounts what a Linux system has, makes
# the kernel package's modules the system's, runs the command from the exchange folder with its
# output on the console, leaves its exit status there and powers off.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
# The VM gets a /tmp and a /run of its own (the host's hold its sockets and locks). The host's
# are kept in view first: what the command needs of them (a checkout under /tmp, its build, the
# kernel's cache) is put back below.
host=/mnt/mvl-host
mkdir -p "$host/tmp" "$host/run"
mount --bind /tmp "$host/tmp"
mount --bind /run "$host/run"
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/xchg
mount -t 9p -o trans=virtio,version=9p2000.L xchg /run/xchg
while IFS= read -r path; do
    case $path in
    /tmp/* | /run/*)
        [ -d "$host$path" ] || continue
        mkdir -p "$path" && mount --bind "$host$path" "$path"
        ;;
    esac
done < /run/xchg/keep
hostname mvl-vm
# The last moments, while the root over 9p goes away, run from memory.
cp /bin/busybox /run/busybox
# The console takes the command's output; the kernel's own messages only when asked for.
grep -q 'mvl.log=1' /proc/cmdline || echo 1 > /proc/sys/kernel/printk
modules=$(sed -n "s/^export MVL_VM_MODULES='\(.*\)'$/\1/p" /run/xchg/command)
mkdir -p /lib/modules
mount --bind "$modules" /lib/modules
modprobe configfs && mount -t configfs configfs /sys/kernel/config
cut -d' ' -f1 /proc/uptime > /run/xchg/boot-seconds
ip link set lo up 2>/dev/null || true
status=0
sh /run/xchg/command < /dev/null > /dev/ttyS0 2>&1 || status=$?
echo "$status" > /run/xchg/status
sync
umount /run/xchg
echo o > /proc/sysrq-trigger
exec /run/busybox sleep 60
