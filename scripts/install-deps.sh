#!/bin/sh
# Installs the Debian 12 packages the program, its tests and its tools need, when missing.
# Uses sudo when not run as root.
#
# Every command a script or test runs comes from a package listed here; packages that are only
# recommended by another (and so skipped by --no-install-recommends) are listed themselves:
#   x11-utils                    xwininfo, xprop (the single-instance tests, the screenshots)
#   libmagickcore-6.q16-6-extra  ImageMagick's SVG reader (the scalable icon's install check)
#   llvm                         llvm-symbolizer (sanitizer reports with function names, which
#                                the suppression files match)
#   groff-base, man-db,          groff, man and col (the checks of the installed manual pages)
#   bsdextrautils
#   lintian                      Debian's package checker, run on the package scripts/package.sh
#                                builds
#   mmdebstrap                   the fresh Debian 12 root in which scripts/package.sh --fresh-root
#                                installs, removes and purges the package
#   qemu-system-x86, busybox-    the kernel tier's VM (scripts/vm/): qemu, the initramfs's shell,
#   static, cpio, kmod           its archive, and modprobe/depmod for Debian's kernel modules
#   udev, acl, systemd           systemd-udevd, udevadm and setfacl: the kernel tier applies the
#                                installed udev rule in the VM and gives a user access as a
#                                login manager does; systemd's own rules (70-uaccess.rules) tag
#                                the sound and sequencer nodes, as on a desktop
#   openbox, xdotool             the window-manager tests: a real window manager on the test's
#                                own display, and real keys sent to the window under it
#   sway, grim                   the Wayland tests: a headless compositor (run as an unprivileged
#                                user, as sway refuses root), its swaymsg, and screenshots of it
#   libwayland-bin, wayland-     wayland-scanner and the xdg-activation protocol, for the Wayland
#   protocols                    tests' launcher that asks the compositor for a token
#   librsvg2-common              GTK's SVG image loader, which a desktop has with GTK: without it
#                                the theme's symbolic icons (a dialog's check box) cannot be drawn
#                                and GTK warns, which the window-manager tests count
#
# Then it fetches Debian's kernel package for that VM into a cache folder (scripts/vm/cache-dir.sh:
# MVL_VM_CACHE, else ~/.cache/mvlmidibreathctrl/vm), unpacked, never installed, so that the tests
# need no network afterwards. Once there, it is not fetched again.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES="build-essential cmake pkg-config
libwxgtk3.2-dev libgtk-3-dev librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2 libhidapi-dev
libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
xvfb xauth x11-utils imagemagick libmagickcore-6.q16-6-extra
python3 at-spi2-core python3-pyatspi dbus-x11
clang libclang-rt-14-dev llvm
desktop-file-utils appstream groff-base man-db bsdextrautils lintian mmdebstrap
qemu-system-x86 busybox-static cpio kmod udev acl systemd
openbox xdotool sway grim libwayland-dev libwayland-bin wayland-protocols librsvg2-common"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    SUDO="false"
fi
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    [ "$SUDO" != false ] || { echo "install-deps.sh: run as root or install sudo" >&2; exit 1; }
    # sudo drops DEBIAN_FRONTEND from the environment: pass it through env, or jackd2's realtime
    # question stops the installation.
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

cache=$("$here/scripts/vm/cache-dir.sh")
if [ ! -s "$cache/kernel-version" ]; then
    echo "Fetching Debian's kernel package for the kernel tier into $cache"
fi
# Without it the program still builds and runs; the kernel tier then fails, naming the cause.
SUDO=$SUDO "$here/scripts/vm/fetch-kernel.sh" "$cache" ||
    echo "install-deps.sh: cannot fetch Debian's kernel package (linux-image-amd64) into $cache; the kernel tier's tests will fail until it is there" >&2
