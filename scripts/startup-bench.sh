#!/bin/sh
# Start-up and idle figures of the program beside their floor, measured in the same run:
#   - start to the window mapped on the display (the clock starts when the process is started);
#   - wake-ups per second while idle with monitor mode off (context switches of all threads,
#     counted over IDLE seconds once the program has settled);
#   - peak resident memory.
# The floors: bench/StartupFloor.cpp, the same application and window on a MIDI system that
# creates no client; and bench/BareFrameFloor.cpp, a bare frame of the toolkit with the same
# controls, value fields and menus (start to mapped only). They alternate, each run with an empty
# configuration, all runs on one private virtual display. The MIDI system is whatever the
# environment offers: with JACK_DEFAULT_SERVER naming a running server (scripts/bench.sh starts
# one), that server.
#
#   scripts/startup-bench.sh [RUNS]     (default 5 runs of each; BUILD_DIR defaults to build-bench)
#
# STARTER_PRESETS=N instead compares the program with N presets in its starter folder against the
# same program with the four it is built with (two copies of the binary, each with a starter folder
# of its own beside it).
#
# MVL_STARTUP_CONFIG, when set, holds configuration lines ("key=value", one a line) that every run
# starts with in place of the empty configuration, e.g. "Show History Of Readings=1".
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
program=${PROGRAM:-$build/app/MVLMidiBreathCtrl}
floor=${FLOOR:-$build/bench/mvl_startup_floor}
bare=${BARE:-$build/bench/mvl_bare_frame}
runs=${1:-5}
idle=${IDLE_SECONDS:-5}
settle=${SETTLE_SECONDS:-4} # past the start-up upload and the release of its client
for binary in "$program" "$floor" "$bare"; do
    [ -x "$binary" ] || { echo "startup-bench.sh: build $binary first (scripts/bench.sh does)" >&2; exit 1; }
done
if [ -z "${MVL_STARTUP_BENCH_INNER:-}" ]; then
    MVL_STARTUP_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

title="Morvaline MIDI Breath Controller"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -n "${STARTER_PRESETS:-}" ]; then
    # The program finds its starter folder at share/MVLMidiBreathCtrl/presets beside its folder.
    for copy in many four; do
        mkdir -p "$scratch/$copy/app" "$scratch/$copy/share/MVLMidiBreathCtrl/presets"
        cp "$program" "$scratch/$copy/app/"
    done
    cp "$build"/share/MVLMidiBreathCtrl/presets/*.mvl "$scratch/four/share/MVLMidiBreathCtrl/presets/"
    first=$(ls "$build"/share/MVLMidiBreathCtrl/presets/*.mvl | head -1)
    n=1
    while [ "$n" -le "$STARTER_PRESETS" ]; do
        cp "$first" "$scratch/many/share/MVLMidiBreathCtrl/presets/preset-$n.mvl"
        n=$((n + 1))
    done
    program=$scratch/many/app/$(basename "$program")
    floor=$scratch/four/app/$(basename "$program")
fi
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
    if [ "${2:-}" = mapped-only ]; then
        kill -TERM "$pid"
        wait "$pid" || true
        echo "$(((end - start) / 1000000))"
        return 0
    fi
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

: >"$scratch/program" && : >"$scratch/floor" && : >"$scratch/bare"
i=1
while [ "$i" -le "$runs" ]; do
    # A run whose window never came is reported and left out of the medians.
    mode=""
    [ -z "${STARTER_PRESETS:-}" ] || mode=mapped-only
    p=$(run "$program" $mode) || p=""
    f=$(run "$floor" $mode) || f=""
    b=""
    [ -n "${STARTER_PRESETS:-}" ] || b=$(run "$bare" mapped-only) || b=""
    echo "run $i: program ${p:-failed} | floor ${f:-failed} | bare frame ${b:--}   (ms to the mapped window, wake-ups/s idle, peak RSS KiB)"
    [ -z "$p" ] || echo "$p" >>"$scratch/program"
    [ -z "$f" ] || echo "$f" >>"$scratch/floor"
    [ -z "$b" ] || echo "$b" >>"$scratch/bare"
    i=$((i + 1))
done
[ -s "$scratch/program" ] && [ -s "$scratch/floor" ] || { echo "startup-bench.sh: no complete run" >&2; exit 1; }
for k in 1 2 3; do
    eval "p$k=$(cut -d' ' -f$k "$scratch/program" | median)"
    eval "f$k=$(cut -d' ' -f$k "$scratch/floor" | median)"
done
if [ -n "${STARTER_PRESETS:-}" ]; then
    echo "median start to mapped window: ${STARTER_PRESETS} starter presets ${p1} ms, four ${f1} ms, ratio $(awk "BEGIN { printf \"%.2f\", $p1 / $f1 }")"
    exit 0
fi
echo "median start to mapped window: program ${p1} ms, floor ${f1} ms, ratio $(awk "BEGIN { printf \"%.2f\", $p1 / $f1 }")"
if [ -s "$scratch/bare" ]; then
    b1=$(median <"$scratch/bare")
    echo "median start to mapped window: program ${p1} ms, bare frame ${b1} ms, ratio $(awk "BEGIN { printf \"%.2f\", $p1 / $b1 }")"
fi
echo "median idle wake-ups per second: program ${p2}, floor ${f2}"
echo "median peak RSS: program ${p3} KiB, floor ${f3} KiB"
