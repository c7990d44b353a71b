#!/bin/sh
# Builds and runs the benchmarks and prints every figure beside its floor, measured in the same
# run:
#   mvl_bench          over a private JACK server (dummy driver, 48 kHz, 1024-frame periods,
#                      asynchronous mode, no realtime scheduling): the program's settings upload
#                      (blocking and arrival) beside the bare send loop on an open port; the
#                      monitor resuming after a pause in playing beside a reading in steady play
#   mvl_bench_window   the main window over that server: a key on a slider until the controller
#                      holds the change, beside a connected client sending the same messages; a
#                      held key and a drag on the plot (uploads during them, the last one)
#   mvl_bench_monitor  the main window in monitor mode over that server: a reading from the
#                      virtual controller until its marker is on the screen, beside a bare JACK
#                      reader on the same port for the same readings; wake-ups a second with
#                      monitor mode on and nothing played, beside the server's period rate
#                      (also on the 256-frame server)
#   mvl_bench_gui      a settings change, a marker move and a marker hide on a 1280 x 800 plot
#                      beside their floors on a bare window of that size, under Xvfb (medians
#                      of five repetitions: the drawing figures scatter with the machine's load)
#   startup-bench.sh   start-up and idle wake-ups beside the same window without MIDI clients and
#                      beside a bare frame with the same controls, with that JACK server, with a
#                      256-frame one, and without any MIDI system; 5000 starter presets beside four
# Extra arguments go to both benchmark binaries, e.g. scripts/bench.sh --benchmark_filter=Upload
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
export BUILD_DIR=$build

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVL_BUILD_BENCHMARKS=ON \
    -DMVL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mvl_bench mvl_bench_gui mvl_bench_window mvl_bench_monitor \
    mvl_startup_floor \
    mvl_bare_frame MVLMidiBreathCtrl mvl-virtual-controller -j"$(nproc)"

state=$(mktemp -d)
cleanup() {
    "$here/scripts/jack-server.sh" stop "$state/1024" >/dev/null 2>&1 || true
    "$here/scripts/jack-server.sh" stop "$state/256" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

JACK_DEFAULT_SERVER=mvl-bench-$$
export JACK_DEFAULT_SERVER
"$here/scripts/jack-server.sh" start "$state/1024" >/dev/null
MVL_VCTRL=$build/tools/virtual-controller/mvl-virtual-controller
export MVL_VCTRL

echo "== MIDI over JACK (server $JACK_DEFAULT_SERVER: dummy driver, 48 kHz, 1024 frames, asynchronous)"
echo "   floors: BM_BareRtMidiSend for the uploads, BM_SteadyReading for the monitor's resumption"
MVL_MIDI_API=jack "$build/bench/mvl_bench" "$@"
echo
echo "== The window programming the controller (server $JACK_DEFAULT_SERVER, 1024-frame periods, 21.3 ms)"
echo "   floor: BM_ConnectedClientSend"
MVL_MIDI_API=jack xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$build/bench/mvl_bench_window" "$@"
echo
echo "== The window in monitor mode (server $JACK_DEFAULT_SERVER, 1024-frame periods, 21.3 ms)"
echo "   floors: the bare JACK reader for BM_ReadingToMarker, the server's period rate for BM_IdleWakeUps"
MVL_MIDI_API=jack xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$build/bench/mvl_bench_monitor" "$@"
echo
echo "== GUI: settings change, marker move and marker hide (Xvfb)"
echo "   floors: BM_FloorSettingsChange, BM_FloorMarkerMove, BM_FloorMarkerHide"
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$build/bench/mvl_bench_gui" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
echo
echo "== Start-up and idle, JACK server running (1024-frame periods)"
"$here/scripts/startup-bench.sh" 5
echo
echo "== Start-up with 5000 starter presets beside the same program with four (JACK running)"
STARTER_PRESETS=5000 "$here/scripts/startup-bench.sh" 5
echo
echo "== Start-up and idle with the history of readings shown, JACK server running (1024)"
MVL_STARTUP_CONFIG="Show History Of Readings=1" "$here/scripts/startup-bench.sh" 3
echo
echo "== Idle, JACK server running with 256-frame periods"
JACK_DEFAULT_SERVER=mvl-bench-256-$$
MVL_JACK_PERIOD=256 "$here/scripts/jack-server.sh" start "$state/256" >/dev/null
"$here/scripts/startup-bench.sh" 3
echo "   monitor mode on, nothing played (floor: the server's period rate)"
MVL_MIDI_API=jack xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$build/bench/mvl_bench_monitor" \
    --benchmark_filter=BM_IdleWakeUps
"$here/scripts/jack-server.sh" stop "$state/256" >/dev/null
echo
echo "== Start-up and idle without any MIDI system (no ALSA sequencer here, no JACK server)"
JACK_DEFAULT_SERVER=mvl-bench-none-$$ "$here/scripts/startup-bench.sh" 3
