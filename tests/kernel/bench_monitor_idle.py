"""Wake-ups a second with monitor mode on and nothing played, over the ALSA sequencer, in the VM
(scripts/vm/run.sh python3 tests/kernel/bench_monitor_idle.py): the window program with a
MIDI-only controller plugged in as a USB gadget, monitor mode on, beside the same window with
monitor mode off in the same run and beside its floor, mvl_startup_floor (the same application
and window on a MIDI system that creates no client) on the same desktop; and mvlctl monitor. A wake-up is a context switch, voluntary
or not, of any thread of the process, counted over IDLE seconds once it has settled."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmtest  # noqa: E402
from vmtest import NAME, Controller, Gadget, Tools  # noqa: E402

IDLE = int(os.environ.get("IDLE_SECONDS", "5"))
# Past the start-up upload's client and the log's scrolling after a line.
SETTLE = int(os.environ.get("SETTLE_SECONDS", "5"))
SHORT = "Breath Controller 3.1"  # the name the window shows
FLOOR = os.path.join(vmtest.BUILD, "bench", "mvl_startup_floor")


def switches(pid):
    """Per thread ("name/id"): its context switches so far."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                name = comm.read().strip()
            with open(f"/proc/{pid}/task/{task}/status") as status:
                counts[f"{name}/{task}"] = sum(int(line.split(":")[1]) for line in status
                                               if "ctxt_switches" in line)
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return counts


def wake_ups(pid):
    """Wake-ups a second of the whole process, and the threads that woke, busiest first."""
    time.sleep(SETTLE)
    before = switches(pid)
    start = time.monotonic()
    time.sleep(IDLE)
    after = switches(pid)
    seconds = time.monotonic() - start
    woke = {t: (n - before.get(t, 0)) / seconds for t, n in after.items()}
    busiest = sorted(((rate, t) for t, rate in woke.items() if rate > 0), reverse=True)
    return sum(woke.values()), ", ".join(f"{t} {rate:.1f}" for rate, t in busiest)


def main():
    vmtest.load_modules()
    tools = Tools()
    gadget = Gadget("idle", midi_only=True)
    controller = Controller(gadget)
    config_dir = tools.env["XDG_CONFIG_HOME"]
    os.makedirs(config_dir, exist_ok=True)
    with open(os.path.join(config_dir, "MVLMidiBreathCtrl.conf"), "w") as file:
        file.write(f"MIDI Device={NAME}\nMIDI Device Path={os.path.realpath(gadget.usb_device())}\n")
    window = vmtest.Window(tools, vmtest.desktop())
    try:
        window.wait("status bar", window.status, f"{SHORT} \u2014 holds these settings")
        off, off_threads = wake_ups(window.process.pid)
        window.click("Enable monitor")
        window.wait("log", window.log, "Monitor enabled")
        on, on_threads = wake_ups(window.process.pid)
        assert "Monitor enabled" in window.status(), window.status()
        print(f"window, monitor mode on, nothing played: {on:.1f} wake-ups a second "
              f"({on_threads})", flush=True)
        print(f"window, monitor mode off (the same run): {off:.1f} wake-ups a second "
              f"({off_threads})", flush=True)
    finally:
        window.close()

    desktop = vmtest.desktop()
    floor = subprocess.Popen([FLOOR], env=dict(tools.env, **desktop.env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        vmtest.wait_for("the floor's window", lambda: subprocess.run(
            ["xwininfo", "-name", "Morvaline MIDI Breath Controller"], env=desktop.env,
            capture_output=True, text=True).stdout.count("IsViewable") > 0)
        rate, threads = wake_ups(floor.pid)
        print(f"floor, mvl_startup_floor on the same desktop: {rate:.1f} wake-ups a second "
              f"({threads})", flush=True)
    finally:
        floor.terminate()
        floor.wait()

    monitor = tools.start_mvlctl("monitor", "--device", NAME)
    try:
        terminal, threads = wake_ups(monitor.pid)
        assert monitor.poll() is None, monitor.stderr.read()
        print(f"mvlctl monitor, nothing played: {terminal:.1f} wake-ups a second ({threads})",
              flush=True)
    finally:
        monitor.terminate()
        monitor.wait()
    controller.close()
    gadget.remove()


if __name__ == "__main__":
    main()
