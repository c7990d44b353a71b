#!/bin/sh
# Builds and runs the benchmarks and prints their figures:
#   mvl_bench      the settings upload to the virtual controller over a private JACK server
#                  (dummy driver), beside a bare RtMidi send loop; the computations of an upload
#   mvl_bench_gui  a settings-change cycle on a 1280 x 800 plot, under Xvfb
# Extra arguments go to both binaries, e.g. scripts/bench.sh --benchmark_filter=Upload
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVL_BUILD_BENCHMARKS=ON \
    -DMVL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mvl_bench mvl_bench_gui mvl-virtual-controller -j"$(nproc)"

state=$(mktemp -d)
cleanup() {
    "$here/scripts/jack-server.sh" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

JACK_DEFAULT_SERVER=mvl-bench-$$
export JACK_DEFAULT_SERVER
"$here/scripts/jack-server.sh" start "$state" >/dev/null
MVL_MIDI_API=jack
MVL_VCTRL=$build/tools/virtual-controller/mvl-virtual-controller
export MVL_MIDI_API MVL_VCTRL

echo "== MIDI: upload to the virtual controller over JACK (server $JACK_DEFAULT_SERVER)"
"$build/bench/mvl_bench" "$@"
echo
echo "== GUI: settings-change cycle (Xvfb)"
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$build/bench/mvl_bench_gui" "$@"
