#!/bin/sh
# Runs one command as root in a small VM on Debian 12's own kernel, which has what this machine's
# kernel lacks: USB gadgets on a virtual host controller (dummy_hcd), snd-usb-audio, the ALSA
# sequencer and hidraw. The VM sees this machine's root read-only through 9p with a tmpfs overlay,
# so the built tree and every installed tool are there as they are here; writes vanish with it.
#
#   scripts/vm/run.sh [--timeout SECONDS] [--memory MB] COMMAND [ARG]...
#
# The command runs in the current directory with PATH, HOME=/root and the variables named in
# MVL_VM_PASS (space-separated). Its output is this script's output and its exit status this
# script's exit status; 124 when the VM did not finish within the time-out, 125 when the VM
# could not be had at all (no qemu, no kernel package). The kernel package is fetched by
# scripts/install-deps.sh into the folder scripts/vm/cache-dir.sh names, never installed; a run
# that finds none there fetches it itself when the network allows.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

timeout=300
memory=1024
while [ $# -gt 0 ]; do
    case $1 in
    --timeout) timeout=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--timeout S] [--memory MB] COMMAND [ARG]..." >&2; exit 2; }

die() {
    echo "vm: $*" >&2
    exit 125
}

command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs it)"
# The initramfs has no libraries: only busybox-static's busybox will do.
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || die "busybox-static is not installed"
command -v cpio >/dev/null || die "cpio is not installed"
command -v depmod >/dev/null || PATH=$PATH:/sbin:/usr/sbin
command -v depmod >/dev/null || die "kmod is not installed"

cache=$("$here/cache-dir.sh")
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The kernel: Debian's linux-image-amd64 names the versioned package that holds it. VMs started
# side by side (ctest -j) take turns at fetching and building it.
exec 9>"$cache/.lock"
flock 9
"$here/fetch-kernel.sh" "$cache" >&2 || die "no kernel package in $cache, and it cannot be fetched now (scripts/install-deps.sh fetches it)"
kver=$(cat "$cache/kernel-version")
kroot=$cache/root
initrd=$cache/initrd-$kver.cpio.gz
if [ ! -s "$initrd" ] || [ "$here/initramfs-init" -nt "$initrd" ] ||
    [ "$here/make-initramfs.sh" -nt "$initrd" ]; then
    "$here/make-initramfs.sh" "$kroot" "$kver" "$busybox" "$initrd" >&2 ||
        die "cannot build the initramfs"
fi
flock -u 9
exec 9>&-

# The exchange folder: the command in, its status out.
xchg=$(mktemp -d "${TMPDIR:-/tmp}/mvl-vm.XXXXXX")
trap '[ "${MVL_VM_KEEP:-0}" = 1 ] || rm -rf "$xchg"' EXIT INT TERM
{
    echo "export PATH='/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'"
    echo "export HOME=/root"
    echo "export MVL_VM_MODULES='$kroot/lib/modules'"
    for name in ${MVL_VM_PASS:-}; do
        eval "value=\${$name-}"
        printf "export %s='%s'\n" "$name" "$(printf %s "$value" | sed "s/'/'\\\\''/g")"
    done
    printf "cd '%s' || exit 1\n" "$(pwd | sed "s/'/'\\\\''/g")"
    printf 'exec'
    for arg in "$@"; do
        printf " '%s'" "$(printf %s "$arg" | sed "s/'/'\\\\''/g")"
    done
    echo
} > "$xchg/command"
# The host's folders the command works in: the guest keeps them in view where its own /tmp and
# /run would hide them.
{
    pwd
    echo "$kroot"
    for name in ${MVL_VM_PASS:-}; do
        eval "value=\${$name-}"
        case $value in /*) printf '%s\n' "$value" ;; esac
    done
} > "$xchg/keep"

start=$(date +%s.%N)
status=0
timeout --kill-after=10 "$timeout" qemu-system-x86_64 -accel tcg -cpu max -smp 1 -m "$memory" \
    -display none -no-reboot -nodefaults -monitor none -serial "file:$xchg/console" \
    -kernel "$kroot/boot/vmlinuz-$kver" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 mvl.guest=$here/guest.sh mvl.log=${MVL_VM_KERNEL_LOG:-0}" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$xchg,mount_tag=xchg,security_model=none" \
    </dev/null || status=$?
end=$(date +%s.%N)
# The command's output, without the console's carriage returns and the power-off notice.
[ -f "$xchg/console" ] && sed -e '/\] sysrq: Power Off/d' -e '/\] reboot: Power down/d' -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\r$//' "$xchg/console"
[ "${MVL_VM_TIMES:-0}" = 1 ] && echo "vm: $(awk "BEGIN { printf \"%.1f\", $end - $start }") s in all" >&2
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "vm: no answer within $timeout s" >&2
    exit 124
fi
[ -s "$xchg/status" ] || die "the VM stopped without running the command (qemu status $status)"
[ -s "$xchg/boot-seconds" ] && [ "${MVL_VM_TIMES:-0}" = 1 ] &&
    echo "vm: boot to command $(cat "$xchg/boot-seconds") s (guest clock)" >&2
exit "$(cat "$xchg/status")"
