"""Helpers for tests that run inside the VM (scripts/vm/run.sh) as root: the kernel's USB gadget
and sound modules, the controller plugged in as a gadget, the virtual controller playing its
device side, and the program's own tools run against it with nothing faked."""

import atexit
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("MVL_BUILD", os.path.join(SOURCE, "build-test"))
MVLCTL = os.path.join(BUILD, "tools", "mvlctl", "mvlctl")
PROGRAM = os.path.join(BUILD, "app", "MVLMidiBreathCtrl")
VCTRL = os.path.join(BUILD, "tools", "virtual-controller", "mvl-virtual-controller")
PRESETS = os.path.join(BUILD, "share", "MVLMidiBreathCtrl", "presets")
GADGET_SH = os.path.join(SOURCE, "scripts", "vm", "gadget.sh")

# Under TCG on a loaded machine the VM runs many times slower than the host: generous bounds.
WAIT = float(os.environ.get("MVL_VM_WAIT", "60"))

NAME = "Breath Controller 3.1-17000001"


def load_modules(host_controllers=1):
    for module in (["dummy_hcd", f"num={host_controllers}"], ["libcomposite"],
                   ["snd-usb-audio"], ["snd-seq"], ["snd-seq-midi"], ["usbhid"], ["hid-generic"]):
        subprocess.run(["modprobe", *module], check=True)
    if not os.path.exists("/dev/snd/seq"):
        raise RuntimeError("no ALSA sequencer in the VM")


def wait_for(what, predicate, timeout=WAIT, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(step)


def host_cards():
    with open("/proc/asound/cards") as cards:
        return cards.read()


class Gadget:
    """A controller plugged into dummy_udc.N, as the host's USB device dummy_hcd.N/usbB/B-1."""

    def __init__(self, name, product=NAME, serial="00000001", udc=0, midi_only=False):
        self.name = name
        self.product = product
        self.udc = udc
        args = [GADGET_SH, "create", name, "--product", product, "--serial", serial,
                "--udc", f"dummy_udc.{udc}"]
        if midi_only:
            args.append("--midi-only")
        self.dir = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
        self.wait_plugged()

    def usb_device(self):
        """The host's sysfs USB device of this gadget, or None while it is not enumerated."""
        platform = f"/sys/devices/platform/dummy_hcd.{self.udc}"
        for bus in sorted(os.listdir(platform)) if os.path.isdir(platform) else []:
            if re.fullmatch(r"usb\d+", bus):
                device = os.path.join(platform, bus, bus[3:] + "-1")
                if os.path.exists(os.path.join(device, "product")):
                    return device
        return None

    def sound_card_ready(self):
        device = self.usb_device()
        return device and any(re.fullmatch(r"card\d+", entry)
                              for interface in os.listdir(device)
                              if os.path.isdir(os.path.join(device, interface, "sound"))
                              for entry in os.listdir(os.path.join(device, interface, "sound")))

    def wait_plugged(self):
        wait_for(f"{self.product} on dummy_hcd.{self.udc}", self.sound_card_ready)

    def unplug(self):
        subprocess.run([GADGET_SH, "unplug", self.name], check=True)
        wait_for(f"{self.name} to leave the host", lambda: self.usb_device() is None)

    def plug(self):
        subprocess.run([GADGET_SH, "plug", self.name, f"dummy_udc.{self.udc}"], check=True)
        self.wait_plugged()

    def remove(self):
        subprocess.run([GADGET_SH, "remove", self.name], check=True)


class Controller:
    """mvl-virtual-controller: with a gadget its device side, without one a MIDI client (options
    in extra); its JSON events read on a thread."""

    def __init__(self, gadget, *extra, env=None):
        where = ["--gadget", gadget.dir] if gadget is not None else []
        self.process = subprocess.Popen([VCTRL, *where, *extra], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.wait("ready")

    def _read(self):
        for line in self.process.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                self.events.put({"event": "unparsable", "line": line})
        self.events.put(None)

    def wait(self, kind, timeout=WAIT, match=lambda event: True):
        """The next event of this kind that matches; fails on a violation or error on the way."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                event = self.events.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {kind} event within {timeout:.0f} s; seen {self.seen}")
            if event is None:
                raise AssertionError(f"the controller ended waiting for {kind}: "
                                     f"{self.process.stderr.read()}")
            self.seen.append(event["event"])
            if event["event"] == kind and match(event):
                return event
            if event["event"] in ("violation", "error", "unparsable"):
                raise AssertionError(f"waiting for {kind}: {event}")

    def pending(self):
        """Events that arrived and were not waited for."""
        events = []
        while True:
            try:
                event = self.events.get_nowait()
            except queue.Empty:
                return events
            if event is not None:
                events.append(event)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def state(self):
        self.send("state")
        return self.wait("state")

    def close(self):
        if self.process.poll() is None:
            self.send("quit")
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass


class Tools:
    """The program's own tools with a configuration of their own."""

    def __init__(self, uid=None):
        """As root, or with uid as that user (no groups), as a login's programs run."""
        self.home = tempfile.mkdtemp(prefix="mvl-home-")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        MVL_MIDI_API="alsa")
        self.prefix = []
        if uid is not None:
            runtime = os.path.join(self.home, "runtime")
            os.makedirs(runtime, mode=0o700)
            for folder in (self.home, runtime):
                os.chown(folder, uid, uid)
            self.env["XDG_RUNTIME_DIR"] = runtime
            self.prefix = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]

    def mvlctl(self, *args, timeout=WAIT):
        return subprocess.run([*self.prefix, MVLCTL, *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)

    def start_mvlctl(self, *args):
        return subprocess.Popen([*self.prefix, MVLCTL, *args], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                bufsize=1)

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


def preset_tables(preset):
    """What a preset sends: per sensor (0 breath, 1 bite) its output table and routing."""
    exported = json.loads(subprocess.run([MVLCTL, "export", preset], check=True,
                                         capture_output=True, text=True).stdout)
    messages = {"Control Change": 0, "Aftertouch": 1, "Pitch Bend Up": 2, "Pitch Bend Down": 3,
                "Pitch Bend Both": 4}
    result = {}
    for sensor, key in ((0, "Breath"), (1, "Bite")):
        settings = exported[key]
        result[sensor] = {"table": settings["Output Table"], "channel": settings["MIDI Channel"] - 1,
                          "cc": settings["MIDI CC"], "ts": settings["MIDI TS"],
                          "message": messages[settings["MIDI Message"]]}
    return result



class Desktop:
    """A display (Xvfb) and a private session bus with its accessibility bus, so that the window
    program can be driven and read over AT-SPI as a screen reader reads it."""

    def __init__(self, number=7):
        self.dir = tempfile.mkdtemp(prefix="mvl-desktop-")
        self.display = f":{number}"
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = None
        try:
            wait_for("Xvfb", lambda: os.path.exists(f"/tmp/.X11-unix/X{number}")
                     or self.xvfb.poll() is not None)
            if self.xvfb.poll() is not None:
                raise RuntimeError(f"Xvfb {self.display} ended with {self.xvfb.returncode}")
            # The buses know no display, so that nothing is announced on it.
            quiet = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            address = f"unix:path={self.dir}/bus"
            started = subprocess.run(["dbus-daemon", "--session", f"--address={address}", "--fork",
                                      "--print-pid"], env=quiet, capture_output=True, text=True,
                                     timeout=WAIT, check=True)
            self.bus = int(started.stdout.split()[0])
            quiet["DBUS_SESSION_BUS_ADDRESS"] = address
            a11y = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                                   "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                                  env=quiet, capture_output=True, text=True, timeout=WAIT, check=True)
            self.env = {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": address,
                        "AT_SPI_BUS_ADDRESS": a11y.stdout.strip(), "GSETTINGS_BACKEND": "memory"}
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.bus:
            try:
                os.kill(self.bus, 15)
            except ProcessLookupError:
                pass
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


_desktop = None


def desktop():
    """The VM's one Desktop, made on first use and kept: AT-SPI's library keeps its connection to
    the first accessibility bus it meets for the rest of the process."""
    global _desktop
    if _desktop is None:
        _desktop = Desktop()
        atexit.register(_desktop.close)
    return _desktop


class Window:
    """The window program on a Desktop, read and driven over AT-SPI in this process. Under
    emulation a walk of the whole accessibility tree takes minutes, so the few nodes the tests
    read are found once and then only asked for their names."""

    def __init__(self, tools, desktop):
        env = dict(tools.env, **desktop.env)
        env.pop("NO_AT_BRIDGE", None)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            os.environ[key] = desktop.env[key]
        self.process = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        global pyatspi
        import pyatspi  # after the bus addresses are known: it connects when imported
        self.nodes = {}
        app = wait_for("the program in the accessibility tree", self._app)
        wait_for("the status bar, plot and log", lambda: self._collect(app), step=1.0)

    def _collect(self, app):
        """Finds the nodes in one request that the program answers itself (AT-SPI's Collection);
        a program still starting may answer late, and is asked again."""
        roles = {pyatspi.ROLE_STATUS_BAR: "status", pyatspi.ROLE_CHART: "chart",
                 pyatspi.ROLE_PUSH_BUTTON: None, pyatspi.ROLE_TEXT: "log"}
        try:
            collection = app.queryCollection()
            rule = collection.createMatchRule(pyatspi.StateSet(), collection.MATCH_ALL, "",
                                              collection.MATCH_ALL, list(roles),
                                              collection.MATCH_ANY, "", collection.MATCH_ALL, False)
            for node in collection.getMatches(rule, collection.SORT_ORDER_CANONICAL, 0, True):
                role = node.getRole()
                if role == pyatspi.ROLE_PUSH_BUTTON:
                    self.nodes.setdefault(node.name.lower(), node)
                elif role != pyatspi.ROLE_TEXT or node.getState().contains(pyatspi.STATE_MULTI_LINE):
                    self.nodes.setdefault(roles[role], node)
        except Exception:
            return False
        return all(key in self.nodes for key in ("status", "chart", "log"))

    def _app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    def status(self):
        return self.nodes["status"].name

    def chart(self):
        return self.nodes["chart"].name

    def log(self):
        text = self.nodes["log"].queryText()
        return text.getText(0, text.characterCount)

    def wait(self, what, read, text, timeout=WAIT):
        """Waits until read() contains text; fails with what it last read."""
        last = [""]

        def contains():
            last[0] = read()
            return text in last[0]
        try:
            wait_for(f"{text!r} in the {what}", contains, timeout, step=0.2)
        except AssertionError as failure:
            alive = "" if self.process.poll() is None else " (the program ended)"
            raise AssertionError(f"{failure}{alive}; it reads: {last[0]!r}") from None
        return last[0]

    def click(self, label):
        node = self.nodes[label.lower()]
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press"):
                action.doAction(i)
                return
        action.doAction(0)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()
