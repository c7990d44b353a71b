"""Upload and reading latency over the real USB-MIDI path, in the VM (scripts/vm/run.sh):
mvlctl upload until the controller holds both sensors' settings, and a reading sent by the
controller until mvlctl monitor prints it (over the sequencer, and over HID)."""

import os
import selectors
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmtest  # noqa: E402
from vmtest import NAME, Controller, Gadget, Tools  # noqa: E402

RUNS = int(os.environ.get("MVL_BENCH_RUNS", "10"))


def figures(label, seconds):
    ms = sorted(s * 1000 for s in seconds)
    print(f"{label}: median {statistics.median(ms):.0f} ms, min {ms[0]:.0f} ms, "
          f"max {ms[-1]:.0f} ms over {len(ms)} runs", flush=True)


def upload(tools, controller):
    preset = os.path.join(vmtest.PRESETS, "strong-attack.mvl")
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        result = tools.mvlctl("upload", preset, "--device", NAME)
        assert result.returncode == 0, result.stderr
        for _ in range(2):
            controller.wait("upload")
        times.append(time.monotonic() - start)
    return times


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
            figures("upload (until the controller holds both sensors' data)",
                    upload(tools, controller))
        controller.close()
        gadget.remove()


if __name__ == "__main__":
    main()
