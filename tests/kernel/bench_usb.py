"""Upload and reading latency over the real USB-MIDI path, in the VM (scripts/vm/run.sh):
mvlctl upload until the controller holds both sensors' settings, beside its floor (a bare ALSA
sequencer sender of the same bytes, mvl_alsa_seq_floor) taking turns with it, and a reading sent
by the controller until mvlctl monitor prints it (over the sequencer, and over HID)."""

import os
import selectors
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmtest  # noqa: E402
from vmtest import NAME, Controller, Gadget, Tools  # noqa: E402

RUNS = int(os.environ.get("MVL_BENCH_RUNS", "10"))
FLOOR = os.path.join(vmtest.BUILD, "bench", "mvl_alsa_seq_floor")
UPLOAD_BYTES = os.path.join(vmtest.BUILD, "bench", "mvl_upload_bytes")
# Another build's mvlctl (MVL_BENCH_EARLIER=path), timed in the same turns, to see a change's gain.
EARLIER = os.environ.get("MVL_BENCH_EARLIER")


def figures(label, seconds):
    ms = sorted(s * 1000 for s in seconds)
    print(f"{label}: median {statistics.median(ms):.0f} ms, min {ms[0]:.0f} ms, "
          f"max {ms[-1]:.0f} ms over {len(ms)} runs", flush=True)
    return statistics.median(ms)


def held_after(command, env, controller, expected):
    """Seconds from starting the command until the controller holds both sensors' tables."""
    start = time.monotonic()
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=vmtest.WAIT)
    assert result.returncode == 0, result.stderr
    for _ in range(2):
        event = controller.wait("upload")
        assert event["table"] == expected[event["sensor"]]["table"], event
    return time.monotonic() - start


def upload(tools, controller):
    """The program and the floor in turns, so that both see the same VM at the same time."""
    preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
    expected = vmtest.preset_tables(preset)
    with tempfile.NamedTemporaryFile(suffix=".bin") as file:
        subprocess.run([UPLOAD_BYTES, preset], stdout=file, check=True)
        program, floor, true, earlier = [], [], [], []
        for _ in range(RUNS):
            program.append(held_after([vmtest.MVLCTL, "upload", preset, "--device", NAME],
                                      tools.env, controller, expected))
            if EARLIER:
                earlier.append(held_after([EARLIER, "upload", preset, "--device", NAME],
                                          tools.env, controller, expected))
            floor.append(held_after([FLOOR, NAME, file.name], tools.env, controller, expected))
            start = time.monotonic()
            subprocess.run(["/bin/true"], check=True)
            true.append(time.monotonic() - start)
    return program, floor, true, earlier




def readings(tools, controller):
    monitor = tools.start_mvlctl("monitor", "--json", "--device", NAME)
    selector = selectors.DefaultSelector()
    selector.register(monitor.stdout, selectors.EVENT_READ)
    times = []
    value = 1
    while not selector.select(timeout=1.0):  # until the monitor listens
        controller.send(f"breath {value}")
    monitor.stdout.readline()
    for _ in range(RUNS):
        value = value % 120 + 2
        start = time.monotonic()
        controller.send(f"breath {value}")
        while True:
            assert selector.select(timeout=vmtest.WAIT), "no reading"
            if f'"value":{value},' in monitor.stdout.readline().replace(" ", ""):
                break
        times.append(time.monotonic() - start)
        time.sleep(0.2)
    monitor.terminate()
    monitor.wait()
    return times


def main():
    vmtest.load_modules()
    tools = Tools()
    for midi_only, path in ((True, "sequencer"), (False, "HID")):
        gadget = Gadget("bench", midi_only=midi_only)
        controller = Controller(gadget)
        # Readings first, while the output table is straight and a reading's value is its own.
        figures(f"reading, controller to monitor over the {path}", readings(tools, controller))
        if midi_only:
            program, floor, true, earlier = upload(tools, controller)
            mine = figures("mvlctl upload (until the controller holds both sensors' data)",
                           program)
            least = figures("floor: a bare ALSA sequencer sender of the same bytes", floor)
            figures("starting /bin/true", true)
            if earlier:
                figures(f"the earlier mvlctl ({EARLIER})", earlier)
            print(f"mvlctl upload against its floor: {mine / least:.2f}x (medians)", flush=True)
        controller.close()
        gadget.remove()


if __name__ == "__main__":
    main()
