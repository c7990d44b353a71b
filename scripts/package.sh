#!/bin/sh
# Builds the Debian package into out/: a release build, installed under /usr, with the runtime
# libraries as its dependencies (read from the executables by dpkg-shlibdeps), and checks it with
# lintian, Debian's package checker: any error or warning fails the build.
#
#   scripts/package.sh                 build out/mvlmidibreathctrl_<version>_<arch>.deb
#   scripts/package.sh --try-install   then install it on this machine with apt-get, start the
#                                      program under Xvfb for a few seconds, and remove the
#                                      package again (needs root; meant for a throw-away machine)
#   scripts/package.sh --try-install --root DIR
#                                      the same inside the Debian root DIR, e.g. a fresh one
#                                      made by `mmdebstrap --variant=minbase bookworm DIR`
#   scripts/package.sh --try-install --fresh-root
#                                      the same inside a fresh Debian 12 root that it makes with
#                                      mmdebstrap (network needed) and deletes afterwards
#
# The removal is checked as well: the package is removed and then purged, each time its
# maintainer script reloads udev's rules (inside a root, a stand-in for udevadm records it), and
# after the purge nothing of the package is left: no file, no folder only it used, nothing that
# dpkg keeps about it.
#
# BUILD_DIR (default build-pkg) and OUT_DIR (default out) change the directories.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-pkg}
out=${OUT_DIR:-$here/out}
try_install=0
root=""
fresh_root=0
installed_test=""
while [ $# -gt 0 ]; do
    case $1 in
    --try-install) try_install=1 ;;
    --root)
        [ $# -ge 2 ] || { echo "package.sh: --root needs a directory" >&2; exit 2; }
        root=$2
        shift ;;
    # Inside the root: only the installation, start and removal of the package given.
    --installed-test)
        [ $# -ge 2 ] || { echo "package.sh: --installed-test needs a package" >&2; exit 2; }
        installed_test=$2
        shift ;;
    --fresh-root) fresh_root=1 ;;
    -h | --help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ -z "$root" ] && [ "$fresh_root" -eq 0 ] || [ "$try_install" -eq 1 ] ||
    { echo "package.sh: --root and --fresh-root go with --try-install" >&2; exit 2; }
[ -z "$root" ] || [ "$fresh_root" -eq 0 ] ||
    { echo "package.sh: --root or --fresh-root, not both" >&2; exit 2; }

# What of the package DEB (package PACKAGE) is still on this system, one path a line: its files
# and links, and its folders that no installed package uses.
left_of() {
    deb=$1
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | while read -r path; do
        [ -n "$path" ] || continue
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            dpkg-query -S "$path" >/dev/null 2>&1 || echo "$path"
        elif [ -e "$path" ] || [ -L "$path" ]; then
            echo "$path"
        fi
    done
}

# How many times the maintainer scripts reloaded udev's rules, by the stand-in's record.
reloads() {
    if [ -f "$1" ]; then grep -c "^control --reload-rules" "$1" || true; else echo 0; fi
}

# Installs the package DEB with apt-get, checks that its programs find their libraries and that
# the window program starts and keeps running, and removes and purges it again, checking that
# each step reloads udev's rules (STANDIN_UDEVADM: record it with a stand-in) and that nothing
# is left.
try_install() {
    deb=$1
    [ "$(id -u)" -eq 0 ] || { echo "package.sh: --try-install needs root" >&2; exit 1; }
    package=$(dpkg-deb --field "$deb" Package)
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        echo "package.sh: $package is installed already; remove it first" >&2
        exit 1
    fi
    state=$(mktemp -d)
    made_run_udev=0
    cleanup() {
        dpkg -P "$package" >/dev/null 2>&1 || true
        [ "$made_run_udev" -eq 0 ] || rmdir /run/udev 2>/dev/null || true
        rm -rf "$state"
    }
    trap cleanup EXIT INT TERM
    # Inside a root no udev runs: a stand-in, first on the PATH the maintainer scripts get, records
    # what they ask of it, and /run/udev says that udev is there.
    record=$state/udevadm.log
    if [ "${STANDIN_UDEVADM:-0}" -eq 1 ]; then
        mkdir -p "$state/bin"
        printf '#!/bin/sh\necho "$*" >>%s\n' "$record" >"$state/bin/udevadm"
        chmod 755 "$state/bin/udevadm"
        PATH=$state/bin:$PATH
        export PATH
        [ -d /run/udev ] || { mkdir -p /run/udev && made_run_udev=1; }
    fi

    # apt-get resolves the dependencies the way a fresh machine would need them. Xvfb is the
    # check's own need, not the package's.
    tools=""
    command -v xvfb-run >/dev/null 2>&1 || tools="xvfb xauth"
    [ -z "$tools" ] || DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086 # the tools are words
    # apt gives dpkg a PATH of its own unless told: the stand-in must come first on it.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o "DPkg::Path=$PATH" "$deb" $tools
    for program in MVLMidiBreathCtrl mvlctl mvl-virtual-controller; do
        path=$(command -v "$program") || { echo "package.sh: $program is not on the PATH" >&2; exit 1; }
        if ldd "$path" | grep -q "not found"; then
            ldd "$path" | grep "not found" >&2
            echo "package.sh: $program misses libraries" >&2
            exit 1
        fi
    done

    # The program must still be running when it is stopped: an early exit is a failed start.
    mkdir -p "$state/home" "$state/config"
    status=0
    HOME=$state/home XDG_CONFIG_HOME=$state/config \
        timeout 8 xvfb-run -a MVLMidiBreathCtrl >"$state/run.log" 2>&1 || status=$?
    if [ "$status" -ne 124 ]; then
        cat "$state/run.log" >&2
        echo "package.sh: MVLMidiBreathCtrl ended by itself (status $status) instead of running" >&2
        exit 1
    fi
    # mvlctl runs without a display, and the package carries each program's manual page and its
    # copyright and changelog (looked for in the package itself: some machines keep manual pages
    # and documentation out of what dpkg installs).
    env -u DISPLAY mvlctl --help >/dev/null || { echo "package.sh: mvlctl --help failed" >&2; exit 1; }
    for file in man/man1/MVLMidiBreathCtrl.1.gz man/man1/mvlctl.1.gz \
        man/man1/mvl-virtual-controller.1.gz doc/mvlmidibreathctrl/copyright \
        doc/mvlmidibreathctrl/changelog.gz; do
        dpkg-deb --contents "$deb" | grep " \./usr/share/$file\$" >/dev/null ||
            { echo "package.sh: the package has no /usr/share/$file" >&2; exit 1; }
    done
    echo "Installed $package, started MVLMidiBreathCtrl under Xvfb, removing and purging it again"
    installed=$(reloads "$record")
    [ "${STANDIN_UDEVADM:-0}" -eq 0 ] || [ "$installed" -ge 1 ] ||
        { echo "package.sh: the installation did not reload udev's rules" >&2; exit 1; }

    dpkg -r "$package"
    left=$(left_of "$deb")
    [ -z "$left" ] || { printf 'package.sh: left after the removal:\n%s\n' "$left" >&2; exit 1; }
    [ "${STANDIN_UDEVADM:-0}" -eq 0 ] || [ "$(reloads "$record")" -eq $((installed + 1)) ] ||
        { echo "package.sh: the removal did not reload udev's rules" >&2; exit 1; }

    dpkg -P "$package"
    left=$(left_of "$deb")
    # dpkg keeps nothing of a purged package: no status, no maintainer scripts, no file lists.
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
    case $status in "" | "un "*) ;; *) left="$left
dpkg status: $status" ;; esac
    for info in /var/lib/dpkg/info/"$package".* /var/lib/dpkg/info/"$package":*; do
        [ ! -e "$info" ] || left="$left
$info"
    done
    left=$(printf '%s' "$left" | sed '/^$/d')
    [ -z "$left" ] || { printf 'package.sh: left after the purge:\n%s\n' "$left" >&2; exit 1; }
    [ "${STANDIN_UDEVADM:-0}" -eq 0 ] || [ "$(reloads "$record")" -eq $((installed + 2)) ] ||
        { echo "package.sh: the purge did not reload udev's rules" >&2; exit 1; }
    echo "Removed and purged $package: nothing of it is left"
}

if [ -n "$installed_test" ]; then
    STANDIN_UDEVADM=1 try_install "$installed_test"
    exit 0
fi

command -v dpkg-shlibdeps >/dev/null 2>&1 ||
    { echo "package.sh: dpkg-shlibdeps is missing (Debian package dpkg-dev)" >&2; exit 1; }
command -v lintian >/dev/null 2>&1 ||
    { echo "package.sh: lintian is missing (Debian package lintian; scripts/install-deps.sh)" >&2; exit 1; }

# The package's files get the modes the staged tree has: folders 0755 and files 0644 whatever the
# caller's umask.
umask 022

# A clean package tree every time, so that no file from an earlier run slips in.
rm -rf "$build/packages"
# Compiled and linked with the hardening Debian gives its own packages (fortified C library calls,
# stack protector, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVL_WERROR=ON \
    -DMVL_BUILD_TESTS=OFF -DMVL_BUILD_BENCHMARKS=OFF -DMVL_BUILD_FUZZERS=OFF -DMVL_SANITIZE= \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)

set -- "$build"/packages/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "package.sh: expected one .deb in $build/packages" >&2
    exit 1
fi
mkdir -p "$out"
cp "$1" "$out/"
deb=$out/$(basename "$1")
echo "Built $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Suggests

# Debian's own checks. Information and pedantic notes are shown but do not fail the build.
echo "lintian $deb:"
lintian --fail-on error,warning --display-info "$deb" ||
    { echo "package.sh: lintian finds errors or warnings in $deb" >&2; exit 1; }
echo "lintian: no errors or warnings"

[ "$try_install" -eq 1 ] || exit 0

if [ -z "$root" ] && [ "$fresh_root" -eq 0 ]; then
    try_install "$deb"
    exit 0
fi

# In the root: this script and the package copied in, the kernel's file systems mounted for
# apt-get and Xvfb while it runs.
[ "$(id -u)" -eq 0 ] || { echo "package.sh: --try-install needs root" >&2; exit 1; }
if [ "$fresh_root" -eq 1 ]; then
    command -v mmdebstrap >/dev/null 2>&1 ||
        { echo "package.sh: mmdebstrap is missing (Debian package mmdebstrap)" >&2; exit 1; }
    root=$(mktemp -d "${TMPDIR:-/var/tmp}/mvl-root.XXXXXX")
    echo "Making a fresh Debian 12 root in $root"
    mmdebstrap --quiet --variant=minbase bookworm "$root" ||
        { rm -rf "$root"; echo "package.sh: mmdebstrap could not make a root" >&2; exit 1; }
fi
[ -x "$root/bin/sh" ] && [ -f "$root/etc/debian_version" ] ||
    { echo "package.sh: $root is not a Debian root" >&2; exit 1; }
inside=/tmp/mvl-try-install
mkdir -p "$root$inside"
cp "$0" "$deb" "$root$inside/"
mounted=""
unmount() {
    for point in $mounted; do umount -l "$point" 2>/dev/null || true; done
    rm -rf "${root:?}$inside"
    # A fresh root goes once nothing is mounted in it any more.
    if [ "$fresh_root" -eq 1 ] && ! grep -q " $root/" /proc/mounts; then
        rm -rf "$root"
    fi
}
trap unmount EXIT INT TERM
for point in proc sys dev dev/pts; do
    mkdir -p "$root/$point"
    case $point in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$point" "$root/$point" ;;
    esac
    mounted="$root/$point $mounted"
done
chroot "$root" /bin/sh "$inside/package.sh" --installed-test "$inside/$(basename "$deb")"
echo "Tried in $root"
