#!/bin/sh
# Start-up to the first shown window, and the program's peak memory, over a few runs on a
# private virtual display with an empty configuration and no MIDI system.
#
#   scripts/startup-bench.sh [RUNS]        (uses build/app/MVLMidiBreathCtrl; default 5 runs)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
program=${PROGRAM:-$here/build/app/MVLMidiBreathCtrl}
runs=${1:-5}
[ -x "$program" ] || { echo "startup-bench.sh: build the program first ($program)" >&2; exit 1; }
if [ -z "${MVL_STARTUP_BENCH_INNER:-}" ]; then
    MVL_STARTUP_BENCH_INNER=1 exec xvfb-run -a "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run NO_AT_BRIDGE=1
i=1
while [ "$i" -le "$runs" ]; do
    rm -rf "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$scratch/rss" "$program" >/dev/null 2>&1 &
    until xwininfo -root -tree 2>/dev/null | grep -q '"Morvaline MIDI Breath Controller"'; do
        sleep 0.005
    done
    end=$(date +%s%N)
    sleep 1 # let it settle, so that the peak includes the first upload and render
    pkill -TERM -f "^$program" || true
    wait || true
    echo "run $i: $(((end - start) / 1000000)) ms to the window, peak RSS $(tail -n 1 "$scratch/rss") KiB"
    i=$((i + 1))
done
