#!/bin/sh
# Runs a command on a virtual display of its own: a test that reads the screen back then sees
# only its own windows, whatever other tests show at the same time. Xvfb picks a free display
# number itself (-displayfd), so parallel runs never race for one.
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
n=0
until [ -s "$dir/display" ]; do
    n=$((n + 1))
    if [ "$n" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "own-display.sh: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
unset XAUTHORITY
"$@"
