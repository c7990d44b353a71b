#!/bin/sh
# Takes the picture of the main window that the README shows: the built program as a new user
# first sees it (empty configuration), on a private virtual display.
#
#   scripts/screenshot.sh [output.png]     default: docs/images/main-window.png
#
# BUILD_DIR picks the build directory (default: build); the program is built there when needed.
# Needs Xvfb, xwininfo and ImageMagick's import.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out=${1:-$here/docs/images/main-window.png}
program=$build/app/MVLMidiBreathCtrl
title="Morvaline MIDI Breath Controller"

for tool in Xvfb xwininfo import; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot.sh: $tool is missing (packages: xvfb, x11-utils, imagemagick)" >&2
        exit 1
    fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMVL_BUILD_TESTS=OFF -DMVL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target MVLMidiBreathCtrl -j"$(nproc)" >/dev/null

state=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display itself and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
tries=0
while [ ! -s "$state/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "screenshot.sh: Xvfb did not start:" >&2
        cat "$state/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
DISPLAY=:$(cat "$state/display")
export DISPLAY
# The server must take clients before the program may try to connect.
tries=0
until xwininfo -root >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "screenshot.sh: display $DISPLAY does not answer:" >&2
        cat "$state/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done

# A user who has never run the program: nothing configured, no single-instance peer.
mkdir -p "$state/home" "$state/config" "$state/run"
chmod 700 "$state/run"
HOME=$state/home XDG_CONFIG_HOME=$state/config XDG_RUNTIME_DIR=$state/run \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    "$program" >"$state/program.log" 2>&1 &
app_pid=$!

# Wait for the window, then give it time to lay out and draw.
tries=0
geometry=
while [ -z "$geometry" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$app_pid" 2>/dev/null; then
        echo "screenshot.sh: the program showed no window on $DISPLAY:" >&2
        cat "$state/program.log" "$state/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
    # The line of the top-level window: 0x... "title": (...)  WxH+X+Y  +X+Y
    geometry=$(xwininfo -root -children | grep -F "\"$title\"" | head -n 1 |
        sed -n 's/.* \([0-9]*x[0-9]*\)+-*[0-9]*+-*[0-9]*  *+\(-*[0-9]*\)+\(-*[0-9]*\).*/\1+\2+\3/p')
done
sleep 2

mkdir -p "$(dirname "$out")"
# The window is fetched from the root window again now that it has settled.
geometry=$(xwininfo -root -children | grep -F "\"$title\"" | head -n 1 |
    sed -n 's/.* \([0-9]*x[0-9]*\)+-*[0-9]*+-*[0-9]*  *+\(-*[0-9]*\)+\(-*[0-9]*\).*/\1+\2+\3/p')
import -window root "$state/root.png"
if [ -n "$geometry" ]; then
    convert "$state/root.png" -crop "$geometry" +repage "$out"
else
    cp "$state/root.png" "$out"
fi
echo "$out"
