#!/bin/sh
# Start-up and idle figures of the program beside their floor, measured in the same run:
#   - start to the window mapped on the display (the clock starts when the process is started);
#   - wake-ups per second while idle with monitor mode off (context switches of all threads,
#     counted over IDLE seconds once the program has settled);
#   - peak resident memory.
# The floor is bench/StartupFloor.cpp: the same application and window on a MIDI system that
# creates no client. Program and floor alternate, each run with an empty configuration, all runs
# on one private virtual display. The MIDI system is whatever the environment offers: with
# JACK_DEFAULT_SERVER naming a running server (scripts/bench.sh starts one), that server.
#
#   scripts/startup-bench.sh [RUNS]     (default 5 runs of each; BUILD_DIR defaults to build-bench)
#
# MVL_STARTUP_CONFIG, when set, holds configuration lines ("key=value", one a line) that every run
# starts with in place of the empty configuration, e.g. "Show History Of Readings=1".
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
program=${PROGRAM:-$build/app/MVLMidiBreathCtrl}
floor=${FLOOR:-$build/bench/mvl_startup_floor}
runs=${1:-5}
idle=${IDLE_SECONDS:-5}
settle=${SETTLE_SECONDS:-4} # past the start-up upload and the release of its client
for binary in "$program" "$floor"; do
    [ -x "$binary" ] || { echo "startup-bench.sh: build $binary first (scripts/bench.sh does)" >&2; exit 1; }
done
if [ -z "${MVL_STARTUP_BENCH_INNER:-}" ]; then
    MVL_STARTUP_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

title="Morvaline MIDI Breath Controller"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run NO_AT_BRIDGE=1

mapped() {
    xwininfo -name "$title" 2>/dev/null | grep -q "Map State: IsViewable"
}

# Context switches, voluntary and not, of every thread of process $1.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'
}

# One run of binary $1: prints "<ms to mapped> <wake-ups per second> <peak RSS KiB>".
run() {
    rm -rf "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    if [ -n "${MVL_STARTUP_CONFIG:-}" ]; then
        printf '%s\n' "$MVL_STARTUP_CONFIG" >"$XDG_CONFIG_HOME/MVLMidiBreathCtrl.conf"
    fi
    start=$(date +%s%N)
    "$1" >/dev/null 2>&1 &
    pid=$!
    deadline=$((start + 20000000000))
    until mapped; do
        if [ "$(date +%s%N)" -gt "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "startup-bench.sh: $1 showed no window" >&2
            kill -TERM "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.002
    done
    end=$(date +%s%N)
    sleep "$settle"
    s0=$(switches "$pid")
    sleep "$idle"
    s1=$(switches "$pid")
    rss=$(awk '/VmHWM/ { print $2 }' /proc/"$pid"/status)
    kill -TERM "$pid"
    wait "$pid" || true
    echo "$(((end - start) / 1000000)) $(((s1 - s0) / idle)) $rss"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

: >"$scratch/program" && : >"$scratch/floor"
i=1
while [ "$i" -le "$runs" ]; do
    # A run whose window never came is reported and left out of the medians.
    p=$(run "$program") || p=""
    f=$(run "$floor") || f=""
    echo "run $i: program ${p:-failed} | floor ${f:-failed}   (ms to the mapped window, wake-ups/s idle, peak RSS KiB)"
    [ -z "$p" ] || echo "$p" >>"$scratch/program"
    [ -z "$f" ] || echo "$f" >>"$scratch/floor"
    i=$((i + 1))
done
[ -s "$scratch/program" ] && [ -s "$scratch/floor" ] || { echo "startup-bench.sh: no complete run" >&2; exit 1; }
for k in 1 2 3; do
    eval "p$k=$(cut -d' ' -f$k "$scratch/program" | median)"
    eval "f$k=$(cut -d' ' -f$k "$scratch/floor" | median)"
done
echo "median start to mapped window: program ${p1} ms, floor ${f1} ms, ratio $(awk "BEGIN { printf \"%.2f\", $p1 / $f1 }")"
echo "median idle wake-ups per second: program ${p2}, floor ${f2}"
echo "median peak RSS: program ${p3} KiB, floor ${f3} KiB"
