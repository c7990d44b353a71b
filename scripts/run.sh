#!/bin/sh
# Sets up, builds and starts the program.
#
#   scripts/run.sh                       the program alone
#   scripts/run.sh --virtual-controller  the program with the virtual controller beside it, on a
#                                        private JACK server when no MIDI system runs
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
with_controller=0
for arg in "$@"; do
    case $arg in
        --virtual-controller) with_controller=1 ;;
        -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

"$here/scripts/install-deps.sh"
BUILD_DIR=$build "$here/scripts/build.sh" -DMVL_BUILD_TESTS=OFF -DMVL_BUILD_BENCHMARKS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: built $build/app/MVLMidiBreathCtrl, but there is no display to show it on"
    echo "        (neither DISPLAY nor WAYLAND_DISPLAY is set). Run it from a desktop session, or"
    echo "        under a virtual display: xvfb-run -a scripts/run.sh"
    exit 1
fi

state=$(mktemp -d)
cleanup() {
    [ -n "${vc_pid:-}" ] && kill "$vc_pid" 2>/dev/null || true
    [ -f "$state/jackd.pid" ] && "$here/scripts/jack-server.sh" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

if [ "$with_controller" -eq 1 ]; then
    if [ ! -e /dev/snd/seq ] && ! { command -v jack_lsp >/dev/null && jack_lsp >/dev/null 2>&1; }; then
        JACK_DEFAULT_SERVER=$("$here/scripts/jack-server.sh" start "$state")
        export JACK_DEFAULT_SERVER
        echo "Started a private JACK server: $JACK_DEFAULT_SERVER"
    fi
    "$build/tools/virtual-controller/mvl-virtual-controller" --sweep >/dev/null &
    vc_pid=$!
    sleep 1
fi

"$build/app/MVLMidiBreathCtrl" || status=$?
exit "${status:-0}"
