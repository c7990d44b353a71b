#!/bin/sh
# Builds the Debian package into out/: a release build, installed under /usr, with the runtime
# libraries as its dependencies (read from the executables by dpkg-shlibdeps).
#
#   scripts/package.sh                 build out/mvlmidibreathctrl_<version>_<arch>.deb
#   scripts/package.sh --try-install   then install it on this machine with apt-get, start the
#                                      program under Xvfb for a few seconds, and remove the
#                                      package again (needs root; meant for a throw-away machine)
#
# BUILD_DIR (default build-pkg) and OUT_DIR (default out) change the directories.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-pkg}
out=${OUT_DIR:-$here/out}
try_install=0
for arg in "$@"; do
    case $arg in
    --try-install) try_install=1 ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

command -v dpkg-shlibdeps >/dev/null 2>&1 ||
    { echo "package.sh: dpkg-shlibdeps is missing (Debian package dpkg-dev)" >&2; exit 1; }

# A clean package tree every time, so that no file from an earlier run slips in.
rm -rf "$build/packages"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVL_WERROR=ON \
    -DMVL_BUILD_TESTS=OFF -DMVL_BUILD_BENCHMARKS=OFF -DMVL_BUILD_FUZZERS=OFF -DMVL_SANITIZE= \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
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

[ "$try_install" -eq 1 ] || exit 0

[ "$(id -u)" -eq 0 ] || { echo "package.sh: --try-install needs root" >&2; exit 1; }
package=$(dpkg-deb --field "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "package.sh: $package is installed already; remove it first" >&2
    exit 1
fi
state=$(mktemp -d)
cleanup() {
    dpkg -r "$package" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

# apt-get resolves the dependencies the way a fresh machine would need them.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb"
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
# mvlctl runs without a display, and the package carries its manual page (looked for in the
# package itself: some machines keep manual pages out of what dpkg installs).
env -u DISPLAY mvlctl --help >/dev/null || { echo "package.sh: mvlctl --help failed" >&2; exit 1; }
dpkg-deb --contents "$deb" | grep ' \./usr/share/man/man1/mvlctl\.1\.gz$' >/dev/null ||
    { echo "package.sh: the package has no manual page for mvlctl" >&2; exit 1; }
echo "Installed $package, started MVLMidiBreathCtrl under Xvfb, removing it again"
dpkg -r "$package"
